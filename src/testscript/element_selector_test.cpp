/*
 * Table tests for converting recorder selectors, checking each case by its rendered script text
 * and its rank, and tests for the escaping done by script_string.
 */
#include "testscript/element_selector.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SelectorFromRecorder, FormsRanksAndScriptText) {
  struct Case {
    std::vector<std::string> parts;
    std::string script;
    unsigned rank;
  };
  // The aria rows probe the role suffix: a role needs a final quote-bracket, the last `[role="`
  // wins, and one that overlaps the final quote-bracket is read as a name. Prefixes are case
  // sensitive, so "Text/" stays CSS.
  const Case cases[] = {
      {{"aria/Sign in[role=\"button\"]"}, R"({ role: "button", name: "Sign in" })", 0},
      {{"aria/Sign in"}, R"({ name: "Sign in" })", 0},
      {{"aria/[role=\"main\"]"}, R"({ role: "main" })", 0},
      {{"aria/Save[role=\"\"]"}, R"({ role: "", name: "Save" })", 0},
      {{"aria/a[role=\"x\"]b"}, R"({ name: "a[role=\"x\"]b" })", 0},
      {{"aria/x[role=\"a\"][role=\"b\"]"}, R"({ role: "b", name: "x[role=\"a\"]" })", 0},
      // The final `"]` overlaps the `[role="` found last: read as a name.
      {{"aria/[role=\"]"}, R"({ name: "[role=\"]" })", 0},
      {{"aria/x[role=\"]"}, R"({ name: "x[role=\"]" })", 0},
      {{"aria/"}, R"({ css: "aria/" })", 5},
      {{"text/"}, R"({ text: "" })", 1},
      {{"text/say \"hi\"\n"}, R"({ text: "say \"hi\"\n" })", 1},
      {{"Text/Hello"}, R"({ css: "Text/Hello" })", 2},
      {{"#login > button"}, R"({ css: "#login > button" })", 2},
      {{"xpath//html/body"}, R"({ xpath: "/html/body" })", 3},
      {{"pierce/#q"}, R"({ pierce: "#q" })", 3},
      {{"my-app", "pierce/#q"}, R"({ pierce: "#q" })", 4},
      {{"my-app", "#q"}, R"({ pierce: "#q" })", 4},
  };
  for (const Case& c : cases) {
    SelectorCandidate got = selector_from_recorder(c.parts);
    EXPECT_EQ(selector_script_text(got.selector), c.script) << c.parts.front();
    EXPECT_EQ(got.rank, c.rank) << c.parts.front();
  }
  EXPECT_EQ(selector_from_recorder({"my-app", "pierce/#q"}).text, "my-app >> pierce/#q");
  EXPECT_EQ(selector_from_recorder({"#a"}).text, "#a");
}

TEST(ScriptString, EscapesWhatEndsAStringOrAComment) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r\x01", R"("\b\t\n\f\r\u0001")"},
      {"caf\u00e9", "\"caf\u00e9\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(script_string(in), out) << in;
  // Expects the keys in sorted order (a before b), whatever order they were given in, and U+2029
  // escaped inside the value.
  EXPECT_EQ(script_json(Json{{"b", "\u2029"}, {"a", 1}}), R"({"a":1,"b":"\u2029"})");
}

}  // namespace
}  // namespace qm
