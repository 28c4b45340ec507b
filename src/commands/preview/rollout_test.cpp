// The rollout views on replies of every shape, and `rollout wait` over many
// polls against the fake API server.
#include "commands/preview/rollout.h"

#include <gtest/gtest.h>

#include "e2e/server/fake_server.h"
#include "http/test_transport.h"
#include "http/transport.h"
#include "output/stream.h"

namespace qm {
namespace {

using test::FakeReply;

// Parses fixed test JSON; .value() assumes the text is valid.
Json parse(std::string_view text) { return json::parse(text).value(); }

// The created time loses its fraction: ".678Z" prints as "Z".
TEST(RolloutViews, DetailView) {
  const std::string six =
      "rollout:     RO-12 vector\n"
      "state:       halted: stage wave-1 breached a guardrail\n"
      "revisions:   r40 \u2192 r42\n"
      "change sets: CS-7, CS-8\n"
      "policy:      canary\n"
      "created:     2030-01-02T03:04:05Z by ana\n";
  const std::string base =
      R"("number":12,"agent_kind":"vector","state":"halted","halt_reason":"stage wave-1 breached )"
      R"(a guardrail","from_revision":40,"to_revision":42,"change_sets":[7,8],"policy":"canary",)"
      R"("created_at":"2030-01-02T03:04:05.678Z","created_by":"ana")";
  EXPECT_EQ(print_rollout_detail(parse("{" + base + "}")), six);
  // An empty stages array adds nothing, just like a missing one; a single stage adds a table whose
  // missing members read "-" and counts "0/0".
  EXPECT_EQ(print_rollout_detail(parse("{" + base + R"(,"stages":[]})")), six);
  EXPECT_EQ(print_rollout_detail(parse("{" + base + R"(,"stages":[{"idx":0,"name":"canary"}]})")),
            six + "\n#  STAGE   STATE  APPLIED  BAKE  GUARDRAILS\n0  canary  -      0/0      -     -\n");
  // A non-string halt reason is left off, a non-number change set prints as its JSON text, and
  // missing members print "null" or "-".
  EXPECT_EQ(print_rollout_detail(parse(R"({"halt_reason":5,"change_sets":["a"],"state":"x"})")),
            "rollout:     RO-null -\n"
            "state:       x\n"
            "revisions:   rnull \u2192 rnull\n"
            "change sets: CS-\"a\"\n"
            "policy:      -\n"
            "created:     - by -\n");
  // An empty string halt reason still adds ": " after the state, which itself reads "-".
  EXPECT_TRUE(print_rollout_detail(parse(R"({"halt_reason":"","change_sets":[]})"))
                  .starts_with("rollout:     RO-null -\nstate:       -: \nrevisions:   rnull"));
}

TEST(RolloutViews, StageRowsAndGuardrails) {
  // 0.013 prints as 0.01 and 0.2 as 0.20, while thresholds print as given, so 0.1 stays 0.1.
  EXPECT_EQ(rollout_stage_row(parse(
                R"({"idx":0,"name":"canary","state":"done","agents_applied":2,"agents_total":2,
                "bake_time":"10m","guardrails":[{"name":"maxHealthRegression","value":0.013,
                "threshold":0.05,"ok":true},{"name":"maxNotReporting","value":0.2,
                "threshold":0.1,"ok":false}]})")),
            (TableRow{"0", "canary", "done", "2/2", "10m",
                      "maxHealthRegression 0.01/0.05 ok; maxNotReporting 0.20/0.1 BREACHED"}));
  // A fractional count reads as 0 while a negative one is kept, giving "0/-3".
  EXPECT_EQ(rollout_stage_row(parse(R"({"agents_applied":2.5,"agents_total":-3,"guardrails":[]})")),
            (TableRow{"-", "-", "-", "0/-3", "-", "-"}));
  // Guardrails of odd shapes; the bare number 7 has no members, so every part takes its
  // placeholder.
  const std::pair<std::string, std::string> guardrails[] = {
      {R"({"value":"high"})", " -/- ?"},
      {R"({"name":"a","value":1,"threshold":1,"ok":"yes"})", "a 1.00/1 ?"},
      {R"({"name":5,"value":-0.126,"threshold":"x","ok":false})", " -0.13/x BREACHED"},
      {R"(7)", " -/- ?"},
  };
  for (const auto& [guardrail, text] : guardrails) EXPECT_EQ(slo_row(parse(guardrail)), text);
}

