// The handlers against the fake API server: what is sent, and what reaches
// standard output in each mode.
#include <gtest/gtest.h>

#include "base/usage_error.h"
#include "commands/fleet.h"
#include "e2e/server/fake_server.h"
#include "http/api_error.h"
#include "http/transport.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeRequest;

// The outcome of one handler call and everything it wrote to standard output.
struct Ran {
  cli::HandlerOutcome outcome;
  std::string out;
};

class FleetHandler : public ::testing::Test {
 protected:
  test::FakeServer server;

  // Runs one handler against the fake server with output captured in memory; `json` picks the
  // output mode.
  template <class Handler>
  Ran run(bool json, Handler handler) {
    CommandContext ctx;
    ctx.api = build_http_client(server.url(), "qmt_test", std::nullopt).value();
    auto out = std::make_unique<MemoryWriter>();
    // The raw pointer is kept before ownership moves into ctx, so the text can be read after the
    // handler, before ctx is destroyed at the end of run.
    MemoryWriter* text = out.get();
    ctx.stdout = std::move(out);
    ctx.json = json;
    cli::HandlerOutcome outcome = handler(ctx);
    return {std::move(outcome), text->text()};
  }
  Ran agents(AgentsArgs a, bool json = false) {
    return run(json, [&](CommandContext& ctx) { return run_agents_command(ctx, std::move(a)); });
  }
  // Wraps a subcommand in AgentsArgs so subcommands and the plain listing go through the same
  // path.
  Ran agents(AgentsCmd command, bool json = false) {
    AgentsArgs a;
    a.command = std::move(command);
    return agents(std::move(a), json);
  }
  // Each request as "METHOD target", in the order the server received them.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const FakeRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(FleetHandler, ListingJoinsEveryPage) {
  // Two replies are queued for the same path: the first names a cursor, the second ends the walk
  // with a null cursor.
  server.enqueue("GET", "/api/v1/agents",
                 FakeReply::json(200, {{"items", {{{"host_name", "a"}, {"kind", "vector"}}}},
                                       {"next_cursor", "c 2/+"}}));
  server.enqueue("GET", "/api/v1/agents",
                 FakeReply::json(200, {{"items", {{{"host_name", "b"}, {"quarantined", true}}}},
                                       {"next_cursor", nullptr},
                                       {"extra", 1}}));
  AgentsArgs a;
  a.filter.kind = {AgentKind::Vector, AgentKind::Logstash};
  a.filter.health = "degraded";
  a.sort = "-last_seen_at";
  Ran r = agents(a);
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error().chain();
  EXPECT_EQ(*r.outcome, 0);
  // The second request repeats the filters and limit=1000 and adds the cursor, percent-encoded: "c
  // 2/+" becomes "c%202%2F%2B".
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v1/agents?kind=vector%2Clogstash&health=degraded&sort=-last_seen_at&limit=1000",
                           "GET /api/v1/agents?kind=vector%2Clogstash&health=degraded&sort=-last_seen_at&limit=1000"
                           "&cursor=c%202%2F%2B"}));
  // The rows of both pages form one table, with columns sized over all of them.
  EXPECT_EQ(r.out,
            "HOST  KIND    VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "a     vector  -        -       -     -        -        -\n"
            "b     -       -        -       -     -        -        quarantined\n");
}

TEST_F(FleetHandler, ListingJsonIsTheJoinedReply) {
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", nlohmann::json::array()}}));
  Ran r = agents(AgentsArgs{}, true);
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/agents?limit=1000"});
  // The printed object has items and a null next_cursor even though the page reply had no
  // next_cursor.
  EXPECT_EQ(r.out, "{\n  \"items\": [],\n  \"next_cursor\": null\n}\n");
}

TEST_F(FleetHandler, BadSelectorSendsNothing) {
  AgentsArgs a;
  a.filter.selector = "env in (prod";
  Ran r = agents(a);
  ASSERT_FALSE(r.outcome.ok());
  EXPECT_TRUE(r.outcome.error().has<UsageError>());
  EXPECT_TRUE(r.outcome.error().message().starts_with("invalid selector: ")) << r.outcome.error().chain();
  AgentsCmd::Pipelines p;
  p.measure = "errors";
  p.selector = "=";
  // The pipelines subcommand refuses a malformed selector the same way.
  EXPECT_TRUE(agents(AgentsCmd{p}).outcome.error().has<UsageError>());
  // Neither bad selector produced a request.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(r.out, "");
}

