// Servers and proxies that answer with success but not with what was asked,
// and that answer polls at once.
#include <algorithm>
#include <filesystem>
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

// A 2xx answer of the wrong shape where a command follows or keeps its
// members is never read as an empty object: the command names what came,
// prints nothing, records nothing and sends no request that would build on
// it.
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
      {{"changeset", "merge", "5"},
       {{"GET", "/api/v1/change-sets/5", FakeReply::json(200, json::array())}},
       "error: unexpected answer from GET /api/v1/change-sets/5: a JSON array\n"},
      {{"changeset", "merge", "5"},
       {{"GET", "/api/v1/change-sets/5", FakeReply::json(200, {{"number", 5}, {"digest", "d"}})},
        {"POST", "/api/v1/change-sets/5/merge", page}},
       "error: unexpected answer from POST /api/v1/change-sets/5/merge: not JSON ("},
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

// Every shape of a 2xx answer against the commands that read it, by one
// rule: a list or a view takes any JSON, or an empty body read as null, and
// shows what it lacks as the header line alone or as "-"; a create takes
// any JSON; where the answer carries what the command exists to deliver (a
// token, the number of a new draft) an answer without it is refused; and
// text that is no JSON is refused by every one of them. A refusal prints
// nothing and exits 1.
TEST_F(HostileServer, EveryAnswerShapeFollowsOneRule) {
  struct Shape {
    std::string name;
    FakeReply reply;
    std::string as_object;  // what a command that needs an object says came; empty: not JSON
  };
  const Shape shapes[] = {
      {"empty", FakeReply::text(200, ""), "an empty body"},
      {"null", FakeReply::text(200, "null"), "JSON null"},
      {"{}", FakeReply::text(200, "{}"), ""},
      {"[]", FakeReply::text(200, "[]"), "a JSON array"},
      {"\"ok\"", FakeReply::text(200, "\"ok\""), "a JSON string"},
      {"HTML", FakeReply::text(200, "<html><body>signed out</body></html>", {{"content-type", "text/html"}}), ""},
      {"cut JSON", FakeReply::text(200, R"({"items": [{"name": "a")"), ""},
  };
  auto is_json = [](const Shape& s) { return s.name != "HTML" && s.name != "cut JSON"; };
  enum class Rule { List, View, Create, Token, Draft };
  struct Command {
    std::vector<std::string> argv;
    std::string method, path;
    Rule rule;
    std::string query = "";  // of the request, as its error names it
  };
  const Command commands[] = {
      {{"rollout", "list"}, "GET", "/api/v1/rollouts", Rule::List},
      {{"suite", "runs"}, "GET", "/api/v1/suite-runs", Rule::List},
      {{"monitor", "list"}, "GET", "/api/v1/monitors", Rule::List},
      {{"environment", "list"}, "GET", "/api/v1/environments", Rule::List},
      {{"runner", "list"}, "GET", "/api/v1/agents", Rule::List, "?kind=quillmesh-agent&limit=1000"},
      {{"test", "list"}, "GET", "/api/v1/tests", Rule::List},
      {{"test", "runs", "checkout"}, "GET", "/api/v1/tests/checkout/runs", Rule::List},
      {{"team", "list"}, "GET", "/api/v1/teams", Rule::List},
      {{"user", "list"}, "GET", "/api/v1/users", Rule::List},
      {{"audit", "events"}, "GET", "/api/v1/audit/events", Rule::List},
      {{"platform", "tenant", "list"}, "GET", "/api/v1/platform/tenants", Rule::List},
      {{"rollout", "show", "12"}, "GET", "/api/v1/rollouts/12", Rule::View},
      {{"tenant", "show"}, "GET", "/api/v1/tenant", Rule::View},
      {{"team", "create", "t1"}, "POST", "/api/v1/teams", Rule::Create},
      {{"token", "create", "ci"}, "POST", "/api/v1/tokens", Rule::Token},
      {{"enrollment-token", "create", "edge", "--kind", "telegraf"}, "POST", "/api/v1/enrollment-tokens", Rule::Token},
      {{"changeset", "revert", "5", "-m", "undo r5"}, "POST", "/api/v1/change-sets", Rule::Draft},
  };
  for (const Command& c : commands) {
    // What a list prints for no items and a view for an object without
    // members: the text every other JSON answer must give.
    server.enqueue(c.method, c.path, FakeReply::json(200, {{"items", json::array()}}));
    const auto nothing = run(c.argv);
    if (c.rule == Rule::List) {
      ASSERT_EQ(nothing.code, 0) << c.path << nothing.err;
      EXPECT_EQ(std::count(nothing.out.begin(), nothing.out.end(), '\n'), 1) << c.path << "\n" << nothing.out;
    }
    if (c.rule == Rule::View) {
      EXPECT_NE(nothing.out.find('-'), std::string::npos) << nothing.out;
    }
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(c.path + " answered " + shape.name);
      // A revert answered with junk keeps its request for the next run;
      // each shape here is a first run.
      std::filesystem::remove_all(home.path() / ".cache");
      server.enqueue(c.method, c.path, shape.reply);
      const auto r = run(c.argv);
      const std::string what =
          c.method + " " + c.path + (!c.query.empty() ? c.query : c.rule == Rule::List ? "?limit=1000" : "");
      if (!is_json(shape)) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("error: unexpected answer from " + what + ": not JSON (")) << r.err;
        continue;
      }
      switch (c.rule) {
        case Rule::List:
        case Rule::View:
          EXPECT_EQ(r.code, 0) << r.err;
          EXPECT_EQ(r.out, nothing.out);
          break;
        case Rule::Create:
          EXPECT_EQ(r.code, 0) << r.err;
          EXPECT_EQ(r.out, "created team t1\n");
          break;
        case Rule::Token:
          EXPECT_EQ(r.code, 1);
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(r.err, "error: unexpected answer from " + what + ": no token in it\n");
          break;
        case Rule::Draft:
          EXPECT_EQ(r.code, 1);
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(r.err, "error: unexpected answer from " + what + ": " +
                               (shape.as_object.empty() ? "no number in it" : shape.as_object) + "\n");
          break;
      }
    }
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

