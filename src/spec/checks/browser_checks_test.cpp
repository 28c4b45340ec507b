// Browser and desktop rules through the loader, and the cookie value form.
#include "spec/checks/browser_checks.h"

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// A test with a string parameter "s", a number parameter "n" and a secret
// "pw"; `browser` is the body of its [spec.browser] table.
std::string browser_test(std::string_view browser) {
  return "timeout = \"2m\"\nscript = \"x\"\nsecrets = { pw = { required = true } }\n"
         "params = { s = { type = \"string\" }, n = { type = \"number\" } }\n[spec.browser]\n" +
         std::string(browser);
}

std::string desktop_test(std::string_view desktop) {
  return "timeout = \"2m\"\nscript = \"x\"\nparams = { s = { type = \"string\" } }\n"
         "[spec.desktop]\n" +
         std::string(desktop);
}

const std::string kHttps = "startUrl = \"https://app.example.org/login\"\n";
const std::string kBadUrl = "test.start_url|spec.browser.startUrl|startUrl must be an http(s) URL";

// The good URLs show that the scheme alone is enough to pass, even with no host after it, and that
// IPv6 brackets, ports, queries and fragments are accepted.
TEST(BrowserRules, StartUrlAndAllowHosts) {
  std::vector<rule_test::RuleCase> cases;
  // Only the scheme is judged: a scheme alone passes; the server judges the rest.
  for (const char* good : {"https://a", "http://a.example:8080/x?y#z", "https://[::1]/", "https://", "http://"})
    cases.push_back({"tests/a.toml", browser_test("startUrl = \"" + std::string(good) + "\"\n"), ""});
  // The scheme match is exact and case-sensitive. Upper-case HTTPS, "http:" with one slash, the
  // empty string and a leading space are each refused with the same line as a foreign scheme.
  for (const char* bad : {"ftp://host", "HTTPS://host", "http:/a", "", " https://a"})
    cases.push_back(
        {"tests/a.toml", browser_test("startUrl = \"" + std::string(bad) + "\"\n"), kBadUrl});
  // Each case goes through expect_cases in a one-element list of its own.
  for (const rule_test::RuleCase& c : cases) expect_cases("Test", {c});

  // A reference to the string parameter s passes. A format without {} is refused, and a number
  // parameter is a param_ref fault. In allowHosts, the plain host at index 0 passes, the format at
  // index 1 is refused even though it holds {}, and the unknown name zz at index 2 is reported.
  expect_cases("Test", {
      {"tests/a.toml", browser_test("startUrl = { param = \"s\" }\n"), ""},
      {"tests/a.toml", browser_test("startUrl = { param = \"s\", format = \"https://example.org/\" }\n"),
       "test.start_url|spec.browser.startUrl|startUrl's format places the value at {}"},
      {"tests/a.toml", browser_test("startUrl = { param = \"n\" }\n"),
       "test.param_ref|spec.browser.startUrl|n is not a string parameter"},
      {"tests/a.toml",
       browser_test(kHttps + "allowHosts = [\"a.example\", { param = \"s\", format = "
                             "\"{}.example.org\" }, { param = \"zz\" }]\n"),
       "test.allow_hosts|spec.browser.allowHosts.1|an allowHosts entry is a host or { param = "
       "\"<name>\" }, without format\n"
       "test.param_ref|spec.browser.allowHosts.2|zz is not a parameter of the test"},
  });
}