TEST_F(FleetHandler, FailedPagePrintsNothing) {
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", {{{"host_name", "a"}}}}, {"next_cursor", "x"}}));
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(422, {{"title", "Bad"}, {"detail", "no such sort"}}));
  Ran r = agents(AgentsArgs{}, true);
  ASSERT_FALSE(r.outcome.ok());
  ASSERT_NE(r.outcome.error().find<ApiError>(), nullptr);
  EXPECT_EQ(r.outcome.error().find<ApiError>()->status, 422);
  // The first page arrived, yet nothing was printed: output waits for the last page, so a failed
  // page leaves standard output empty.
  EXPECT_EQ(r.out, "");
}

TEST_F(FleetHandler, SummaryAndPipelines) {
  server.enqueue("GET", "/api/v1/agents/summary",
                 FakeReply::json(200, {{"groups", {{{"key", {{"health", "ok"}, {"sync", "in_sync"}}}, {"count", 2}}}},
                                       {"total", 2}}));
  AgentsCmd::Summary s;
  s.by = {"health", "sync"};
  s.selector = "env=prod";
  s.kind = AgentKind::Alloy;
  Ran summary = agents(AgentsCmd{s});
  ASSERT_TRUE(summary.outcome.ok());
  EXPECT_EQ(summary.out, "HEALTH  SYNC     AGENTS\nok      in_sync  2\ntotal: 2\n");

  nlohmann::json ranking = {{"items", {{{"agent", {{"host_name", "h"}, {"kind", "vector"}, {"health", "ok"}}},
                                        {"value", 0.5},
                                        {"component_id", "sink"}}}},
                            {"history_status", "complete"},
                            {"total", 1}};
  server.enqueue("GET", "/api/v1/agents/pipelines", FakeReply::json(200, ranking));
  server.enqueue("GET", "/api/v1/agents/pipelines", FakeReply::json(200, ranking));
  AgentsCmd::Pipelines p;
  p.measure = "errors";
  Ran table = agents(AgentsCmd{p});
  ASSERT_TRUE(table.outcome.ok());
  EXPECT_EQ(table.out, "HOST  KIND    HEALTH  VALUE  COMPONENT\nh     vector  ok      0.5    sink\nhistory: complete, agents: 1\n");
  Ran json = agents(AgentsCmd{p}, true);
  // In JSON mode the reply is printed as received, pretty-formatted.
  EXPECT_EQ(json.out, json::dump_pretty(ranking) + "\n");  // no history line

  // With no minutes or limit given, the pipelines query carries minutes=60 and limit=20.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v1/agents/summary?group_by=health%2Csync&selector=env%3Dprod&kind=alloy",
                           "GET /api/v1/agents/pipelines?measure=errors&minutes=60&limit=20",
                           "GET /api/v1/agents/pipelines?measure=errors&minutes=60&limit=20"}));
}

TEST_F(FleetHandler, Placements) {
  nlohmann::json reply = {{"items", {{{"name", "edge"}, {"groups", nlohmann::json::array()}}}}};
  server.enqueue("GET", "/api/v1/placements", FakeReply::json(200, reply));
  server.enqueue("GET", "/api/v1/placements", FakeReply::json(200, reply));
  Ran table = run(false, [](CommandContext& ctx) { return run_placements_command(ctx); });
  ASSERT_TRUE(table.outcome.ok());
  // A placement with no groups gives no table row, only the header.
  EXPECT_EQ(table.out, "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n");
  Ran json = run(true, [](CommandContext& ctx) { return run_placements_command(ctx); });
  EXPECT_EQ(json.out, json::dump_pretty(reply) + "\n");  // placements without groups kept
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/placements", "GET /api/v1/placements"}));
}

}  // namespace
}  // namespace qm
