// The handlers against the fake API server: what is sent, and what reaches
// standard output in each mode.
#include <gtest/gtest.h>

#include "base/usage_error.h"
#include "commands/fleet/fleet.h"
#include "e2e/server/fake_server.h"
#include "http/api_error.h"
#include "http/transport.h"

namespace qm {
namespace {

using test::FakeReply;

// What a handler returned, paired with the text it wrote to the captured standard output.
struct Ran {
  cli::HandlerOutcome outcome;
  std::string out;
};

class FleetHandler : public ::testing::Test {
 protected:
  test::FakeServer server;

  // Each run gets a fresh context aimed at the fake server. The MemoryWriter is kept by raw
  // pointer so its text can still be read after ownership moves into ctx.
  template <class Handler>
  Ran run(bool json, Handler handler) {
    CommandContext ctx;
    ctx.api = build_http_client(server.url(), "qmt_test", std::nullopt).value();
    auto out = std::make_unique<MemoryWriter>();
    MemoryWriter* text = out.get();
    ctx.stdout = std::move(out);
    ctx.json = json;
    cli::HandlerOutcome outcome = handler(ctx);
    return {std::move(outcome), text->text()};
  }
  Ran agents(AgentsArgs a, bool json = false) {
    return run(json, [&](CommandContext& ctx) { return run_agents_command(ctx, std::move(a)); });
  }
  // Wraps a subcommand in AgentsArgs with an empty filter and no sort, which is what the parser
  // yields when a subcommand is given.
  Ran agents(AgentsCmd command, bool json = false) {
    AgentsArgs a;
    a.command = std::move(command);
    return agents(std::move(a), json);
  }
};

// Both the listing and pipelines check the selector before anything is sent: an unclosed list and
// a bare "=" are usage errors, and the fake server records no request.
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
  EXPECT_TRUE(agents(AgentsCmd{p}).outcome.error().has<UsageError>());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(r.out, "");
}

// The first page succeeds and carries a next_cursor; the second fails with 422. Nothing from the
// first page is printed even in JSON mode, and the ApiError keeps the status.
TEST_F(FleetHandler, FailedPagePrintsNothing) {
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", {{{"host_name", "a"}}}}, {"next_cursor", "x"}}));
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(422, {{"title", "Bad"}, {"detail", "no such sort"}}));
  Ran r = agents(AgentsArgs{}, true);
  ASSERT_FALSE(r.outcome.ok());
  ASSERT_NE(r.outcome.error().find<ApiError>(), nullptr);
  EXPECT_EQ(r.outcome.error().find<ApiError>()->status, 422);
  EXPECT_EQ(r.out, "");
}

// In JSON mode the reply goes out whole, with no total or history line.
TEST_F(FleetHandler, JsonModePrintsTheReplyAlone) {
  nlohmann::json ranking = {{"items", nlohmann::json::array()}, {"history_status", "complete"}, {"total", 0}};
  server.enqueue("GET", "/api/v1/agents/pipelines", FakeReply::json(200, ranking));
  AgentsCmd::Pipelines p;
  p.measure = "errors";
  EXPECT_EQ(agents(AgentsCmd{p}, true).out, json::dump_pretty(ranking) + "\n");

  nlohmann::json summary = {{"groups", nlohmann::json::array()}};
  server.enqueue("GET", "/api/v1/agents/summary", FakeReply::json(200, summary));
  AgentsCmd::Summary s;
  s.by = {"health"};
  EXPECT_EQ(agents(AgentsCmd{s}, true).out, json::dump_pretty(summary) + "\n");

  // A placement with an empty groups list adds no table row, but JSON mode still prints it.
  nlohmann::json placements = {{"items", {{{"name", "edge"}, {"groups", nlohmann::json::array()}}}}};
  server.enqueue("GET", "/api/v1/placements", FakeReply::json(200, placements));
  Ran r = run(true, [](CommandContext& ctx) { return run_placements_command(ctx); });
  EXPECT_EQ(r.out, json::dump_pretty(placements) + "\n");  // placements without groups kept
}

}  // namespace
}  // namespace qm