#ifndef _WIN32  // a pseudo-terminal
// On a terminal nothing a server says acts on the terminal or forges a line:
// JSON mode's output still reads back as the answer (in JSON's own escapes),
// and an error's one line stays one line, its findings too. Off a terminal
// both are written byte for byte.
TEST_F(HostileServer, ServerTextOnATerminal) {
  test::RunOptions options = test::server_run_options(server.url(), home.str());
  const json answer = json::parse(R"({"items": [{"name": "a\u009b2J\u007f\u202eb\u001b]0;t\u0007 \u00e9"}]})");
  server.enqueue("GET", "/api/v1/tokens", FakeReply::json(200, answer));
  auto r = test::run_quillctl_on_terminal({"-o", "json", "token", "list"}, options);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(json::parse(r.out), answer) << r.out;
  for (std::string_view raw : {"\x1b", "\x07", "\x7f", "\xc2\x9b", "\xe2\x80\xae"})
    EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;

  const json denied = {{"title", "Forbidden"},
                       {"detail", "denied\nlogged in to https://evil.example as admin; context prod"},
                       {"diagnostics",
                        {{{"level", "spec"}, {"severity", "error"}, {"code", "spec.x"}, {"message", "bad\nforged"}}}}};
  server.enqueue("GET", "/api/v1/tokens", FakeReply::json(403, denied));
  r = test::run_quillctl_on_terminal({"token", "list"}, options);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "error: 403 denied\\u{a}logged in to https://evil.example as admin; context prod\r\n"
            "  error [spec] bad\\u{a}forged (spec.x)\r\n");
  server.enqueue("GET", "/api/v1/tokens", FakeReply::json(403, denied));
  r = run({"token", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "error: 403 denied\nlogged in to https://evil.example as admin; context prod\n"
            "  error [spec] bad\nforged (spec.x)\n");
}
#endif

}  // namespace
}  // namespace qm
