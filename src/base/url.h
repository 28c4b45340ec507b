// URLs as browsers read them (the WHATWG URL Standard): parsing of absolute
// URLs and their serialisation. Used for the host of a server URL, the agent
// URL rule and the hosts of browser recordings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain lower case, IPv6 in brackets
  std::optional<uint16_t> port;     // absent when default for the scheme
  // A special or hierarchical URL has path segments; others an opaque path.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The full serialisation ("https://example.com/").
  std::string href() const;
  // "scheme://host[:port]" for http(s), ws(s), ftp; "null" otherwise.
  std::string origin() const;
  // The path as text ("/a/b", or the opaque path).
  std::string pathname() const;
};

// Parses an absolute URL; nullopt when the text is not one.
std::optional<Url> parse_url(std::string_view text);

// The default port of a special scheme, or nullopt.
std::optional<uint16_t> default_port(std::string_view scheme);

// A URL as it is to be shown (in a message, a table, a link, a help page):
// as typed, but for its password, which reads "***" ("http://alice:***@host/").
// The user name stays, to tell whose it is. One rule finds the password in
// a URL and in a longer text alike, cautious where the two readers that
// matter differ: libcurl (which sends what it finds) and a browser.
//  - The user information begins after leading white space, after "//" or
//    "scheme://" (whatever stands before the "://", even what no user name
//    holds: "[http://", "?next=http://"), or at the start, since
//    libcurl guesses a missing scheme ("alice:pw@proxy:3128" is user and
//    password to it, and so is "mailto:bob@host").
//  - The user name runs to the first ':' and holds no '/', '\', '?', '#',
//    '[' or ']'; the password runs from there to the '@' before the host.
//  - That '@' is the last one before the first '/', '\', '?' or '#' after
//    the ':'; a password may hold '@', ':', blanks and tabs as typed (the
//    whole text is taken for one URL). Where a '/',
//    '\', '?' or '#' comes before any '@' and what precedes it is no port
//    (digits), the password holds it too ("http://u:p/w@host/", as a
//    redirect may name it), and ends at the '@' that follows.
//  - An empty password, or an '@' with no ':' before it ("alice@host",
//    "carol@example.com"), shows nothing to hide.
// Text without a password comes back unchanged.
std::string url_for_display(std::string_view url);

// The same for every URL inside a longer text, such as a library's error
// message. The text is read word by word: a URL in a text ends at white
// space, but one in quotes ('…', "…", `…`, <…>) ends at its closing quote
// (one followed by white space, punctuation or the end), so a password with
// a blank in it is still found there ("in 'bob:p w@proxy:port'"). A '(',
// '{' or '[' before a word is no part of it ("[alice:pw@proxy]").
std::string hide_url_passwords(std::string_view text);

// The same for a text whose end was cut away (by a size limit, a buffer):
// where the cut took away the '@' after a password, what stands after the
// user name's ':' at the end is hidden too ("in 'http://bob:hunt" reads
// "in 'http://bob:***"), and so is what follows a ':' in the last word,
// which may be a port cut short: the mask cannot tell the two apart.
std::string hide_url_passwords_before_a_cut(std::string_view text);

}  // namespace qm
