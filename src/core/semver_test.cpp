/*
 * Tests parsing of versions and requirements, and that compare_semver puts a fixed ascending list
 * in strict order both ways.
 */
#include "core/semver.h"

#include <compare>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Semver, ParsesVersions) {
  // One string exercises every part: a pre-release identifier may hold '-', and build metadata
  // keeps "007" as written.
  auto v = parse_semver("1.20.3-rc.1.x-y+build.007");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));

  // Each rejection maps to a parser rule: too few numbers, a 'v' prefix, a leading zero in a
  // number or a numeric pre-release, an empty part, surrounding space, a wildcard, or one past
  // UINT64_MAX.
  for (const char* bad : {"", "9.5", "9", "v1.2.3", "01.2.3", "1.2.3-01", "1.2.3-", "1.2.3+",
                          "1.2.3-a..b", " 1.2.3", "1.2.3 ", "1.2.x", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(Semver, ParsesRequirements) {
  using Op = VersionOp;
  struct Case {
    const char* text;
    std::vector<VersionComparator> want;
  };
  // Expected comparators are written as {op, major, minor, patch, pre}, where empty braces mean an
  // absent part; "*" gives no comparators at all.
  const Case cases[] = {
      {"*", {}},
      {" * ", {}},
      {"1", {{Op::Caret, 1, {}, {}, {}}}},
      {"1.2.3", {{Op::Caret, 1, 2, 3, {}}}},
      {">=1.2, <2", {{Op::GreaterEq, 1, 2, {}, {}}, {Op::Less, 2, {}, {}, {}}}},
      {"~7.3", {{Op::Tilde, 7, 3, {}, {}}}},
      {"= 1.2.3-beta.2", {{Op::Exact, 1, 2, 3, {"beta", "2"}}}},
      {"1.*", {{Op::Wildcard, 1, {}, {}, {}}}},
      {"1.x.X", {{Op::Wildcard, 1, {}, {}, {}}}},
      {"1.2.*", {{Op::Wildcard, 1, 2, {}, {}}}},
      {">1.X", {{Op::Greater, 1, {}, {}, {}}}},
      {"<=3.0.0 , ^0.1", {{Op::LessEq, 3, 0, 0, {}}, {Op::Caret, 0, 1, {}, {}}}},
  };
  for (const auto& c : cases) {
    auto r = parse_version_req(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->comparators, c.want) << c.text;
  }
  // "=>1" fails because '=' is taken alone and '>' starts no number; "1.2.3+b" fails because
  // requirements take no build part.
  for (const char* bad : {"", "  ", "1.2,", ",1", "1.*.3", ">=", "1.2.3.4", "1.2-rc", "a",
                          "1 2", "=>1", "1.2.3+b", "*, 1", "01"})
    EXPECT_FALSE(parse_version_req(bad).ok()) << bad;
}

// The list covers numeric below alphanumeric, upper case before lower case, and numeric value over
// text order. It also covers a numeral too long for uint64_t, releases above their pre-releases,
// and build metadata above none, with "7" below "007".
TEST(Semver, PrecedenceIsATotalOrder) {
  // Ascending; every pair is compared both ways.
  const char* ascending[] = {
      "0.9.9",           "1.0.0-1",           "1.0.0-ALPHA",
      "1.0.0-alpha",     "1.0.0-alpha.1",     "1.0.0-alpha.beta",
      "1.0.0-beta",      "1.0.0-beta.2",      "1.0.0-beta.11",
      "1.0.0-beta.99999999999999999999",      "1.0.0-beta.a",
      "1.0.0-rc.1",      "1.0.0-rc.1+b",      "1.0.0",
      "1.0.0+0",         "1.0.0+7",           "1.0.0+007",
      "1.0.0+10",        "1.0.0+a",           "1.0.0+a.1",
      "1.0.1",           "1.9.0",             "1.10.0-rc.1",
      "1.10.0",          "2.0.0-0",           "2.0.0",
  };
  std::vector<SemVersion> v;
  for (const char* text : ascending) v.push_back(parse_semver(text).value());
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_TRUE(compare_semver(v[i], v[i]) == std::strong_ordering::equal) << ascending[i];
    for (size_t j = i + 1; j < v.size(); ++j) {
      EXPECT_TRUE(compare_semver(v[i], v[j]) == std::strong_ordering::less) << ascending[i] << " < " << ascending[j];
      EXPECT_TRUE(compare_semver(v[j], v[i]) == std::strong_ordering::greater) << ascending[j] << " > " << ascending[i];
    }
  }
}

}  // namespace
}  // namespace qm
