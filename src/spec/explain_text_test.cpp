// Explain replies read leniently and rendered as text.
#include "spec/explain_text.h"

#include <gtest/gtest.h>

namespace qm::spec {
namespace {

// A reply that fails to parse is reported and yields an empty string, so the remaining cases still
// run.
std::string render(std::string_view reply) {
  auto value = json::parse(reply);
  EXPECT_TRUE(value.ok()) << reply;
  return value.ok() ? render_explain_text(read_explain_entries(*value)) : "";
}

TEST(ExplainText, Renders) {
  // The cases run from bad shapes to full contributors. A non-array `entries` gives no text.
  // Non-object elements still print a removed line. Fractional and over-range precedences fall
  // back to "route". A non-table contributor ("skip") is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", ""},
      {R"({"entries":{"path":"a"}})", ""},
      {R"({"entries":[{"path":"inputs.cpu.interval"}]})", "inputs.cpu.interval = (removed)\n"},
      {R"({"entries":[{"path":5,"value":null,"winner":null}, 7]})",
       " = (removed)\n = (removed)\n"},
      {R"({"entries":[{"path":"p","value":5,"winner":{"file":"layers/web.toml","precedence":10,
          "value":5}}]})",
       "p = 5\n  \u2190 layers/web.toml  (10) 5\n"},
      // Values in their canonical form: strings stay quoted.
      {R"({"entries":[{"path":"p","value":{"b":[1,"x"],"a":true},"winner":{"file":"f",
          "directive":"set","value":"10s"}}]})",
       "p = { a = true, b = [1, \"x\"] }\n  \u2190 f  (route) \"10s\"\n"},
      {R"({"entries":[{"path":"p","value":"x","winner":{"file":"layers/a.toml",
          "template_file":"templates/cpu.toml","use":"web","target_sets":["dc1",2,"dc2"],
          "precedence":-3,"directive":"append"},
          "overridden":[{"file":"layers/b.toml","template_file":"templates/cpu.toml",
          "use":"db","precedence":2.5,"directive":"absent","value":null},
          {"template_file":"t.toml","directive":"merge"}, "skip",
          {"file":"f","use":"u","precedence":9223372036854775808}]}]})",
       "p = \"x\"\n"
       "  \u2190 templates/cpu.toml via layers/a.toml (use web, reading dc1, dc2)  (-3, append)\n"
       "  \u2190 templates/cpu.toml via layers/b.toml (use db)  (route)\n"
       "  \u2190   (route, merge)\n"
       "  \u2190 f  (route)\n"},
  };
  // The reply is streamed on failure so the failing case is shown.
  for (const auto& [reply, text] : cases) EXPECT_EQ(render(reply), text) << reply;
}

// The int64 minimum reads back exactly. A "set" directive is already nullopt after reading, not
// only hidden when rendering.
TEST(ExplainText, ReadsContributorsWinnerFirst) {
  auto reply = json::parse(R"({"entries":[{"path":"p","winner":{"file":"w","template":"cpu",
      "precedence":-9223372036854775808},"overridden":[{"file":"o","directive":"set"}]}]})");
  ASSERT_TRUE(reply.ok());
  const auto entries = read_explain_entries(*reply);
  ASSERT_EQ(entries.size(), 1u);
  // Exactly two contributors are expected: the winner, then the single overridden one.
  ASSERT_EQ(entries[0].contributors.size(), 2u);
  EXPECT_EQ(entries[0].contributors[0].file, "w");
  EXPECT_EQ(entries[0].contributors[0].template_, "cpu");
  EXPECT_EQ(entries[0].contributors[0].precedence, INT64_MIN);
  EXPECT_EQ(entries[0].contributors[1].file, "o");
  EXPECT_EQ(entries[0].contributors[1].directive, std::nullopt);
}

}  // namespace
}  // namespace qm::spec
