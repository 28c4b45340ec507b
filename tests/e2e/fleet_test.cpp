// The fleet listing through the built binary against the fake API server.
#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

using test::FakeReply;

// Needs nothing beyond the shared API fixture.
class Fleet : public test::ApiCommandTest {};

TEST_F(Fleet, AgentsFollowsCursorsAndPrintsTheTable) {
  // The first page's next_cursor p2 leads to a second request with cursor=p2 after limit=1000. The
  // second page has no cursor, so paging stops there.
  server.enqueue("GET", "/api/v1/agents",
                 FakeReply::json(200, {{"items", {{{"host_name", "web-1"},
                                                   {"kind", "vector"},
                                                   {"version", "0.39.0"},
                                                   {"health", "degraded"},
                                                   {"sync", "out_of_sync"},
                                                   {"sync_reason", "reload_failed"},
                                                   {"desired", {{"revision", 12}}},
                                                   {"applied", {{"revision", "11"}}},
                                                   {"pending_approval", true}}}},
                                       {"next_cursor", "p2"}}));
  server.enqueue("GET", "/api/v1/agents",
                 FakeReply::json(200, {{"items", {{{"host_name", "db-7"}, {"kind", "logstash"}}}}}));
  auto r = run({"agents", "--kind", "vector,logstash", "--health", "degraded", "--sort", "-last_seen_at"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The comma in --kind is encoded as %2C, and the filters keep the order they were given in.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/api/v1/agents?kind=vector%2Clogstash&health=degraded&sort=-last_seen_at&limit=1000",
                           "/api/v1/agents?kind=vector%2Clogstash&health=degraded&sort=-last_seen_at&limit=1000&cursor=p2"}));
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer qmt_e2e");
  // Desired revision 12 is a number and shows as r12. Applied revision "11" is a string and shows
  // as "-". sync_reason appears in parentheses after sync, and pending_approval becomes the
  // pending-approval flag.
  EXPECT_EQ(r.out,
            "HOST   KIND      VERSION  HEALTH    SYNC                         DESIRED  APPLIED  FLAGS\n"
            "web-1  vector    0.39.0   degraded  out_of_sync (reload_failed)  r12      -        pending-approval\n"
            "db-7   logstash  -        -         -                            -        -        -\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Fleet, AgentsJsonIsTheJoinedReply) {
  // The items of both pages are joined into one array. next_cursor comes out null, and total is
  // taken from the last page.
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", {{{"id", 1}}}}, {"next_cursor", "x"}}));
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", {{{"id", 2}}}}, {"total", 2}}));
  // --version after the command is the filter, not the program's version.
  auto r = run({"-o", "json", "agents", "--version", "1.*"});
  ASSERT_EQ(r.code, 0) << r.err;
  // "1.*" goes into the query unencoded.
  EXPECT_EQ(targets()[0], "/api/v1/agents?version=1.*&limit=1000");
  EXPECT_EQ(r.out,
            "{\n  \"items\": [\n    {\n      \"id\": 1\n    },\n    {\n      \"id\": 2\n    }\n  ],\n"
            "  \"next_cursor\": null,\n  \"total\": 2\n}\n");
}

