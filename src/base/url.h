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
// The user name stays, to tell whose it is. The authority is found the way
// libcurl finds it, since libcurl sends it: after "scheme://", or from the
// start when there is none (libcurl guesses the scheme), up to the first
// '/', '?' or '#'; the user information ends at its last '@', the password
// begins after its first ':'. Text without a password comes back unchanged.
std::string url_for_display(std::string_view url);

// The same for every "scheme://" URL inside a longer text, such as a
// library's error message; there a URL also ends at white space.
std::string hide_url_passwords(std::string_view text);

}  // namespace qm
