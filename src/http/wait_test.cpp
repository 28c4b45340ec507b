/*
 * Tests for the waiting helpers, run against a fake server whose replies are queued per method and
 * path. The fixture wraps the real HTTP transport in a recorder that keeps every pause it is asked
 * for in `pauses_ms`, and whose `send_time` is how long each request seems to take on the
 * transport's clock. Both output streams are collected into strings through the sink, so each test
 * checks exactly what reached standard output and standard error.
 */
#include "http/wait.h"

#include <gtest/gtest.h>

#include "base/usage_error.h"
#include "e2e/server/fake_server.h"
#include "http/api.h"
#include "http/test_transport.h"

namespace qm {
namespace {

using test::FakeReply;
using test::FakeServer;

class Wait : public ::testing::Test {
 protected:
  FakeServer server;
  std::shared_ptr<HttpTransport> http = *build_http_client(server.url(), "qmt_t", std::nullopt);
  test::PauseRecorder api{*http};
  std::string out, err;
  // Two seconds of poll interval, text mode, and sinks that append to `out` and `err` and never
  // fail.
  WaitContext ctx{api, std::chrono::milliseconds(2000), false,
                  OutputSink{[this](std::string_view t) { out += t; return Status(); },
                             [this](std::string_view t) { err += t; return Status(); }}};
};

// The first reply repeats the starting answer, so its line appears once, and six lines come from
// seven polls. A missing kind shows as "operation", a missing state as an empty word, and a
// missing progress drops the percentage. 0.125 shows as 12%, and 3 shows as 300%. "cancelled" and
// "queued" do not end the loop; only "failed" does. The failed object is returned as a success.
TEST_F(Wait, FollowsAnOperationToItsEnd) {
  const Json replies[] = {
      {{"id", "x y"}, {"state", "running"}, {"progress", 0.25}, {"kind", "K"}},
      {{"id", "x y"}, {"state", "running"}, {"progress", 0.5}, {"kind", "K"}},
      {{"id", "x y"}, {"state", "running"}, {"progress", 0.125}},
      {{"id", "x y"}, {"progress", 1}},
      {{"id", "x y"}, {"state", "cancelled"}, {"progress", 3}},
      {{"id", "x y"}, {"state", "queued"}},
      {{"id", "x y"}, {"state", "failed"}, {"error", "e"}},
  };
  for (const Json& r : replies) server.enqueue("GET", "/api/v1/operations/x%20y", FakeReply::json(200, r));
  auto last = wait_operation(ctx, Json{{"id", "x y"}, {"state", "running"}, {"progress", 0.25}, {"kind", "K"}});
  ASSERT_TRUE(last.ok()) << last.error().chain();
  EXPECT_EQ((*last)["state"], "failed");
  EXPECT_EQ(err,
            "K running: 25%\n"
            "K running: 50%\n"
            "operation running: 12%\n"
            "operation : 100%\n"
            "operation cancelled: 300%\n"
            "operation queued\n");
  EXPECT_EQ(server.requests().size(), 7u);
  // One pause of the full interval comes before each of the seven polls; two seconds is already
  // above the pacer's floor.
  EXPECT_EQ(api.pauses_ms, std::vector<long>(7, 2000));
  EXPECT_EQ(out, "");
}

TEST_F(Wait, FinishedAnswersFailuresAndMissingIds) {
  // An answer that has already succeeded is returned without a request and without a progress
  // line.
  auto done = wait_operation(ctx, Json{{"id", "a"}, {"state", "succeeded"}});
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(err, "");

  auto no_id = wait_operation(ctx, Json{{"id", 5}, {"state", "running"}});
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().chain(), R"(no operation id in {"id":5,"state":"running"})");

