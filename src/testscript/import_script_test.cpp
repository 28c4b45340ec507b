/*
 * Tests the helpers that turn recorded steps into script lines. They cover how a step is labelled,
 * how repeated labels are numbered, and when a URL wait is written after a step. They also cover
 * how an unconverted step is kept as a sorted JSON comment with a warning, and which asserted
 * event counts as the step's navigation.
 */
#include "testscript/import_script.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(StepLabel, TitleElseHostAndPathElseText) {
  EXPECT_EQ(step_label("Your cart", "https://shop.test/cart"), "Your cart");
  // Without a title the label is host plus path; the query and the fragment are dropped.
  EXPECT_EQ(step_label(std::nullopt, "https://shop.test/cart?x=1#f"), "shop.test/cart");
  EXPECT_EQ(step_label(std::nullopt, "https://shop.test"), "shop.test/");
  // The port is dropped too, so shop.test:8443/a becomes shop.test/a.
  EXPECT_EQ(step_label(std::nullopt, "https://shop.test:8443/a"), "shop.test/a");
  // A URL with no host keeps only what follows the scheme.
  EXPECT_EQ(step_label(std::nullopt, "about:blank"), "blank");
  // Text that does not parse as a URL is used unchanged.
  EXPECT_EQ(step_label(std::nullopt, "not a url"), "not a url");
}

TEST(EmitStepLine, NumbersRepeatedLabelsExactly) {
  ImportScript s;
  // Labels are counted case-sensitively, so "home" starts its own count while the fifth and sixth
  // labels become "Home (3)" and "Home (4)"; quotes inside a label come out escaped.
  for (const char* label : {"Home", "home", "Home", "Say \"hi\"", "Home", "Home"}) emit_step_line(s, label);
  // Each step writes an empty line first and then its app.step call.
  const std::vector<std::string> want = {
      "", R"(app.step("Home");)", "", R"(app.step("home");)",     "", R"j(app.step("Home (2)");)j",
      "", R"(app.step("Say \"hi\"");)", "", R"j(app.step("Home (3)");)j", "", R"j(app.step("Home (4)");)j"};
  EXPECT_EQ(s.lines, want);
}

TEST(EmitWaitForUrl, StepAndWaitByWhatWasRecorded) {
  struct Case {
    std::optional<AssertedNavigation> nav;
    std::vector<std::string> lines;
  };
  // No navigation writes nothing; an empty one labels the step "page"; a title wins over the URL
  // for the label; only a URL adds a waitFor, which keeps the query that the label drops.
  const Case cases[] = {
      {std::nullopt, {}},
      {AssertedNavigation{}, {"", R"(app.step("page");)"}},
      {AssertedNavigation{std::nullopt, "Your cart"}, {"", R"(app.step("Your cart");)"}},
      {AssertedNavigation{"https://a.test/x?q", std::nullopt},
       {"", R"(app.step("a.test/x");)", R"(app.waitFor({ url: "https://a.test/x?q" });)"}},
  };
  for (const Case& c : cases) {
    ImportScript s;
    emit_wait_for_url(s, c.nav);
    EXPECT_EQ(s.lines, c.lines);
  }
}

TEST(EmitNotConverted, SortedCompactJsonAndWarning) {
  ImportScript s;
  // Keys arrive unsorted, with a nested object and an escaped line separator in a value.
  Json step = Json::parse(R"({"type":"scroll","target":"main","y":400,"x":0,"n":{"b":1,"a":"\u2028"}})");
  emit_not_converted(s, 7, step, "scroll is not converted");
  ASSERT_EQ(s.lines.size(), 1u);
  // Keys are sorted at every level, no spaces are written, and the line separator stays escaped.
  EXPECT_EQ(s.lines[0], R"(// TODO(import): {"n":{"a":"\u2028","b":1},"target":"main","type":"scroll","x":0,"y":400})");
  // The warning is prefixed with the step index that was passed in.
  EXPECT_EQ(s.warnings, std::vector<std::string>{"step 7: scroll is not converted"});
}

TEST(ReadAssertedEvents, FirstNavigationEntry) {
  struct Case {
    const char* step;
    bool found;
    std::optional<std::string> url, title;
  };
  // No key, or an object in place of an array, gives none. Type is matched case-sensitively and
  // non-objects are skipped, so u2 is the first navigation and its title is trimmed. A non-string
  // URL and a title of only white space read as none, yet that entry still counts as found.
  const Case cases[] = {
      {R"({})", false, {}, {}},
      {R"({"assertedEvents":{}})", false, {}, {}},
      {R"({"assertedEvents":[{"type":"Navigation","url":"u1"},1,{"type":"navigation","url":"u2","title":" T "},)"
       R"({"type":"navigation","url":"u3"}]})",
       true, "u2", "T"},
      {R"({"assertedEvents":[{"type":"navigation","url":5,"title":" \u3000 "}]})", true, {}, {}},
      {R"([1])", false, {}, {}},
  };
  for (const Case& c : cases) {
    std::optional<AssertedNavigation> got = read_asserted_events(Json::parse(c.step));
    ASSERT_EQ(got.has_value(), c.found) << c.step;
    if (!got) continue;
    EXPECT_EQ(got->url, c.url) << c.step;
    EXPECT_EQ(got->title, c.title) << c.step;
  }
}

}  // namespace
}  // namespace qm