// The expected lines follow message order rather than key or index order. In the permissions case,
// for example, indexes 2, 3 and 4 come before 1.
TEST(BrowserRules, EnvironmentSettings) {
  // One message covers every coordinate and accuracy fault. The first case below sits exactly on
  // the edges (−90, 180, 100000) and passes, while accuracy −1 fails.
  const std::string geo_range =
      "test.browser|spec.browser.geolocation|geolocation is latitude \u221290 to 90, longitude "
      "\u2212180 to 180, accuracy 0 to 100000 metres";
  // This is raised when geolocation is set but permissions lacks "geolocation". Latitude 91 with
  // no permissions therefore yields both this line and geo_range.
  const std::string geo_permission =
      "test.browser|spec.browser.geolocation|geolocation needs \"geolocation\" in permissions";
  // deviceScaleFactor passes at 4.0 but fails at 4.01 and 0.5, and width and height of 1 pass.
  // colorScheme is case-sensitive ("Dark" fails). A repeated geolocation is reported once as
  // listed twice, but each clipboard-read is refused on its own line and is never called a
  // duplicate.
  expect_cases("Test", {
      {"tests/a.toml",
       browser_test(kHttps + "locale = \"de-DE\"\ntimezone = \"Europe/Berlin\"\n"
                             "colorScheme = \"dark\"\npermissions = [\"geolocation\"]\n"
                             "viewport = { width = 1, height = 1, deviceScaleFactor = 4.0 }\n"
                             "geolocation = { latitude = -90.0, longitude = 180.0, accuracy = "
                             "100000.0 }\n"),
       ""},
      {"tests/a.toml",
       browser_test(kHttps + "locale = \"de_DE!\"\ntimezone = { param = \"s\", format = \"x\" }\n"
                             "colorScheme = \"Dark\"\n"
                             "viewport = { width = 1, height = 1, deviceScaleFactor = 4.01 }\n"),
       "test.browser|spec.browser.colorScheme|colorScheme \"Dark\" is not \"light\" or \"dark\"\n"
       "test.browser|spec.browser.locale|locale: \"de_DE!\" is not a BCP 47 language tag such as "
       "en-US or de-DE\n"
       "test.browser|spec.browser.timezone|timezone's format places the value at {}\n"
       "test.browser|spec.browser.viewport.deviceScaleFactor|viewport.deviceScaleFactor is 1 to 4"},
      {"tests/a.toml",
       browser_test(kHttps + "timezone = \"Mars/Base\"\n"
                             "viewport = { width = 1, height = 1, deviceScaleFactor = 0.5 }\n"),
       "test.browser|spec.browser.timezone|timezone: \"Mars/Base\" is not a time zone of the tz "
       "database such as UTC or Europe/Berlin\n"
       "test.browser|spec.browser.viewport.deviceScaleFactor|viewport.deviceScaleFactor is 1 to 4"},
      {"tests/a.toml",
       browser_test(kHttps + "permissions = [\"geolocation\", \"geolocation\", \"camera\", "
                             "\"clipboard-read\", \"clipboard-read\"]\n"),
       "test.browser|spec.browser.permissions.2|permission \"camera\" is not one of geolocation, "
       "notifications, clipboard-write\n"
       "test.browser|spec.browser.permissions.3|permission \"clipboard-read\" is not granted: the "
       "runner's browser and its clipboard are shared by concurrent runs\n"
       "test.browser|spec.browser.permissions.4|permission \"clipboard-read\" is not granted: the "
       "runner's browser and its clipboard are shared by concurrent runs\n"
       "test.browser|spec.browser.permissions.1|permission \"geolocation\" is listed twice"},
      {"tests/a.toml",
       browser_test(kHttps + "geolocation = { latitude = 91.0, longitude = 0.0 }\n"),
       geo_range + "\n" + geo_permission},
      {"tests/a.toml",
       browser_test(kHttps + "permissions = [\"geolocation\"]\n"
                             "geolocation = { latitude = 0.0, longitude = 0.0, accuracy = -1.0 }\n"),
       geo_range},
  });
}

