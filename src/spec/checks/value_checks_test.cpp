/*
 * Table-driven tests for the value_checks functions, each printing the failing input. The cases
 * sit on the edges: exact length limits, how hosts are normalised, the order in which file-name
 * rules are reported, and which short version forms get completed.
 */
#include "spec/checks/value_checks.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/semver.h"

namespace qm::spec {
namespace {

// Only an object whose single key is secretRef with a string value yields a name.
TEST(SecretRefOfValue, OnlyTheOneKeyForm) {
  EXPECT_EQ(secret_ref_of_value(Json{{"secretRef", "db"}}), "db");
  EXPECT_EQ(secret_ref_of_value(Json{{"secretRef", "db"}, {"x", 1}}), std::nullopt);
  EXPECT_EQ(secret_ref_of_value(Json{{"secretRef", 1}}), std::nullopt);
  EXPECT_EQ(secret_ref_of_value(Json("db")), std::nullopt);
}

TEST(HostAllowed, PatternsAndNormalisation) {
  struct Case {
    std::vector<std::string> patterns;
    std::string host;
    bool allowed;
  };
  // Hosts and patterns are both normalised, but a wildcard never matches the bare domain or a name
  // that merely ends in the same letters.
  const Case cases[] = {
      {{"*.b.c"}, "a.b.c", true},
      {{"*.b.c"}, "x.a.b.c", true},
      {{"*.b.c"}, "A.B.C.", true},
      {{"*.b.c"}, "b.c", false},
      {{"*.b.c"}, "ab.c", false},
      {{"b.c"}, "B.C", true},
      {{"b.c"}, " b.c.. ", true},
      {{"b.c"}, "a.b.c", false},
      {{" B.C. "}, "b.c", true},
      // Patterns with nothing left are skipped, not matched against anything.
      {{"...", "  ", "b.c"}, "b.c", true},
      {{"...", "  "}, "", false},
      {{"b.c"}, "", false},
      {{"b.c"}, " . ", false},
      {{}, "b.c", false},
      // Letters outside ASCII are compared as written.
      {{"ä.de"}, "Ä.de", false},
      {{"ä.de"}, "ä.DE", true},
  };
  for (const Case& c : cases) EXPECT_EQ(host_allowed(c.patterns, c.host), c.allowed) << c.host;
}

TEST(Bcp47Tag, Shape) {
  // Every tag in this list passes except "x-private", whose one-letter first subtag is refused.
  for (const char* tag : {"en", "en-US", "zh-Hant-TW", "sgn-BE-FR", "EN-us", "abcde", "de-1996",
                          "x-private"})
    EXPECT_EQ(is_bcp47_tag(tag), std::string_view(tag) != "x-private") << tag;
  // Each text breaks one rule: a first subtag of the wrong length, an empty subtag, an underscore
  // or space, a digit in the first subtag, or a later subtag over 8.
  for (const char* text : {"e", "engl", "en-", "-en", "en--US", "en_US", "", "abcdefghi",
                           "en-abcdefghi", "e1", "en-U S"})
    EXPECT_FALSE(is_bcp47_tag(text)) << text;
  // k35 sits exactly at the 35-byte limit and k36 is one over; the static_assert keeps the
  // literals at those lengths.
  constexpr std::string_view k35 = "en-aaaaaaaa-bbbbbbbb-cccccccc-12345";
  constexpr std::string_view k36 = "en-aaaaaaaa-bbbbbbbb-cccccccc-123456";
  static_assert(k35.size() == 35 && k36.size() == 36);
  EXPECT_TRUE(is_bcp47_tag(k35));
  EXPECT_FALSE(is_bcp47_tag(k36));
}

TEST(VectorVersion, CompletesShortForms) {
  // A null expectation means no version; the others are compared with the strict parse of the
  // completed text. The last case has a major number one past the largest 64-bit unsigned value
  // and must be refused.
  const std::pair<const char*, const char*> cases[] = {
      {"0.39", "0.39.0"},
      {"v0.39.1", "0.39.1"},
      {" vv0.39.1\t", "0.39.1"},
      {"0.39-nightly", "0.39.0-nightly"},
      {"1", "1.0.0"},
      {"1-rc.1+b5", "1.0.0-rc.1+b5"},
      {"1.2.3-beta.2+exp.sha", "1.2.3-beta.2+exp.sha"},
      {"1.2.3.4", nullptr},
      {"latest", nullptr},
      {"", nullptr},
      {"V1.2.3", nullptr},
      {"01.2.3", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3+", nullptr},
      {"1..3", nullptr},
      {"18446744073709551616.0.0", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    std::optional<SemVersion> want;
    if (expected) want = parse_semver(expected).value();
    EXPECT_EQ(parse_vector_version(text), want) << text;
  }
}

TEST(TimeZone, CommittedList) {
  // These names are expected in the committed list; the rejected ones show that letter case,
  // trailing spaces and path forms are not forgiven.
  for (const char* name : {"Europe/Berlin", "UTC", "America/Argentina/Buenos_Aires", "US/Eastern",
                           "Etc/GMT+5"})
    EXPECT_TRUE(is_known_time_zone(name)) << name;
  for (const char* name : {"/etc/localtime", "../UTC", "Europe/../UTC", "", "utc",
                           "Europe/Berlin ", "Mars/Olympus"})
    EXPECT_FALSE(is_known_time_zone(name)) << name;
}

TEST(SpecFileName, FirstBrokenRule) {
  const std::string long_name = std::string(125, 'a') + ".csv";  // 129 characters
  std::string accented;
  // 124 two-byte é plus ".csv" make 128 characters in 252 bytes.
  for (int i = 0; i < 124; ++i) accented += "é";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"orders.csv", std::nullopt},
      {"Bericht März.pdf", std::nullopt},
      {std::string(124, 'a') + ".csv", std::nullopt},
      {"orders", R"(file name "orders" has no extension (orders.csv, logo.png))"},
      {".env", R"(file name ".env" starts or ends with a dot or space)"},
      {"orders.csv ", R"(file name "orders.csv " starts or ends with a dot or space)"},
      {"orders.", R"(file name "orders." starts or ends with a dot or space)"},
      {"a:b.txt", R"(file name "a:b.txt" has ':', which a file name cannot have)"},
      {"a\"b.txt", R"(file name "a\"b.txt" has '"', which a file name cannot have)"},
      {"a\\b.txt", R"(file name "a\\b.txt" has '\\', which a file name cannot have)"},
      {"a\tb<.txt", R"(file name "a\tb<.txt" has '\t', which a file name cannot have)"},
      {"a\u0085b.txt", R"(file name "a\u{85}b.txt" has '\u{85}', which a file name cannot have)"},
      {"", R"(file name "" is not 1 to 128 characters)"},
      // Length is checked first, whatever else is wrong.
      {long_name + ":", "file name \"" + long_name + ":\" is not 1 to 128 characters"},
      {long_name, "file name \"" + long_name + "\" is not 1 to 128 characters"},
      // 128 characters of two bytes each pass: characters are counted.
      {accented + ".csv", std::nullopt},
  };
  for (const auto& [name, message] : cases) EXPECT_EQ(check_spec_file_name(name), message) << name;
}

TEST(StarPattern, Matches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // '?' is literal, a head and tail that would overlap fail ("ab*ba" against "aba"), and "**"
  // matches the empty name.
  const Case cases[] = {
      {"prod-*", "prod-eu", true},   {"prod-*", "prod-", true},   {"prod-*", "prod", false},
      {"*-eu-*", "x-eu-1", true},    {"*-eu-*", "-eu-", true},    {"*-eu-*", "x-eu", false},
      {"a*b*c", "abc", true},        {"a*b*c", "aXbYc", true},    {"a*b*c", "acb", false},
      {"*", "", true},               {"*", "anything", true},     {"**", "", true},
      {"ab*ba", "aba", false},       {"a*a*a", "aaa", true},      {"a*a*a", "aa", false},
      {"prod", "prod", true},        {"prod", "Prod", false},     {"*x*x*", "x", false},
      {"*x*x*", "axbxc", true},      {"a?c", "abc", false},       {"", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(star_pattern_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(UrlHost, TextRule) {
  // The cases cover user information with several @, an @ in the query, an unclosed IPv6 bracket,
  // text without "://" returned whole, and percent escapes left undecoded.
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@Shop.Example.COM:8443/path?q#f", "Shop.Example.COM"},
      {"http://[::1]:8080/", "::1"},
      {"http://[fe80::1", "fe80::1"},
      {"example.com:80/x", "example.com:80/x"},
      {"https://", ""},
      {"https://a@b@host/x@y", "host"},
      {"https://host?x=a@b", "host"},
      {"https://host#frag", "host"},
      {"ftp://%41.example", "%41.example"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

TEST(HttpUrl, OnlyTheLowerCaseSchemeIsJudged) {
  const std::pair<const char*, bool> cases[] = {
      {"https://h", true},  {"http://h:1/x", true}, {"https://", true},  {"http://", true},
      {"https:///x", true}, {"https://a b/", true}, {"HTTPS://h", false}, {" https://h", false},
      {"ftp://h", false},   {"http:/h", false},     {"https:", false},    {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_http_url(url), ok) << url;
}

TEST(ParamForms, IdentifiersAndValues) {
  // 63 bytes is the longest accepted name and 64 is refused; é is refused as non-ASCII.
  const std::pair<std::string, bool> names[] = {
      {"a", true},  {"_", true},   {"$", true},   {"$a_1", true}, {std::string(63, 'x'), true},
      {"", false},  {"1a", false}, {"a-b", false}, {"\u00e9", false},
      {std::string(64, 'x'), false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(is_param_identifier(name), ok) << name;

  // Scalars and arrays of scalars, the empty array included, are allowed; null, tables and any
  // nesting are not.
  const std::pair<Json, bool> values[] = {
      {Json("s"), true},
      {Json(-1), true},
      {Json(1.5), true},
      {Json(false), true},
      {Json::array(), true},
      {Json::array({1, "a", true}), true},
      {Json::object(), false},
      {Json(nullptr), false},
      {Json::array({Json::array()}), false},
      {Json::array({Json::object()}), false},
  };
  for (const auto& [value, ok] : values) EXPECT_EQ(is_allowed_param_value(value), ok) << value.dump();
}

}  // namespace
}  // namespace qm::spec
