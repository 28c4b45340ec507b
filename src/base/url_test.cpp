#include "base/url.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qm {
namespace {

struct HrefCase {
  const char* input;
  const char* href;  // nullptr: not a URL
  const char* host;  // nullptr: no host
};

TEST(Url, ParsesAndSerialises) {
  const HrefCase cases[] = {
      {"https://Example.COM:8443/a/b?x=1#f", "https://example.com:8443/a/b?x=1#f", "example.com"},
      {"HTTP://example.com:80", "http://example.com/", "example.com"},
      {"https://user:pw@host.example/", "https://user:pw@host.example/", "host.example"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://192.168.0.257/", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"  https://a.example/./x/../y  ", "https://a.example/y", "a.example"},
      {"https:\\\\a.example\\p", "https://a.example/p", "a.example"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"http://exa mple.com/", nullptr, nullptr},
      {"https://", nullptr, nullptr},
      {"http://h:99999/", nullptr, nullptr},
      {"example.com", nullptr, nullptr},
      {"localhost:8080", "localhost:8080", nullptr},
      {"mailto:someone@example.com", "mailto:someone@example.com", nullptr},
      {"foo://Host/p", "foo://Host/p", "Host"},
      {"file:///etc/hosts", "file:///etc/hosts", ""},
      {"http://a.example/p q", "http://a.example/p%20q", "a.example"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    if (c.host) {
      ASSERT_TRUE(url->host.has_value()) << c.input;
      EXPECT_EQ(*url->host, c.host) << c.input;
    } else {
      EXPECT_FALSE(url->host.has_value()) << c.input;
    }
  }
}

TEST(Url, Origin) {
  EXPECT_EQ(parse_url("https://a.example:443/x")->origin(), "https://a.example");
  EXPECT_EQ(parse_url("http://a.example:8080/x")->origin(), "http://a.example:8080");
  EXPECT_EQ(parse_url("data:text/plain,hi")->origin(), "null");
}

TEST(Url, ShownWithoutItsPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice@host.example/", "http://alice@host.example/"},
      {"http://alice:hunter2@host.example", "http://alice:***@host.example"},
      {"https://alice:hunter2@host.example:8443/api?x=1#f", "https://alice:***@host.example:8443/api?x=1#f"},
      {"http://alice:p%40ss%3Aword@host", "http://alice:***@host"},
      {"http://al%3Aice:pw@host/", "http://al%3Aice:***@host/"},
      // Raw, as typed: the user information ends at its last '@'.
      {"http://alice:p@ss:w@host/", "http://alice:***@host/"},
      {"http://:pw@host/", "http://:***@host/"},
      {"http://alice:@host/", "http://alice:@host/"},
      {"http://host.example:8080/", "http://host.example:8080/"},
      {"http://host/a:b@c?d=e:f@g", "http://host/a:b@c?d=e:f@g"},
      {"http://alice:pw@[::1]:8080/", "http://alice:***@[::1]:8080/"},
      {"http://[2001:db8::1]:8080/", "http://[2001:db8::1]:8080/"},
      {"http://alice@[::1]/", "http://alice@[::1]/"},
      {"HTTP://Alice:PW@Host", "HTTP://Alice:***@Host"},
      // No scheme: libcurl takes the start for the authority.
      {"alice:pw@host:8080/x", "alice:***@host:8080/x"},
      {"//alice:pw@host/", "//alice:***@host/"},
      {" http://alice:pw@host/", " http://alice:***@host/"},
      {"\t alice:pw@host", "\t alice:***@host"},
      // Raw in the password: '/', '?', '#' (a redirect's Location may hold
      // them), a blank, a tab.
      {"http://u:p/w@host/x", "http://u:***@host/x"},
      {"https://u:p?w#x@host:1/", "https://u:***@host:1/"},
      {"http://alice:p w@host", "http://alice:***@host"},
      {"alice:p\tw@proxy:3128", "alice:***@proxy:3128"},
      // A port, then a path with '@' in it; a ':' in the path; no ':' at all.
      {"https://host.example:8443/users/bob@corp", "https://host.example:8443/users/bob@corp"},
      {"http://[::1]:8080/a@b", "http://[::1]:8080/a@b"},
      {"http://host/a@b:c", "http://host/a@b:c"},
      {"carol@example.com", "carol@example.com"},
      {"C:\\Users\\me@corp\\x", "C:\\Users\\me@corp\\x"},
      {"example.com", "example.com"},
      {"not a URL", "not a URL"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(url_for_display(url), shown) << url;
    // So too quoted in a library's message, as libcurl quotes a proxy.
    EXPECT_EQ(hide_url_passwords(fmt::format("syntax in '{}': bad", url)), fmt::format("syntax in '{}': bad", shown))
        << url;
  }
}

TEST(Url, PasswordsHiddenInsideAText) {
  const std::pair<const char*, const char*> cases[] = {
      {"Unsupported proxy syntax in 'http://bob:pw123@proxy:3128': bad port",
       "Unsupported proxy syntax in 'http://bob:***@proxy:3128': bad port"},
      {"from http://a:1@h/x to https://b:2@k:1 for carol@x:y",
       "from http://a:***@h/x to https://b:***@k:1 for carol@x:y"},
      {"GET http://host/: user:pw@nowhere", "GET http://host/: user:***@nowhere"},
      {"://a:b@c and 1://d:e@f", "://a:***@c and 1://d:***@f"},
      {"Unsupported proxy syntax in 'bob:pw@proxy:31x8'", "Unsupported proxy syntax in 'bob:***@proxy:31x8'"},
      {"in 'bob:p'w@proxy:3128'.", "in 'bob:***@proxy:3128'."},
      {"Location: http://u:p/w@host/ (not followed)", "Location: http://u:***@host/ (not followed)"},
      {"\thttp://a:b@h\n //c:d@k <e:f g@l> (http_proxy=m:n@o)",
       "\thttp://a:***@h\n //c:***@k <e:***@l> (http_proxy=m:***@o)"},
      // A quote that closes nothing is no URL's: the words are read alone.
      {"'a 'b:c@d", "'a 'b:***@d"},
      {"at 12:30, mail carol@example.com", "at 12:30, mail carol@example.com"},
      {"no URL here", "no URL here"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(hide_url_passwords(text), shown) << text;
}

// Whatever stands around a URL, its password is found: the brackets a
// finding's host is shown in, a query that names another URL, quotes,
// '=', the start and the end of the text.
TEST(Url, PasswordsHiddenWhateverSurroundsThem) {
  const std::pair<const char*, const char*> urls[] = {
      {"http://a:P1@h/", "http://a:***@h/"},
      {"https://u:p@ss@host:8443/x?y#z", "https://u:***@host:8443/x?y#z"},
      {"ftp://u:p/w@h", "ftp://u:***@h"},
      {"http://u:pw@[::1]:8080/", "http://u:***@[::1]:8080/"},
  };
  const std::pair<const char*, const char*> around[] = {
      {"", ""},          {"[", "]"},     {"(", ")"},       {"{", "}"},       {"'", "'"},
      {"\"", "\""},      {"`", "`"},     {"<", ">"},       {"\u00ab", "\u00bb"}, {"x=", ";"},
      {"]", "["},        {"/", "/"},     {"\\", "\\"},     {"?next=", "&a=b"}, {"#", "#"},
      {"/login?next=", ""}, {"'[", "]'"}, {"(\"", "\")"}, {"[[", "]]"},
  };
  for (const auto& [url, shown] : urls) {
    for (const auto& [before, after] : around) {
      const std::string text = fmt::format("{}{}{}", before, url, after);
      const std::string hidden = fmt::format("{}{}{}", before, shown, after);
      EXPECT_EQ(hide_url_passwords(text), hidden) << text;
      EXPECT_EQ(hide_url_passwords(fmt::format("error: 500 {} at 12:30", text)), fmt::format("error: 500 {} at 12:30", hidden))
          << text;
      EXPECT_EQ(hide_url_passwords(fmt::format("error [spec] f{}: m (a.b)", text)),
                fmt::format("error [spec] f{}: m (a.b)", hidden))
          << text;
    }
  }
  // Without a scheme, in brackets as in quotes; a path's ':' after a
  // scheme stays a path's, wherever the URL begins.
  const std::pair<const char*, const char*> cases[] = {
      {"[alice:pw@proxy:3128]", "[alice:***@proxy:3128]"},
      {"host [h:PwHost@h]: m", "host [h:***@h]: m"},
      {"[http://host/a:b@c]", "[http://host/a:b@c]"},
      {"see/http://host/a:b@c?u=http://d:e@f", "see/http://host/a:b@c?u=http://d:***@f"},
      {"[::1]:8080/a@b", "[::1]:8080/a@b"},
      {"[2001:db8::1]@x", "[2001:db8::1]@x"},
      {"[2001:db8::1]:8080/users/bob@corp", "[2001:db8::1]:8080/users/bob@corp"},
      {"[::ffff:192.0.2.1]:1/a@b", "[::ffff:192.0.2.1]:1/a@b"},
      {"/a/b:c@d", "/a/b:c@d"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(hide_url_passwords(text), shown) << text;
}

// A text cut short may end inside a password whose '@' the cut took away:
// wherever the cut falls, no byte of the password is left.
TEST(Url, PasswordsHiddenBeforeACut) {
  const std::string text = "see http://u:PWCUT@HERE@host/x y";
  const size_t password = text.find("PW"), at = text.find("@host"), host_end = text.find("/x");
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string shown = hide_url_passwords_before_a_cut(text.substr(0, cut));
    SCOPED_TRACE(text.substr(0, cut));
    if (cut <= password) EXPECT_EQ(shown, text.substr(0, cut));
    // Up to the end of the host the cut may have taken an '@' away.
    else if (cut <= host_end) EXPECT_EQ(shown, text.substr(0, password) + "***");
    else EXPECT_EQ(shown, text.substr(0, password) + "***" + text.substr(at, cut - at));
  }
  const std::pair<const char*, const char*> cases[] = {
      {"in 'bob:pw123pw", "in 'bob:***"},
      {"http://h:8080/pa", "http://h:8080/pa"},
      // A port cut short cannot be told from a password.
      {"http://h:80", "http://h:***"},
      {"complete http://a:b@h/ and more", "complete http://a:***@h/ and more"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(hide_url_passwords_before_a_cut(text), shown) << text;
}

}  // namespace
}  // namespace qm