TEST_F(Fleet, AgentsPagingEndsOnAnEmptyPageOrARepeatedCursor) {
  // The cursor "c 1" is sent as c%201. The empty second page with a null cursor ends paging
  // normally.
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", {{{"host_name", "web-1"}}}}, {"next_cursor", "c 1"}}));
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", nlohmann::json::array()}, {"next_cursor", nullptr}}));
  auto done = run({"agents"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(targets().back(), "/api/v1/agents?limit=1000&cursor=c%201");
  EXPECT_EQ(done.out,
            "HOST   KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "web-1  -     -        -       -     -        -        -\n");

  server.clear_requests();
  // Every request gets the same cursor back, so the second request, which sent "same", receives
  // "same" again. That stops the run with exit 1 after two requests, with no output even in JSON
  // mode.
  server.route("GET", "/api/v1/agents", [](const test::FakeRequest&) {
    return FakeReply::json(200, {{"items", {{{"host_name", "web-1"}}}}, {"next_cursor", "same"}});
  });
  auto loop = run({"-o", "json", "agents"});
  EXPECT_EQ(loop.code, 1);
  EXPECT_EQ(loop.out, "");
  EXPECT_EQ(loop.err, "error: paging /api/v1/agents: the server handed back the cursor it was given\n");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Fleet, SummaryAndPipelines) {
  server.enqueue("GET", "/api/v1/agents/summary",
                 FakeReply::json(200, {{"groups", {{{"key", {{"health", "ok"}, {"sync", "in_sync"}, {"größe", "1"}}},
                                                    {"count", 5}}}},
                                       {"total", 5}}));
  // Repeated --by values are joined with commas into group_by, and the UTF-8 bytes of größe are
  // percent-encoded. Column headers are the group keys in upper case, so ß becomes SS.
  auto s = run({"agents", "summary", "--by", "health,sync", "--by", "größe"});
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.out, "HEALTH  SYNC     GRÖSSE  AGENTS\nok      in_sync  1       5\ntotal: 5\n");

  server.enqueue("GET", "/api/v1/agents/pipelines",
                 FakeReply::json(200, {{"items", nlohmann::json::array()}, {"history_status", "warming"}, {"total", 0}}));
  // With no items, only the header and the history line are printed. The query carries
  // measure=errors, minutes=60 and limit=20 without being asked.
  auto p = run({"agents", "pipelines"});
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out, "HOST  KIND  HEALTH  VALUE  COMPONENT\nhistory: warming, agents: 0\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/agents/summary?group_by=health%2Csync%2Cgr%C3%B6%C3%9Fe",
                                                 "/api/v1/agents/pipelines?measure=errors&minutes=60&limit=20"}));
}

TEST_F(Fleet, Placements) {
  // The placement gets one row per spread group. PICKED is the number of hosts over count.
  // SHORTFALL is count minus hosts, floored at zero: eu has 1 of 3, giving 2, and us has 2 of 1,
  // giving 0.
  server.enqueue("GET", "/api/v1/placements",
                 FakeReply::json(200, {{"items", {{{"name", "edge"},
                                                   {"owner", "ops"},
                                                   {"label", "tier"},
                                                   {"groups", {{{"spread_value", "eu"}, {"count", 3}, {"hosts", {"h1"}}},
                                                               {{"spread_value", "us"}, {"count", 1}, {"hosts", {"h2", "h3"}}}}}}}}}));
  auto r = run({"placements"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n"
            "edge       ops    tier   eu      1/3     2          h1\n"
            "edge       ops    tier   us      2/1     0          h2,h3\n");
}

TEST_F(Fleet, RefusalsAndFailures) {
  // Each is a usage error, exit 2, with no output: a filter before the summary subcommand, a
  // capitalised kind, --limit 101 for pipelines, and a selector with an unclosed parenthesis.
  for (auto argv : std::vector<std::vector<std::string>>{{"agents", "--kind", "vector", "summary", "--by", "health"},
                                                         {"agents", "--kind", "Vector"},
                                                         {"agents", "pipelines", "--limit", "101"},
                                                         {"agents", "--selector", "env in (prod"}}) {
    auto r = run(argv);
    EXPECT_EQ(r.code, 2) << argv.back();
    EXPECT_EQ(r.out, "") << argv.back();
  }
  EXPECT_TRUE(server.requests().empty());
  // Checks that the selector error message starts with this prefix.
  EXPECT_EQ(run({"agents", "--selector", "a in (b"}).err.rfind("error: invalid selector: ", 0), 0u);

  // A 422 reply from the server gives exit 3 and no output.
  server.enqueue("GET", "/api/v1/placements", FakeReply::json(422, {{"title", "Unprocessable"}, {"detail", "bad"}}));
  auto failed = run({"placements"});
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failed.out, "");
}

TEST_F(Fleet, HelpAndRegistry) {
  auto help = run({"agents", "--help"});
  ASSERT_EQ(help.code, 0);
  // Help lines wrap, so look for pieces of each text.
  for (const char* text : {"Agent instances", "One or more kinds, comma-separated", "Reasons of out_of_sync",
                           "Order: external_id, host_name", "a leading '-' descends", "<COMMAND>"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  auto registry = run({"commands"});
  ASSERT_EQ(registry.code, 0) << registry.err;
  // Each row begins with a newline so it must start a line, and the padding fixes the column
  // width.
  for (const char* row : {"\nagents            remote-read", "\nagents summary    remote-read",
                          "\nagents pipelines  remote-read", "\nplacements        remote-read"})
    EXPECT_NE(registry.out.find(row), std::string::npos) << row;
}

}  // namespace
}  // namespace qm