  // The starting answer's line is printed before the first poll. A 404 during polling comes back
  // as an ApiError carrying that status.
  server.enqueue("GET", "/api/v1/operations/gone", FakeReply::json(404, {{"title", "Not Found"}}));
  auto gone = wait_operation(ctx, Json{{"id", "gone"}, {"state", "running"}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().find<ApiError>()->status, 404);
  EXPECT_EQ(err, "operation running\n");
}

// The pacer's floor counts from when the previous poll was sent; an answer
// that showed progress may be followed at once.
TEST_F(Wait, PollsWithoutProgressAreASecondApart) {
  for (int i = 0; i < 2; ++i) server.enqueue("GET", "/x", FakeReply::json(200, Json::object()));
  PollPacer pacer(api);
  // Nothing has been sent yet, so there is no floor to keep. A zero wait leaves no entry in
  // `pauses_ms`.
  ASSERT_TRUE(pacer.pause(false, std::chrono::milliseconds(0)));  // nothing sent yet
  api.send_time = std::chrono::milliseconds(300);
  pacer.sent();
  ASSERT_TRUE(api_get_json(api, "/x").ok());
  // The request took 300 ms, so reaching a second after the send needs 700 ms instead of the
  // loop's own 200. After a poll that progressed, the plain 200 is kept.
  pacer.pause(false, std::chrono::milliseconds(200));
  pacer.pause(true, std::chrono::milliseconds(200));
  pacer.sent();
  api.send_time = std::chrono::milliseconds(1500);
  ASSERT_TRUE(api_get_json(api, "/x").ok());
  // This request took 1500 ms, already past the floor, so a zero wait records nothing. The 2000 ms
  // pause is over the floor and stays as it is.
  pacer.pause(false, std::chrono::milliseconds(0));
  pacer.pause(false, std::chrono::milliseconds(2000));
  EXPECT_EQ(api.pauses_ms, (std::vector<long>{700, 200, 2000}));

  // An operation that answers the same at once is asked once a second.
  api.pauses_ms.clear();
  api.send_time = std::chrono::milliseconds(0);
  ctx.poll_interval = std::chrono::milliseconds(100);
  server.enqueue("GET", "/api/v1/operations/o", FakeReply::json(200, {{"id", "o"}, {"state", "running"}}));
  server.enqueue("GET", "/api/v1/operations/o", FakeReply::json(200, {{"id", "o"}, {"state", "succeeded"}}));
  // The 100 ms interval is used before the first poll. The first reply is unchanged from the
  // start, so the next poll waits the full second, since requests take no time here.
  ASSERT_TRUE(wait_operation(ctx, Json{{"id", "o"}, {"state", "running"}}).ok());
  EXPECT_EQ(api.pauses_ms, (std::vector<long>{100, 1000}));
}

TEST_F(Wait, PrintAnswerId) {
  ASSERT_TRUE(print_answer_id(ctx, Json{{"id", "op-1"}, {"state", "queued"}}).ok());
  ctx.json = true;
  ASSERT_TRUE(print_answer_id(ctx, Json{{"id", "op-1"}}).ok());
  // Text mode writes the id and a line feed. JSON mode writes the answer pretty-printed with
  // two-blank indents.
  EXPECT_EQ(out, "op-1\n{\n  \"id\": \"op-1\"\n}\n");
  // Never an empty line in place of an id, nor in JSON mode an answer
  // that names nothing to follow: the same error in both modes.
  for (bool json_mode : {false, true}) {
    ctx.json = json_mode;
    for (const Json& answer : {Json{{"state", "queued"}}, Json{{"id", 5}}, Json(), Json::array()}) {
      auto no_id = print_answer_id(ctx, answer);
      ASSERT_FALSE(no_id.ok());
      EXPECT_EQ(no_id.error().chain(), "no id in " + json::dump(answer));
    }
  }
  // None of the refused answers wrote anything.
  EXPECT_EQ(out, "op-1\n{\n  \"id\": \"op-1\"\n}\n");
  ctx.output.out = [](std::string_view) -> Status { return Error("broken pipe"); };
  // A failing sink's error is returned.
  EXPECT_FALSE(print_answer_id(ctx, Json{{"id", "op-1"}}).ok());
}

TEST_F(Wait, ResolveHostAgent) {
  // Both hosts' agents are matched by `kind`. The expected agent is always the one with id 2.
  Json two = {{"agents", {{{"kind", "telegraf"}, {"id", 1}}, {{"kind", "vector"}, {"id", 2}}}}};
  struct Case {
    Json host;
    std::optional<std::string> kind;
    std::string error;  // empty: the agent with id 2
    bool usage = false;
  };
  const Case cases[] = {
      {two, std::nullopt, "host web 1 has several agents; give --kind", true},
      {two, "vector", ""},
      {two, "alloy", "host web 1 has no alloy agent"},
      {{{"agents", {{{"kind", "vector"}, {"id", 2}}, {{"kind", "vector"}}}}}, "vector",
       "host web 1 has several vector agents"},
      {{{"agents", {{{"kind", "vector"}, {"id", 2}}}}}, std::nullopt, ""},
      {Json::object(), std::nullopt, "host web 1 has no agents"},
      {{{"agents", Json::array()}}, std::nullopt, "host web 1 has no agents"},
      // A record of another kind has no agents either.
      {Json(), std::nullopt, "host web 1 has no agents"},
      {Json::array(), "vector", "host web 1 has no vector agent"},
      {Json("ok"), std::nullopt, "host web 1 has no agents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.dump());
    // The host name is percent-encoded in the path, so the blank becomes %20.
    server.enqueue("GET", "/api/v1/hosts/web%201", FakeReply::json(200, c.host));
    auto agent = resolve_host_agent(ctx, "web 1", c.kind);
    if (c.error.empty()) {
      ASSERT_TRUE(agent.ok()) << agent.error().chain();
      EXPECT_EQ((*agent)["id"], 2);
    } else {
      ASSERT_FALSE(agent.ok());
      EXPECT_EQ(agent.error().chain(), c.error);
      EXPECT_EQ(agent.error().has<UsageError>(), c.usage);
    }
  }
  // A host text that would name another resource is refused before any request.
  size_t sent = server.requests().size();
  for (const char* bad : {"", ".", ".."}) {
    auto refused = resolve_host_agent(ctx, bad, std::nullopt);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_TRUE(refused.error().has<UsageError>()) << bad;
  }
  EXPECT_EQ(server.requests().size(), sent);
  // A host the server does not know is reported as the ApiError with status 404, not as a host
  // without agents.
  auto unknown = resolve_host_agent(ctx, "nope", std::nullopt);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().find<ApiError>()->status, 404);
}

}  // namespace
}  // namespace qm
