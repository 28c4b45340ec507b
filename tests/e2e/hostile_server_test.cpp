// Servers and proxies that answer with success but not with what was asked,
// and that answer polls at once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

using test::ApiCommandTest;
using test::FakeReply;
using nlohmann::json;

class HostileServer : public ApiCommandTest {};

// A 2xx answer of the wrong shape is never read as an empty object: the
// command names what came, prints nothing, records nothing and sends no
// request that would build on it.
TEST_F(HostileServer, AnswersOfAnotherShapeAreRefused) {
  struct Reply {
    std::string method, path;
    FakeReply reply;
  };
  struct Case {
    std::vector<std::string> argv;
    std::vector<Reply> replies;  // the last one is the garbled answer
    std::string error;           // what the error line starts with
  };
  const FakeReply page = FakeReply::text(200, "<html><body>signed out</body></html>", {{"content-type", "text/html"}});
  const Case cases[] = {
      {{"token", "create", "ci"},
       {{"POST", "/api/v1/tokens", page}},
       "error: unexpected answer from POST /api/v1/tokens: not JSON ("},
      {{"-o", "json", "agents"},
       {{"GET", "/api/v1/agents", FakeReply::text(200, "")}},
       "error: unexpected answer from GET /api/v1/agents?limit=1000: an empty body\n"},
      {{"agents"},
       {{"GET", "/api/v1/agents", FakeReply::json(200, {{"items", {{{"host_name", "a"}}}}, {"next_cursor", "p2"}})},
        {"GET", "/api/v1/agents", FakeReply::json(200, {{"next_cursor", nullptr}})}},
       "error: unexpected answer from GET /api/v1/agents?limit=1000&cursor=p2: a JSON object without an items array\n"},
      {{"changeset", "merge", "5"},
       {{"GET", "/api/v1/change-sets/5", FakeReply::json(200, json::array())}},
       "error: unexpected answer from GET /api/v1/change-sets/5: a JSON array\n"},
      {{"changeset", "merge", "5"},
       {{"GET", "/api/v1/change-sets/5", FakeReply::json(200, {{"number", 5}, {"digest", "d"}})},
        {"POST", "/api/v1/change-sets/5/merge", FakeReply::json(200, "merged")}},
       "error: unexpected answer from POST /api/v1/change-sets/5/merge: a JSON string\n"},
      {{"rollout", "wait", "1"},
       {{"GET", "/api/v1/rollouts/1", page}},
       "error: unexpected answer from GET /api/v1/rollouts/1: not JSON ("},
      {{"suite", "run", "nightly"},
       {{"POST", "/api/v1/suite-runs", FakeReply::json(201, nullptr)}},
       "error: unexpected answer from POST /api/v1/suite-runs: JSON null\n"},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    for (const Reply& r : c.replies) server.enqueue(r.method, r.path, r.reply);
    auto r = run(c.argv);
    std::string line = c.argv.back();
    EXPECT_EQ(r.code, 1) << line << r.err;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(server.requests().size(), c.replies.size()) << line;
  }
}

// Where an answer is only printed, as JSON mode prints it, text that is not
// JSON is still carried as a string.
TEST_F(HostileServer, AnAnswerOnlyPrintedIsCarriedAsText) {
  server.enqueue("GET", "/api/v1/tenant", FakeReply::text(200, "north\n"));
  auto r = run({"-o", "json", "tenant", "show"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\"north\\n\"\n");
  server.enqueue("GET", "/api/v1/tenant", FakeReply::text(200, "north\n"));
  r = run({"tenant", "show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: unexpected answer from GET /api/v1/tenant: not JSON (")) << r.err;
}

// A server that ignores `wait=` and answers every poll at once with the same
// run is asked about once a second, not as fast as it answers.
TEST_F(HostileServer, SuiteRunPollsNoFasterThanOnceASecondWithoutProgress) {
  json running = {{"id", "s1"}, {"state", "running"}, {"counts", {{"cases", 1}}}, {"cases", json::array()}};
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, running));
  server.route("GET", "/api/v1/suite-runs/s1", [running](const test::FakeRequest&) {
    return FakeReply::json(200, running);
  });
  auto r = run({"suite", "run", "nightly", "--timeout", "2500ms"});
  EXPECT_EQ(r.code, 7) << r.err;
  size_t polls = server.requests().size() - 1;
  // The first poll goes at once, the others a second apart: 3 in 2.5 s.
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 4u);
}

// A token with a line break would end the authorization header early and
// send the rest as headers of its own: it is refused, from the environment
// and from the configuration alike, and nothing is sent.
TEST_F(HostileServer, ATokenWithALineBreakIsNeverSent) {
  test::RunOptions from_env = test::server_run_options(server.url(), home.str());
  from_env.env->at("QUILLCTL_TOKEN") = "qmt_a\r\nx-injected: 1";
  test::RunOptions from_config = test::server_run_options(server.url(), home.str());
  from_config.env->erase("QUILLCTL_TOKEN");
  from_config.env->erase("QUILLCTL_SERVER");
  home.write(".config/quillctl/config.toml", "current = \"p\"\n\n[contexts.p]\nserver = \"" + server.url() +
                                                 "\"\ntoken = \"qmt_a\\nx-injected: 1\"\n");
  for (const test::RunOptions& o : {from_env, from_config}) {
    auto r = test::run_quillctl({"hosts"}, o);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ") && r.err.find("the API token holds a control character") != std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qm
