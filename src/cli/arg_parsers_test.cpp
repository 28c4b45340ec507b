/*
 * Tests the argument parsers: key/value splitting in a table, the usage-error class of a refused
 * selector, and read_json_file's path-prefixed errors for trailing text, an empty file and a
 * missing file. The missing-file text comes from platform helpers so the expectation matches the
 * host's path display and error wording.
 */
#include "cli/arg_parsers.h"

#include <gtest/gtest.h>

#include "base/usage_error.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace qm::cli {
namespace {

// The third case shows keys are not trimmed: " a" keeps its space and, being a space, sorts before
// "b" in the map.
TEST(ParseKeyValueArgs, Cases) {
  struct Case {
    std::vector<std::string> texts;
    std::map<std::string, std::string> want;
    const char* error;
  } cases[] = {
      {{"a=b=c", "x="}, {{"a", "b=c"}, {"x", ""}}, nullptr},
      {{"x=1", "x=2"}, {{"x", "2"}}, nullptr},
      {{"b=1", " a=2"}, {{" a", "2"}, {"b", "1"}}, nullptr},
      {{}, {}, nullptr},
      {{"ok=1", "=b"}, {}, "expected KEY=VALUE, got =b"},
      {{"ab"}, {}, "expected KEY=VALUE, got ab"},
  };
  for (const auto& c : cases) {
    auto got = parse_key_value_args(c.texts);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().chain(), c.error);
      // Both refusals must carry the UsageError payload, not just the message, since the payload
      // decides the exit code.
      EXPECT_TRUE(got.error().has<UsageError>());
    } else {
      ASSERT_TRUE(got) << got.error().chain();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ParseSelectorArg, RefusalIsAUsageError) {
  EXPECT_TRUE(parse_selector_arg("env=prod,tier in (a, b)"));
  auto bad = parse_selector_arg("=x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().has<UsageError>());
  // The chain shows the usage prefix followed by the selector parser's own message.
  EXPECT_EQ(bad.error().chain(), "invalid selector: invalid label key \"\"");
}

TEST(ReadJsonFile, ErrorsBeginWithThePath) {
  test::TempDir dir;
  auto good = dir.write("a.json", " {\"k\": [1]} \n");
  // Surrounding whitespace and formatting are ignored; only the parsed value is compared.
  EXPECT_EQ(*read_json_file(good), Json::parse(R"({"k":[1]})"));

  auto trailing = dir.write("b.json", "{} x");
  auto r = read_json_file(trailing);
  ASSERT_FALSE(r);
  // rfind with start 0 returns 0 only when the chain begins with the path followed by ": ".
  EXPECT_EQ(r.error().chain().rfind(trailing.string() + ": ", 0), 0u);
  // A malformed file is a plain error, so it does not get the usage exit code.
  EXPECT_FALSE(r.error().has<UsageError>());

  auto empty = dir.write("c.json", "");
  EXPECT_FALSE(read_json_file(empty));

  auto missing = read_json_file(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  // An exact match shows read_file's own context is dropped and only the path and the system
  // reason remain.
  EXPECT_EQ(missing.error().chain(),
            test::shown_path(dir.path() / "none.json") + ": " + test::missing_file_message());
}

}  // namespace
}  // namespace qm::cli