TEST(RolloutViews, RowsAndProgressLines) {
  const std::string stages =
      R"("stages":[{"name":"canary"},{"name":"wave-1","state":"running","agents_applied":3,)"
      R"("agents_total":10}])";
  // Only current_stage 1 names a stage: 2 is past the end, -1 is negative, 0.5 is no integer, and
  // the last stages is an object.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {R"("current_stage":1,)" + stages, "wave-1", "RO-12 running: stage wave-1 running 3/10"},
      {R"("current_stage":2,)" + stages, "-", "RO-12 running"},
      {R"("current_stage":-1,)" + stages, "-", "RO-12 running"},
      {R"("current_stage":0.5,)" + stages, "-", "RO-12 running"},
      {R"("current_stage":0,"stages":{"name":"x"})", "-", "RO-12 running"},
  };
  for (const auto& [members, stage, line] : cases) {
    const Json rollout = parse(R"({"number":12,"state":"running",)" + members + "}");
    EXPECT_EQ(rollout_row(rollout)[4], stage) << members;
    EXPECT_EQ(rollout_progress_line(rollout), line) << members;
  }
  // A time with an offset prints in UTC: 03:04:05+02:00 becomes 01:04:05Z.
  EXPECT_EQ(rollout_row(parse(R"({"number":12,"agent_kind":"alloy","from_revision":40,
                "created_at":"2030-01-02T03:04:05+02:00"})")),
            (TableRow{"RO-12", "alloy", "-", "r40 \u2192 rnull", "-", "2030-01-02T01:04:05Z"}));
  // A string number prints as JSON text with its quotes, and a non-string state leaves the word
  // empty.
  EXPECT_EQ(rollout_progress_line(parse(R"({"number":"12","state":5})")), "RO-\"12\" ");
}

TEST(RolloutViews, Releases) {
  EXPECT_EQ(table_text(releases_table(), parse(R"({"items":[{"agent_kind":"alloy","revision":42,
                "rollout_id":7,"set_at":"2030-01-02T03:04:05+00:00"}]})")),
            "AGENT KIND  REVISION  ROLLOUT  SET\nalloy       42        7        2030-01-02T03:04:05Z\n");
  // An items member that is no array gives the header line only.
  EXPECT_EQ(table_text(releases_table(), parse(R"({"items":{}})")), "AGENT KIND  REVISION  ROLLOUT  SET\n");
}

// Polls until an end state, printing a progress line only when it changes,
// with one pause of the poll interval between replies, made a second long
// after a reply that showed no progress.
TEST(RolloutWait, PollsUntilTheRolloutEnds) {
  test::FakeServer server;
  auto http = build_http_client(server.url(), "qmt_t", std::nullopt).value();
  auto api = std::make_shared<test::PauseRecorder>(*http);
  const std::string stage = R"("current_stage":0,"stages":[{"name":"s","agents_total":4,)";
  // Eight replies: a repeated line, a wrongly cased "Completed" and a reply without state all keep
  // the loop going; only halted ends it.
  const std::string replies[] = {
      R"({"number":12,"state":"queued"})",
      R"({"number":12,"state":"queued"})",
      R"({"number":12,"state":"running",)" + stage + R"("agents_applied":1}]})",
      R"({"number":12,"state":"running",)" + stage + R"("agents_applied":1}]})",
      R"({"number":12,"state":"running",)" + stage + R"("agents_applied":3}]})",
      R"({"number":12,"state":"Completed"})",
      R"({"number":12})",
      R"({"number":12,"state":"halted"})",
  };
  for (const std::string& reply : replies)
    server.enqueue("GET", "/api/v1/rollouts/12", FakeReply::json(200, parse(reply)));

  CommandContext ctx;
  ctx.api = api;
  ctx.poll_interval = std::chrono::milliseconds(5);
  auto out = std::make_unique<MemoryWriter>();
  auto err = std::make_unique<MemoryWriter>();
  const MemoryWriter* out_text = out.get();
  const MemoryWriter* err_text = err.get();
  ctx.stdout = std::move(out);
  ctx.stderr = std::move(err);
  auto outcome = run_rollout_command(ctx, RolloutCmd{RolloutCmd::Wait{"12"}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().chain();
  // The wait ended on halted, so the outcome is 3.
  EXPECT_EQ(*outcome, 3);
  // Seven pauses for eight replies: 5 ms after each changed line, 1000 ms after each of the two
  // repeats, and none after the final reply.
  EXPECT_EQ(api->pauses_ms, (std::vector<long>{5, 1000, 5, 1000, 5, 5, 5}));
  // Six distinct lines, with the repeats printing nothing; the stage's missing state shows as "-".
  EXPECT_EQ(err_text->text(),
            "RO-12 queued\nRO-12 running: stage s - 1/4\nRO-12 running: stage s - 3/4\n"
            "RO-12 Completed\nRO-12 \nRO-12 halted\n");
  // stdout holds the detail view of the last reply only, its missing agent kind read as "-".
  EXPECT_TRUE(out_text->text().starts_with("rollout:     RO-12 -\nstate:       halted\n"));
  // One request per enqueued reply: the wait stopped exactly at the halted one.
  EXPECT_EQ(server.requests().size(), 8u);
}

}  // namespace
}  // namespace qm
