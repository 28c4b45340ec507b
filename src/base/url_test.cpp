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

}  // namespace
}  // namespace qm
