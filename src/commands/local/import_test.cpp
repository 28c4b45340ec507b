/*
 * Tests the option helpers declared in import.h. They cover the prefix check with accepted and
 * refused paths and its exact usage error, selector parsing into its JSON form and its error
 * prefix, and VAR=LABEL splitting with trimming and last-wins. They also check that host-program
 * plug-ins are found only by whole dotted parts.
 */
#include "commands/local/import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/usage_error.h"

namespace qm {
namespace {

TEST(ImportOptions, PrefixMustStayInsideTheWorkingCopy) {
  // "..a" and "x..y/z" are accepted because only a whole ".." part is refused; "layers/" shows
  // that a trailing slash is allowed.
  for (const char* good : {"layers/imported", "layers/", "a", "a/b/c", "./x", "x..y/z", "..a"})
    EXPECT_TRUE(check_import_prefix(good).ok()) << good;
  // "/" and "//" are empty once trailing slashes are dropped, and "a/../" still has a ".." part
  // after that.
  for (const char* bad : {"", "/", "//", "/etc", "/layers/x", "..", "../x", "a/../b", "a/..", "a/../"}) {
    Status st = check_import_prefix(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error().chain(), fmt::format("--prefix {}: expected a relative path inside the working copy", bad));
    EXPECT_TRUE(st.error().has<UsageError>());
  }
}

TEST(ImportOptions, SelectorIsParsedIntoItsJsonForm) {
  auto options = build_import_options("ops", "p", std::string("os=linux"), -5);
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->selector, Json::parse(R"({"matchLabels":{"os":"linux"}})"));
  EXPECT_EQ(options->precedence, -5);
  // An empty owner is accepted, and no selector leaves the option's selector unset.
  EXPECT_FALSE(build_import_options("", "p", std::nullopt, 0)->selector.has_value());
  auto bad = build_import_options("ops", "p", std::string("!!"), 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().chain().starts_with("invalid selector: ")) << bad.error().chain();
}

TEST(ImportOptions, FactsSplitAtTheFirstEqualsAndTheLastWins) {
  // "=" gives an empty key and value, and "::role" appears twice, so "last" overwrites the trimmed
  // "r".
  const std::vector<std::string> facts = {"::datacenter=dc", "a=b=c", " ::role = r ", "=", "::role=last"};
  auto map = split_fact_args(facts);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"", ""}, {"::datacenter", "dc"}, {"::role", "last"}, {"a", "b=c"}}));

  // The middle entry fails, so the error names it even though valid entries surround it.
  const std::vector<std::string> bad = {"ok=1", "datacenter", "later=2"};
  auto error = split_fact_args(bad);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().chain(), "--fact datacenter: expected VAR=LABEL");
  EXPECT_TRUE(error.error().has<UsageError>());
}

TEST(ImportOptions, HostProgramPluginsAreFoundByTheirFirstTwoParts) {
  constexpr std::string_view plugins[] = {"inputs.exec", "inputs.execd"};
  spec::ImportedFile layer;
  // "inputs.executor" shares characters but not a part with "inputs.exec", and "outputs.exec" is
  // not in the list; the expected order follows the instances.
  layer.instances = {"inputs.execd.a", "inputs.exec", "inputs.exec.b", "inputs.executor", "outputs.exec"};
  EXPECT_EQ(host_program_plugins(layer, plugins), (std::vector<std::string>{"inputs.execd", "inputs.exec"}));
  layer.instances = {"inputs.cpu"};
  EXPECT_TRUE(host_program_plugins(layer, plugins).empty());
}

}  // namespace
}  // namespace qm
