/*
 * Runs validate_use_tags over a table of cases and compares the findings, in order, as code and
 * message pairs, so the tests fix both which checks fire and the order they fire in. A second test
 * feeds one vector to two calls to show that findings are appended after whatever the vector
 * already holds.
 */
#include "spec/checks/use_tags.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

using Table = std::map<std::string, std::string>;
using Finding = std::pair<std::string, std::string>;  // code, message

// Level and severity are expected to be Syntax and Error although validate_use_tags sets neither,
// so they must be what a default Diagnostic holds.
std::vector<Finding> check(bool telegraf, const Table& tags, const Table& labels) {
  std::vector<Diagnostic> findings;
  validate_use_tags({telegraf, "layers/web.toml", "spec.uses.web", tags, labels}, findings);
  std::vector<Finding> out;
  for (const Diagnostic& d : findings) {
    EXPECT_EQ(d.file, "layers/web.toml");
    EXPECT_EQ(d.path, "spec.uses.web");
    EXPECT_EQ(d.level, Level::Syntax);
    EXPECT_EQ(d.severity, Severity::Error);
    out.emplace_back(d.code, d.message);
  }
  return out;
}

TEST(UseTags, ChecksInOrder) {
  // 257 bytes is refused while the 256-byte value in the second case passes, so the value limit
  // lies between them.
  const std::string long_value(257, 'v');
  struct Case {
    bool telegraf;
    Table tags;
    Table labels;
    std::vector<Finding> findings;
  };
  // The fourth case shows that the form pass still runs after the layer-kind finding, so one entry
  // can produce two findings.
  const Case cases[] = {
      {false, {}, {}, {}},
      {true, {{"team", "a"}, {"_", ""}, {"Host", "x"}, {"a1_B", std::string(256, 'v')}}, {}, {}},
      {false,
       {{"team", "a"}},
       {},
       {{"template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers"}}},
      {false,
       {},
       {{"__name", "a"}},
       {{"template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers"},
        {"spec.invalid_tag", "invalid tag or label __name"}}},
      // Malformed keys and values, tags before alert labels, keys in byte order.
      {true,
       {{"a-b", "x"}, {"1abc", "x"}, {"café", "x"}, {"ok", long_value}, {"tab", "a\tb"}, {"", "x"}},
       {{"__x", "y"}},
       {{"spec.invalid_tag", "invalid tag or label "},
        {"spec.invalid_tag", "invalid tag or label 1abc"},
        {"spec.invalid_tag", "invalid tag or label a-b"},
        {"spec.invalid_tag", "invalid tag or label café"},
        {"spec.invalid_tag", "invalid tag or label ok"},
        {"spec.invalid_tag", "invalid tag or label tab"},
        {"spec.invalid_tag", "invalid tag or label __x"}}},
      // Reserved in both tables, then the overlap.
      {true,
       {{"host", "a"}, {"template", "t"}},
       {{"host", "b"}},
       {{"template.tag", "tag host is reserved"},
        {"template.tag", "tag template is reserved"},
        {"template.tag", "tag host is reserved"},
        {"template.tag", "host is both a tag and an alert label"}}},
      // Only the first overlapping key in byte order.
      {true,
       {{"b", "1"}, {"a", "1"}},
       {{"a", "2"}, {"b", "2"}},
       {{"template.tag", "a is both a tag and an alert label"}}},
      // Reserved and malformed in value: both findings, form first.
      {true,
       {},
       {{"host", "a\x01"}},
       {{"spec.invalid_tag", "invalid tag or label host"},
        {"template.tag", "tag host is reserved"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check(c.telegraf, c.tags, c.labels), c.findings)
        << testing::PrintToString(c.tags) << testing::PrintToString(c.labels);
}

// The vector starts with one default finding, and each call adds one finding for "__a", so three
// entries remain, with the new ones after it in call order.
TEST(UseTags, AppendsToEarlierFindings) {
  std::vector<Diagnostic> findings(1);
  const Table tags = {{"__a", "x"}}, none;
  validate_use_tags({true, "f", "spec.useDefaults", tags, none}, findings);
  validate_use_tags({true, "f", "spec.uses.a", tags, none}, findings);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[1].path, "spec.useDefaults");
  EXPECT_EQ(findings[2].path, "spec.uses.a");
}

}  // namespace
}  // namespace qm::spec
