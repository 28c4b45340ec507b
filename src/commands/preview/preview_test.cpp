// The previews' pure pieces: the target picked from a host record, the
// validation summary and the impact summary.
#include "commands/preview/preview.h"

#include <gtest/gtest.h>

#include "base/usage_error.h"
#include "commands/workcopy/changeset_views.h"

namespace qm {
namespace {

// Unwraps the parse result with value(), so every literal in these tests must be well-formed JSON.
Json parse(std::string_view text) { return json::parse(text).value(); }

TEST(PreviewTarget, FromTheHostsAgents) {
  const std::string one = R"({"name":"web-1","agents":[{"kind":"vector","id":"a1"}]})";
  // Two vector agents plus one with no kind and one with a numeric kind; only the two vectors
  // count toward the kind and the matches.
  const std::string two_vector =
      R"({"name":"web-1","agents":[{"kind":"vector","id":"a1"},{"kind":"vector","id":"a2"},)"
      R"({"id":"a3"},{"kind":5}]})";
  // A record with no name, so a hypothetical target from it would have a null host.
  const std::string mixed = R"({"agents":[{"kind":"vector","id":"a1"},{"kind":"telegraf"}]})";
  struct Case {
    std::string record;
    std::optional<AgentKind> kind;
    std::optional<std::string> version;
    std::string expected;  // the target's JSON, or the usage error
  };
  // Traces: one vector agent and no kind gives its id; a version forces the hypothetical form; a
  // kind with no agent, or two agents of the kind, also give it; an agent without an id gives a
  // null id.
  const Case cases[] = {
      {one, std::nullopt, std::nullopt, R"({"agent_id":"a1"})"},
      {one, AgentKind::Vector, "0.38.0",
       R"({"agent_kind":"vector","agent_version":"0.38.0","host":"web-1"})"},
      {one, AgentKind::Telegraf, std::nullopt,
       R"({"agent_kind":"telegraf","agent_version":null,"host":"web-1"})"},
      {two_vector, std::nullopt, std::nullopt,
       R"({"agent_kind":"vector","agent_version":null,"host":"web-1"})"},
      {R"({"agents":[{"kind":"alloy"}]})", std::nullopt, std::nullopt, R"({"agent_id":null})"},
      {mixed, AgentKind::Vector, std::nullopt, R"({"agent_id":"a1"})"},
      {mixed, std::nullopt, std::nullopt, "host h has several agent kinds; give --kind"},
      {R"({"agents":[{"id":"a"}]})", std::nullopt, std::nullopt,
       "host h has no agents; give --kind"},
      {R"({"agents":{}})", std::nullopt, std::nullopt, "host h has no agents; give --kind"},
  };
  // Failures must be UsageErrors and are compared by their message.
  for (const Case& c : cases) {
    auto target = preview_target_from_host("h", parse(c.record), c.kind, c.version);
    if (target.ok()) {
      EXPECT_EQ(json::dump(*target), c.expected) << c.record;
    } else {
      EXPECT_TRUE(target.error().has<UsageError>());
      EXPECT_EQ(target.error().message(), c.expected) << c.record;
    }
  }
}

TEST(PreviewOutput, ValidationSummary) {
  // Four diagnostics: a warning and an error in routes/r.toml, an error in layers/a.toml, and an
  // info naming no file.
  const std::string diagnostics =
      R"("diagnostics":[{"level":"spec","severity":"warning","code":"w","message":"m","file":"routes/r.toml"},)"
      R"({"level":"spec","severity":"error","code":"e","message":"m","file":"routes/r.toml"},)"
      R"({"level":"spec","severity":"error","code":"e","message":"m","file":"layers/a.toml"},)"
      R"({"level":"spec","severity":"info","code":"i","message":"m"}])";
  const std::set<std::string> layers = {"layers"};
  struct Case {
    std::string reply;
    std::set<std::string> selection;
    bool ok;
    std::string expected;
  };
  // The second case drops the numeric version 3 and keeps the negative count; the third shows
  // non-integer counts as 0 and ignores a non-array version list.
  const Case cases[] = {
      {"{}", {}, true, "ok: 0 file(s) changed, 0 artifact(s) rendered\n"},
      {R"({"checked":{"files":2,"artifacts":-1,"agent_versions":["1.2",3,"1.3"]}})", {}, false,
       "failed: 2 file(s) changed, -1 artifact(s) rendered for 1.2, 1.3\n"},
      {R"({"checked":{"files":2.5,"artifacts":"3","agent_versions":"1.2"}})", {}, true,
       "ok: 0 file(s) changed, 0 artifact(s) rendered\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validation_summary_text(parse(c.reply), c.selection, c.ok), c.expected) << c.reply;

  // What the diagnostic lines look like is the shared formatter's business;
  // here only which of them are shown and what is counted.
  const std::string all = validation_summary_text(parse("{" + diagnostics + "}"), {}, false);
  const std::string some = validation_summary_text(parse("{" + diagnostics + "}"), layers, false);
  // Four diagnostic lines plus the summary make 5; with the layers selection only the layers error
  // and the fileless info are shown, plus the summary, making 3, and the hidden routes error is
  // counted as 1.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
  EXPECT_EQ(std::count(some.begin(), some.end(), '\n'), 3);
  EXPECT_NE(some.find("layers/a.toml"), std::string::npos);
  EXPECT_EQ(some.find("routes/r.toml"), std::string::npos);
  EXPECT_TRUE(some.ends_with(
      "failed: 0 file(s) changed, 0 artifact(s) rendered; 1 error(s) in other files\n"))
      << some;
}

TEST(PreviewOutput, ImpactSummary) {
  // The third group's key is not an object, so it shows "-" in every key column.
  const std::string groups =
      R"("groups":[{"key":{"stage":"b","owner":"ops"},"count":3,"agents":9},)"
      R"({"key":{"stage":"a"},"agents":2},{"key":5}])";
  struct Case {
    std::string reply;
    std::vector<std::string> keys;
    std::string expected;
  };
  // The AGENTS column prefers count over agents: the first group shows 3, not 9, and the second's
  // 2 comes from agents; given keys restrict the columns to those keys, and a requirement with no
  // rule, a non-string team or a non-boolean four_eyes prints those parts empty or leaves them
  // out.
  const Case cases[] = {
      {"{}", {}, ""},
      {R"({"agents_changed":0,"agents_render_error":null,"groups":[],"requirements":[]})", {},
       "agents changed: 0\n"},
      {R"({"agents_changed":4,"agents_render_error":1,"distinct_artifacts":2,)"
       R"("by_kind":{"vector":4}})",
       {},
       "agents changed:     4\nrender errors:      1\ndistinct artifacts: 2\n"
       "by kind:            vector=4\n"},
      {"{" + groups + "}", {},
       "\nOWNER  STAGE  AGENTS\nops    b      3\n-      a      2\n-      -      -\n"},
      {"{" + groups + "}", {"stage"}, "\nSTAGE  AGENTS\nb      3\na      2\n-      -\n"},
      {R"({"groups":[{"key":"x","count":1}]})", {}, "\nAGENTS\n1\n"},
      {R"({"requirements":[{"reason":"r"},{"rule":"owners","team":"ops","four_eyes":true,)"
       R"("satisfied":true,"reason":"owner approval"},{"rule":"x","team":5,"four_eyes":1}]})",
       {},
       "\nrequirements:\n  : r\n  owners team ops, four eyes (satisfied): owner approval\n  x: \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_impact_summary(parse(c.reply), c.keys), c.expected);
}

}  // namespace
}  // namespace qm