TEST(BrowserRules, Cookies) {
  // The cookie fields of one cookie, on a start URL and allowHosts.
  auto cookies = [](std::string_view start, std::string_view list) {
    // The start URL is a literal and allowHosts is "*.example.org", so cookie domains are judged
    // against that pattern and secure can follow from the URL's scheme.
    return browser_test("startUrl = \"" + std::string(start) +
                        "\"\nallowHosts = [\"*.example.org\"]\ncookies = [" + std::string(list) +
                        "]\n");
  };
  // Each line builds a path of the form cookies.<index>.<field> and ends in a newline. Because of
  // that, the final param_ref line of a case is appended by hand without one.
  auto at = [](int i, std::string_view field, std::string_view message) {
    return "test.browser|spec.browser.cookies." + std::to_string(i) + "." + std::string(field) +
           "|" + std::string(message) + "\n";
  };
  // Here the start URL comes from parameter s and there is no allowHosts, so the start is known
  // only at run time.
  auto ref_start = [](std::string_view list) {
    return browser_test("startUrl = { param = \"s\" }\ncookies = [" + std::string(list) + "]\n");
  };
  // The first case shows that sameSite None passes without a secure key on an https start, and
  // that a domain with leading dots passes. In the second, on http, cookie 0 breaks four rules,
  // and its value message alone is headed by its path rather than its name. A __Host- prefix needs
  // secure, a "." or wildcard domain is not a host name, and a value taken from a number parameter
  // is a param_ref fault.
  expect_cases("Test", {
      {"tests/a.toml", cookies("https://app.example.org", "{ name = \"sid\", value = \"a!#b\", "
                                                          "domain = \"..api.example.org\", path = "
                                                          "\"/\", sameSite = \"None\" }"),
       ""},
      {"tests/a.toml",
       cookies("http://app.example.org",
               "{ name = \"a b\", value = \"x y\", path = \"api\", sameSite = \"lax\" }, "
               "{ name = \"__Host-id\", value = \"\", path = \"/\" }, "
               "{ name = \"n\", value = \"v\", sameSite = \"None\", domain = \"other.net\" }, "
               "{ name = \"__Host-d\", value = \"v\", secure = true, domain = \".\" }, "
               "{ name = \"w\", value = { param = \"n\" }, domain = \"*.example.org\" }"),
       at(3, "domain", "cookie __Host-d: a __Host- cookie has no domain and path /") +
           at(3, "domain", "cookie __Host-d: domain \".\" is not a host name") +
           at(1, "secure", "cookie __Host-id: its prefix needs secure") +
           at(0, "path", "cookie a b: path starts with /") +
           at(0, "sameSite", "cookie a b: sameSite \"lax\" is not \"Strict\", \"Lax\" or \"None\"") +
           at(2, "domain", "cookie n: domain other.net is outside allowHosts") +
           at(2, "sameSite", "cookie n: sameSite \"None\" needs secure") +
           at(0, "name",
              "cookie name \"a b\" is not a token (letters, digits and !#$%&'*+-.^_`|~)") +
           at(4, "domain", "cookie w: domain \"*.example.org\" is not a host name") +
           at(0, "value",
              "cookies.0.value: \"x y\" has characters a cookie cannot carry (space, quote, "
              "comma, semicolon, backslash, control)") +
           "test.param_ref|spec.browser.cookies.4.value|n is not a string parameter"},
      // A start URL known only at run time counts as secure for a prefix,
      // not for sameSite None, and leaves domains unjudged.
      {"tests/a.toml",
       ref_start("{ name = \"__Host-id\", value = \"v\", path = \"/\" }, "
                 "{ name = \"n\", value = \"v\", sameSite = \"None\", domain = \"other.net\" }"),
       "test.browser|spec.browser.cookies.1.sameSite|cookie n: sameSite \"None\" needs secure"},
  });
}

