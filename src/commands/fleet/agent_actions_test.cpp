/*
 * Tests the agent action subcommands from argument parsing to the server. parse_agent turns a
 * command line into an AgentCmd the way the real `agent` group does; the tap body, tap_step and
 * diagnostics_bundle_name are checked as pure functions over tables of cases. TapHandler runs a
 * whole tap through run_agent_command against a fake server, so each test enqueues the replies in
 * the order the handler makes its requests, and then reads back the printed lines, the recorded
 * pauses and the request targets.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/usage_error.h"
#include "commands/fleet/agent.h"
#include "e2e/server/fake_server.h"
#include "http/test_transport.h"

namespace qm {
namespace {

using test::FakeReply;

// Splits the line on whitespace, so no argument here can hold a space; a failure from either the
// parse or from_matches comes back as the error.
Result<AgentCmd> parse_agent(const std::string& line) {
  args::Command root("quillctl");
  root.subcommand_required();
  AgentCmd::define(root.group("agent", "One agent instance"));
  std::vector<std::string> argv{"quillctl", "agent"};
  std::istringstream words(line);
  for (std::string w; words >> w;) argv.push_back(w);
  args::Matches m = TRY(root.parse(argv));
  return AgentCmd::from_matches(m.subcommand()->matches);
}

TEST(AgentActions, TapArguments) {
  // The expected text lists the keys alphabetically rather than in tap_request_body's order, so
  // this comparison relies on the dump ordering object keys.
  AgentCmd::Tap defaults = std::get<AgentCmd::Tap>(parse_agent("tap web-1").value().command);
  EXPECT_EQ(json::dump(tap_request_body(defaults)),
            R"({"inputs":[],"interval_ms":500,"limit":5,"max_events":null,"outputs":[],"seconds":10})");
  // A repeated --of keeps command-line order (a, then b), --seconds 0 is accepted, and 100 and
  // 10000 are accepted as the upper bounds of --limit and --interval-ms.
  AgentCmd::Tap full = std::get<AgentCmd::Tap>(
      parse_agent("tap web-1 --of a --into c --of b --limit 100 --interval-ms 10000 --seconds 0 --max-events 50")
          .value()
          .command);
  EXPECT_EQ(json::dump(tap_request_body(full)),
            R"({"inputs":["c"],"interval_ms":10000,"limit":100,"max_events":50,"outputs":["a","b"],"seconds":0})");

  // Just past each accepted bound is refused (limit 0 and 101, interval 99 and 10001), as are a
  // repeated --limit, a negative count, a quarantine without its reason, an action without its
  // name, --kind on diagnostics, a download without ACTION and diagnostics without a subcommand.
  for (const char* refused : {"tap web-1 --limit 0", "tap web-1 --limit 101", "tap web-1 --interval-ms 99",
                              "tap web-1 --interval-ms 10001", "tap web-1 --limit 5 --limit 6",
                              "tap web-1 --max-events -1", "quarantine web-1", "action web-1",
                              "diagnostics list web-1 --kind vector", "diagnostics download web-1", "diagnostics"})
    EXPECT_FALSE(parse_agent(refused).ok()) << refused;
}

TEST(AgentActions, PositionalListsAndDiagnostics) {
  // The trailing KEY=VALUE words are only collected here, in order; their form is checked after
  // resolution, not by the parser.
  auto approve = std::get<AgentCmd::Approve>(parse_agent("approve web-1 a=1 b=2").value().command);
  EXPECT_EQ(approve.labels, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(std::get<AgentCmd::Approve>(parse_agent("approve web-1").value().command).labels.empty());
  auto action = std::get<AgentCmd::Action>(parse_agent("action web-1 upgrade").value().command);
  EXPECT_EQ(action.action, "upgrade");
  EXPECT_TRUE(action.data.empty());
  // The download sits two variants deep: the Diagnostics alternative holds a DiagnosticsCmd whose
  // own variant holds the Download.
  auto download = std::get<AgentCmd::Diagnostics>(parse_agent("diagnostics download ea-1 A1 --out b.zip").value().command);
  auto d = std::get<DiagnosticsCmd::Download>(download.command.command);
  EXPECT_EQ(d.host, "ea-1");
  EXPECT_EQ(d.action, "A1");
  EXPECT_EQ(d.out, std::filesystem::path("b.zip"));
}

// One poll reply in, what is printed and what follows out.
TEST(AgentActions, TapStep) {
  // The second element is an empty object: its missing `event` still yields a line, "null", so
  // every element of `events` prints one line.
  Json two = Json::array({{{"event", {{"component", "c"}, {"event", {{"message", "m"}}}}}}, Json::object()});
  struct Case {
    Json reply;
    bool json_mode;
    std::vector<std::string> lines;
    int64_t cursor;
    TapNext next;
    std::string error;
  } cases[] = {
      {{{"state", "running"}, {"events", two}, {"next", 7}},
       false,
       {R"({"message":"m"})", "null"},
       7,
       TapNext::Wait,
       ""},
      {{{"state", "queued"}, {"events", two}, {"next", -1}},
       true,
       {R"({"component":"c","event":{"message":"m"}})", "null"},
       -1,
       TapNext::Wait,
       ""},
      // The cursor moves only for an integer within i64.
      {{{"state", "running"}, {"next", 1.5}}, false, {}, 3, TapNext::Wait, ""},
      {{{"state", "running"}, {"next", "9"}}, false, {}, 3, TapNext::Wait, ""},
      {{{"state", "running"}, {"next", 9223372036854775808u}}, false, {}, 3, TapNext::Wait, ""},
      {{{"state", "done"}, {"events", {{{"event", {{"event", "text"}}}}}}, {"next", 4}},
       false,
       {R"("text")"},
       4,
       TapNext::PollNow,
       ""},
      // Events that leave the cursor in place would be served again and again.
      {{{"state", "done"}, {"events", {{{"event", {{"event", 1}}}}}}}, false, {"1"}, 3, TapNext::End, ""},
      {{{"state", "done"}, {"events", {{{"event", {{"event", 1}}}}}}, {"next", 3}}, false, {"1"}, 3, TapNext::End, ""},
      {{{"state", "done"}, {"events", Json::array()}, {"next", 8}}, false, {}, 8, TapNext::End, ""},
      {{{"state", "done"}, {"events", "x"}}, false, {}, 3, TapNext::End, ""},
      {{{"state", "failed"}, {"error", "agent offline"}, {"events", {{{"event", {{"event", 2}}}}}}},
       false,
       {"2"},
       3,
       TapNext::Fail,
       "tap failed: agent offline"},
      {{{"state", "Done"}}, false, {}, 3, TapNext::Fail, "tap Done: the tap did not run"},
      {{{"state", 5}, {"error", "x"}}, false, {}, 3, TapNext::Fail, "tap ?: x"},
      {Json("not an object"), false, {}, 3, TapNext::Fail, "tap ?: the tap did not run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump() + (c.json_mode ? " json" : ""));
    // Every case starts from cursor 3, so a reply whose `next` is absent or not an i64 integer
    // expects 3 back; "Done" fails because states are matched case for case, and a non-string
    // state is named "?".
    TapStep step = tap_step(c.reply, c.json_mode, 3);
    EXPECT_EQ(step.lines, c.lines);
    EXPECT_EQ(step.cursor, c.cursor);
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.error, c.error);
  }
}

TEST(AgentActions, BundleName) {
  // Both "/" and "\\" cut the name, each non-ASCII byte becomes its own "_" (the two bytes of the
  // umlaut give "__"), and "..." is neither "." nor "..", so only its leading dot is replaced.
  const std::pair<Json, std::string> cases[] = {
      {"diag-2024.zip", "diag-2024.zip"},
      {"../../etc/cron.d/x y.zip", "x_y.zip"},
      {"C:\\tmp\\b\xc3\xa4" "d;$(rm).zip", "b__d___rm_.zip"},
      {".bashrc", "_bashrc"},
      {"dir/..", "elastic-agent-diagnostics.zip"},
      {"dir/.", "elastic-agent-diagnostics.zip"},
      {"dir/", "elastic-agent-diagnostics.zip"},
      {"...", "_.."},
      {Json(nullptr), "elastic-agent-diagnostics.zip"},
      {42, "elastic-agent-diagnostics.zip"},
  };
  for (const auto& [file_name, name] : cases) EXPECT_EQ(diagnostics_bundle_name(file_name), name) << file_name.dump();
  // A 5000-byte name comes back cut to kSafeComponentMax.
  EXPECT_EQ(diagnostics_bundle_name(std::string(5000, 'a')).size(), kSafeComponentMax);
}

// The tap against a server: the cursors, the one pause, the lines.
class TapHandler : public ::testing::Test {
 protected:
  test::FakeServer server;

  // The PauseRecorder wraps the real client and keeps each pause the pacer asks for in pauses_ms;
  // only the host is set, so the agent is picked without --kind and the tap runs with its
  // defaults.
  Result<int> tap(std::string& out) {
    auto http = build_http_client(server.url(), "qmt_test", std::nullopt).value();
    auto recorder = std::make_shared<test::PauseRecorder>(*http);
    CommandContext ctx;
    ctx.api = recorder;
    auto writer = std::make_unique<MemoryWriter>();
    MemoryWriter* text = writer.get();
    ctx.stdout = std::move(writer);
    AgentCmd::Tap a;
    a.agent.host = "web-1";
    Result<int> code = run_agent_command(ctx, AgentCmd{a});
    out = text->text();
    pauses = recorder->pauses_ms;
    return code;
  }
  std::vector<long> pauses;
};

TEST_F(TapHandler, PollsWithTheCursorAndPausesWhileRunning) {
  // Resolution reads the host record, whose one agent gives the id a1 and so the path
  // /api/v1/agents/a1.
  server.enqueue("GET", "/api/v1/hosts/web-1", FakeReply::json(200, {{"agents", {{{"kind", "vector"}, {"id", "a1"}}}}}));
  // The tap id "t 1" is sent as one encoded segment, "t%201", in each poll path.
  server.enqueue("POST", "/api/v1/agents/a1/taps", FakeReply::json(200, {{"id", "t 1"}}));
  const std::string poll = "/api/v1/agents/a1/taps/t%201";
  Json event = {{"event", {{"event", {{"n", 1}}}}}};
  // Running gives the one-second wait; the done reply that moves the cursor from 7 to 8 polls
  // again at once, and the done reply with no events ends the tap.
  server.enqueue("GET", poll, FakeReply::json(200, {{"state", "running"}, {"events", {event, event}}, {"next", 7}}));
  server.enqueue("GET", poll, FakeReply::json(200, {{"state", "done"}, {"events", {event}}, {"next", 8}}));
  server.enqueue("GET", poll, FakeReply::json(200, {{"state", "done"}, {"events", Json::array()}}));
  std::string out;
  ASSERT_EQ(tap(out).value(), 0);
  EXPECT_EQ(out, "{\"n\":1}\n{\"n\":1}\n{\"n\":1}\n");
  // Only the running reply leaves a pause of 1000 ms; the immediate poll after the first done
  // reply records none.
  EXPECT_EQ(pauses, std::vector<long>{1000});
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.method + " " + r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/v1/hosts/web-1", "POST /api/v1/agents/a1/taps",
                                               "GET " + poll + "?after=0", "GET " + poll + "?after=7",
                                               "GET " + poll + "?after=8"}));
}

TEST_F(TapHandler, AStartedTapWithoutAnIdIsNeverPolled) {
  server.enqueue("GET", "/api/v1/hosts/web-1", FakeReply::json(200, {{"agents", {{{"kind", "vector"}, {"id", "a1"}}}}}));
  // The id ".." is refused as a path segment, so the tap ends with a plain error, not a usage
  // error, after only the host fetch and the start request.
  server.enqueue("POST", "/api/v1/agents/a1/taps", FakeReply::json(200, {{"id", ".."}}));
  std::string out;
  Result<int> code = tap(out);
  ASSERT_FALSE(code.ok());
  EXPECT_FALSE(code.error().has<UsageError>());
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace qm