TEST(BrowserRules, CookieCountAndHttpAuth) {
  std::string many;
  // This joins 51 copies of the same cookie with ", ", one over the 50 limit. The repeated name
  // "c" draws no message of its own.
  for (int i = 0; i < 51; ++i) many += std::string(i ? ", " : "") + "{ name = \"c\", value = \"v\" }";
  const std::string too_many = "test.browser|spec.browser.cookies|at most 50 cookies";
  // rfind(", {") finds the start of the 51st entry, so the second case keeps 50 cookies and
  // appends a bad 51st. The per-cookie rules still run past the count limit, at index 50. In
  // httpAuth, a wildcard and an exact host covered by allowHosts pass, while a port, the empty
  // string and a host outside allowHosts fail. "db" is not among the secrets (only pw is), and a
  // colon in the user fails. When allowHosts comes from a parameter, other.net is not reported.
  expect_cases("Test", {
      {"tests/a.toml", browser_test(kHttps + "cookies = [" + many + "]\n"), too_many},
      {"tests/a.toml",
       browser_test(kHttps + "cookies = [" + many.substr(0, many.rfind(", {")) +
                    ", { name = \"c;\", value = \"v\" }]\n"),
       too_many + "\ntest.browser|spec.browser.cookies.50.name|cookie name \"c;\" is not a token "
                  "(letters, digits and !#$%&'*+-.^_`|~)"},
      {"tests/a.toml",
       browser_test(kHttps + "allowHosts = [\"*.example.org\"]\n"
                             "httpAuth = { user = \"u\", password = \"pw\", hosts = "
                             "[\"*.example.org\", \"app.example.org\"] }\n"),
       ""},
      {"tests/a.toml",
       browser_test(kHttps + "httpAuth = { user = \"a:b\", password = \"db\", hosts = "
                             "[\"example.org:8080\", \"other.net\", \"\"] }\n"),
       "test.browser|spec.browser.httpAuth.hosts.2|httpAuth.hosts: \"\" is not a host pattern\n"
       "test.browser|spec.browser.httpAuth.hosts.0|httpAuth.hosts: \"example.org:8080\" is not a "
       "host pattern\n"
       "test.browser|spec.browser.httpAuth.hosts.1|httpAuth.hosts: other.net is outside "
       "allowHosts\n"
       "test.browser|spec.browser.httpAuth.password|httpAuth.password names an entry of secrets; "
       "\"db\" is none\n"
       "test.browser|spec.browser.httpAuth.user|httpAuth.user is empty or has a colon or control "
       "character"},
      {"tests/a.toml",
       browser_test(kHttps + "allowHosts = [{ param = \"s\" }]\n"
                             "httpAuth = { user = { param = \"s\", format = \"u\" }, password = "
                             "\"pw\", hosts = [\"other.net\"] }\n"),
       "test.browser|spec.browser.httpAuth.user|httpAuth.user's format places the value at {}"},
  });
}

TEST(DesktopRules, AppArgsAndAllowHosts) {
  const std::string no_app = "test.app|spec.desktop.app|desktop.app names the app to start";
  // The last case shows that allowHosts refuses a format even when it is just {}, that a null byte
  // in an arg is refused, and that an arg's format without {} is refused under its index.
  expect_cases("Test", {
      {"tests/a.toml", desktop_test("app = \"notepad.exe\"\nargs = [\"-v\", { param = \"s\" }]\n"),
       ""},
      {"tests/a.toml", desktop_test("app = \"   \"\n"), no_app},
      {"tests/a.toml", desktop_test("app = \"\\u3000\"\n"), no_app},
      {"tests/a.toml", desktop_test("app = \"a\\nb\"\n"), no_app},
      {"tests/a.toml", desktop_test("app = { param = \"s\", format = \"x\" }\n"),
       "test.app|spec.desktop.app|desktop.app's format places the value at {}"},
      {"tests/a.toml",
       desktop_test("app = { param = \"zz\" }\nargs = [\"a\\u0000b\", { param = \"s\", format = "
                    "\"--x\" }]\nallowHosts = [\"h\", { param = \"s\", format = \"{}\" }]\n"),
       "test.allow_hosts|spec.desktop.allowHosts.1|an allowHosts entry is a host or { param = "
       "\"<name>\" }, without format\n"
       "test.desktop|spec.desktop.args.0|desktop.args cannot contain null bytes\n"
       "test.desktop|spec.desktop.args.1|desktop.args.1's format places the value at {}\n"
       "test.param_ref|spec.desktop.app|zz is not a parameter of the test"},
  });
}

TEST(CookieValue, Octets) {
  EXPECT_TRUE(is_cookie_value(""));
  EXPECT_TRUE(is_cookie_value("!#$%&'()*+-./09:<=>?@AZ[]^_`az{|}~"));
  // The 4096-byte limit is inclusive: 4096 bytes pass and 4097 fail.
  EXPECT_TRUE(is_cookie_value(std::string(4096, 'a')));
  EXPECT_FALSE(is_cookie_value(std::string(4097, 'a')));
  // Space, double quote, comma, semicolon, backslash, DEL, control bytes (including tab) and bytes
  // above ASCII all fail.
  for (const char* bad : {" ", "\"", ",", ";", "\\", "\x7f", "\x01", "\t", "\xC3\xA9"})
    EXPECT_FALSE(is_cookie_value(bad)) << bad;
}

}  // namespace
}  // namespace qm::spec
