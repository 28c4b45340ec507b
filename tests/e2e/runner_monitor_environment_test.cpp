// The runner, monitor and environment groups through the built binary
// against the fake API server.
#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;

// Fixture whose helpers script the host lookup that runner commands make before they touch an
// agent.
class TestPlaces : public test::ApiCommandTest {
 protected:
  std::vector<std::string> sent() { return requests_sent(); }
  // Queues one GET reply at path for a host named web-1 that carries the given agents array. The
  // caller decides which agents, and how many, the command finds on that host.
  void host_with(const std::string& path, json agents) {
    server.enqueue("GET", path, FakeReply::json(200, {{"name", "web-1"}, {"agents", std::move(agents)}}));
  }
  // The host has a telegraf agent and one quillmesh-agent whose id "ag 1" contains a space. Later
  // agent requests must therefore show it percent-encoded as ag%201.
  void runner_host(const std::string& host_path = "/api/v1/hosts/web-1") {
    host_with(host_path, {{{"kind", "telegraf"}, {"id", "tg"}}, {{"kind", "quillmesh-agent"}, {"id", "ag 1"}}});
  }
};

// ---- runner

TEST_F(TestPlaces, RunnerListGroupsAndSortsAcrossPages) {
  // First page: its next_cursor "n" makes the command ask again with cursor=n. The second reply
  // below has no cursor, so paging stops after two requests.
  server.enqueue("GET", "/api/v1/agents",
                 FakeReply::json(200, {{"items", {{{"host_name", "b"}, {"labels", {{"pool", "gpu"}}}},
                                                  {{"host_name", "a"}}}},
                                       {"next_cursor", "n"}}));
  server.enqueue("GET", "/api/v1/agents",
                 FakeReply::json(200, {{"items", {{{"host_name", "c"},
                                                   {"labels", {{"pool", "cpu"}}},
                                                   {"runner", {{"online", true}, {"test_api", 3}}},
                                                   {"drain", {{"state", "draining"}, {"holds", 1}}}}}}}));
  // The selector travels as one query value: '=' becomes %3D, ',' becomes %2C, spaces become '+'
  // and the parentheses become %28 and %29, as the expected requests show.
  auto r = run({"runner", "list", "--selector", "env=prod,tier in (a b)", "--group", "pool"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/v1/agents?kind=quillmesh-agent&selector=env%3Dprod%2Ctier+in+%28a+b%29&limit=1000",
                        "GET /api/v1/agents?kind=quillmesh-agent&selector=env%3Dprod%2Ctier+in+%28a+b%29&limit=1000"
                        "&cursor=n"}));
  // Rows are grouped by the pool label, with cpu before gpu and host a (no pool label) last under
  // "-". Runner c has online true, so it shows "yes", its test_api 3 fills API, and its drain
  // state with holds 1 reads "draining (1 held)". Hosts without a runner object show "never seen".
  EXPECT_EQ(r.out,
            "POOL  HOST  ONLINE      VERSION  API  CASES  DESKTOP  TRUST  DRAIN\n"
            "cpu   c     yes         -        3    -      -        -      draining (1 held)\n"
            "gpu   b     never seen  -        -    -      -        -      -\n"
            "-     a     never seen  -        -    -      -        -      -\n");

  // JSON: the joined reply as it came, whatever the group.
  server.clear_requests();
  // This single page has no next_cursor, so only one request goes out. The printed JSON still
  // carries next_cursor null next to the reply's total.
  server.enqueue("GET", "/api/v1/agents", FakeReply::json(200, {{"items", {{{"host_name", "z"}}}}, {"total", 1}}));
  auto j = run({"runner", "list", "--group", "pool", "-o", "json"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/agents?kind=quillmesh-agent&limit=1000"}));
  EXPECT_EQ(json::parse(j.out), json::parse(R"({"items": [{"host_name": "z"}], "next_cursor": null, "total": 1})"));
}

// Each case must exit 2 with nothing on stdout and a stderr that starts with its prefix. No case
// may send a request. The empty prefix for bare "runner" checks only the exit code and the empty
// stdout.
TEST_F(TestPlaces, RunnerListRefusalsSendNothing) {
  struct Case {
    std::vector<std::string> argv;
    const char* err_start;
  };
  // "pool" is accepted in the first test, while "Pool" and "pool-" are refused as label keys. In
  // the bad-selector row the --group value is also bad, but the selector error is the one expected
  // first.
  const Case cases[] = {
      {{"runner", "list", "--group", "Pool"}, "error: --group Pool: not a label key\n"},
      {{"runner", "list", "--group", "-x"}, "error: "},  // an option-looking value is the parser's to refuse
      {{"runner", "list", "--group", "pool-"}, "error: --group pool-: not a label key\n"},
      {{"runner", "list", "--selector", "env in (a", "--group", "Pool"}, "error: invalid selector: "},
      {{"runner"}, ""},
      {{"runner", "show"}, "error: the following required argument"},
      {{"runner", "drain", "--reason", "x"}, "error: the following required argument"},
      {{"runner", "show", ".."}, "error: "},
      {{"runner", "resume", ""}, "error: "},
  };
  for (const Case& c : cases) {
    auto r = run(c.argv);
    // The last argument labels the failing case in the message.
    EXPECT_EQ(r.code, 2) << c.argv.back() << r.err;
    EXPECT_EQ(r.out, "") << c.argv.back();
    // rfind with position 0 equal to 0 means err starts with the expected prefix.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    // However a value is refused, stderr must never contain this phrase.
    EXPECT_EQ(r.err.find("invalid label key"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TestPlaces, RunnerShowReadsTheAgentRecord) {
  // "web 1" reaches the host path as web%201. The agent id "ag/1" is encoded as %2F, so the slash
  // stays inside one path segment.
  host_with("/api/v1/hosts/web%201", {{{"kind", "quillmesh-agent"}, {"id", "ag/1"}}});
  server.enqueue("GET", "/api/v1/agents/ag%2F1",
                 FakeReply::json(200, {{"id", "ag/1"}, {"host_name", "web-1.lan"}, {"version", "2.4.0"},
                                       {"labels", {{"zone", "a"}}}}));
  auto r = run({"runner", "show", "web 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/hosts/web%201", "GET /api/v1/agents/ag%2F1"}));
  // Fields missing from the record print as "-". Online reads "never seen" and explores and drain
  // read "no". Labels print as key=value.
  EXPECT_EQ(r.out,
            "host:     web-1.lan\nid:       ag/1\nversion:  2.4.0\ntest api: -\nonline:   never seen\nhealth:   -\n"
            "browser:  -\nslots:    monitors -, cases -, sessions -\nexplores: no\ndrain:    no\nlabels:   zone=a\n");

  runner_host();
  server.enqueue("GET", "/api/v1/agents/ag%201", FakeReply::json(200, {{"id", "ag 1"}, {"b", 1}, {"a", nullptr}}));
  auto j = run({"-o", "json", "runner", "show", "web-1"});
  ASSERT_EQ(j.code, 0) << j.err;
  // JSON mode prints the record pretty-printed with two-space indents and keys in sorted order (a,
  // b, id), although the reply listed id, b, a.
  EXPECT_EQ(j.out, "{\n  \"a\": null,\n  \"b\": 1,\n  \"id\": \"ag 1\"\n}\n");
}

TEST_F(TestPlaces, RunnerDrainAndResume) {
  runner_host();
  server.enqueue("GET", "/api/v1/agents/ag%201", FakeReply::json(200, {{"id", "ag 1"}}));
  server.enqueue("POST", "/api/v1/agents/ag%201/drain", FakeReply::json(200, {{"state", "draining"}}));
  // A drain takes three requests in order: the host lookup, the agent record, then the POST to the
  // drain endpoint.
  auto d = run({"runner", "drain", "web-1"});
  ASSERT_EQ(d.code, 0) << d.err;
  // The drain reply has no holds field, so the message reports 0.
  EXPECT_EQ(d.out, "draining runner web-1: it takes nothing new and still holds 0 case(s) or session(s)\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/hosts/web-1", "GET /api/v1/agents/ag%201",
                                              "POST /api/v1/agents/ag%201/drain"}));
  // Without --reason the body still carries reason, as null.
  EXPECT_EQ(json::parse(server.requests().back().body), json::parse(R"({"reason": null})"));

  struct Reply {
    json body;
    const char* out;
  };
  // Only state "draining" prints the held count. "drained", a missing state and a null body all
  // fall back to the drained message.
  const Reply replies[] = {
      {{{"state", "draining"}, {"holds", 4}},
       "draining runner web-1: it takes nothing new and still holds 4 case(s) or session(s)\n"},
      {{{"state", "drained"}, {"holds", 4}}, "drained runner web-1: it takes nothing new\n"},
      {{{"holds", 4}}, "drained runner web-1: it takes nothing new\n"},
      {nullptr, "drained runner web-1: it takes nothing new\n"},
  };
  for (const Reply& reply : replies) {
    server.clear_requests();
    runner_host();
    server.enqueue("GET", "/api/v1/agents/ag%201", FakeReply::json(200, {{"id", "ag 1"}}));
    server.enqueue("POST", "/api/v1/agents/ag%201/drain", FakeReply::json(200, reply.body));
    // The reason contains double quotes, which must arrive JSON-escaped in the request body.
    auto r = run({"runner", "drain", "web-1", "--reason", "patch \"Tuesday\""});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, reply.out);
    EXPECT_EQ(json::parse(server.requests().back().body), json::parse(R"({"reason": "patch \"Tuesday\""})"));
  }

  runner_host();
  server.enqueue("GET", "/api/v1/agents/ag%201", FakeReply::json(200, {{"id", "ag 1"}}));
  server.enqueue("POST", "/api/v1/agents/ag%201/drain", FakeReply::json(200, {{"state", "draining"}, {"x", 1}}));
  auto dj = run({"-o", "json", "runner", "drain", "web-1"});
  ASSERT_EQ(dj.code, 0) << dj.err;
  // JSON mode prints the drain reply unchanged, unknown field x included.
  EXPECT_EQ(dj.out, "{\n  \"state\": \"draining\",\n  \"x\": 1\n}\n");

  // Resume is a DELETE answered 204 with an empty body. JSON mode prints an ok/message object,
  // since the reply itself has no body.
  for (bool as_json : {false, true}) {
    server.clear_requests();
    runner_host();
    server.enqueue("GET", "/api/v1/agents/ag%201", FakeReply::json(200, {{"id", "ag 1"}}));
    server.enqueue("DELETE", "/api/v1/agents/ag%201/drain", FakeReply::text(204, ""));
    std::vector<std::string> argv{"runner", "resume", "web-1"};
    // -o json is a global option, so it goes before the group name.
    if (as_json) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sent().back(), "DELETE /api/v1/agents/ag%201/drain");
    EXPECT_EQ(r.out, as_json ? "{\n  \"message\": \"resumed runner web-1\",\n  \"ok\": true\n}\n"
                             : "resumed runner web-1\n");
  }
}

// For each of show, drain and resume, a bad host record must exit 1 with its message after only
// the host GET.
TEST_F(TestPlaces, RunnerHostFailuresStopBeforeTheRunner) {
  struct Case {
    json agents;
    const char* err;
  };
  // The cases are no agent of the kind, two of them, one without an id, and one whose id is the
  // number 7.
  const Case cases[] = {
      {json::array(), "error: host web-1 has no quillmesh-agent agent\n"},
      {{{{"kind", "quillmesh-agent"}, {"id", "a"}}, {{"kind", "quillmesh-agent"}, {"id", "b"}}},
       "error: host web-1 has several quillmesh-agent agents\n"},
      // Without an id the next request would go to the collection.
      {{{{"kind", "quillmesh-agent"}}}, "error: no id in the quillmesh-agent agent of host web-1\n"},
      {{{{"kind", "quillmesh-agent"}, {"id", 7}}}, "error: no id in the quillmesh-agent agent of host web-1\n"},
  };
  for (const char* sub : {"show", "drain", "resume"}) {
    for (const Case& c : cases) {
      server.clear_requests();
      host_with("/api/v1/hosts/web-1", c.agents);
      auto r = run({"runner", sub, "web-1"});
      EXPECT_EQ(r.code, 1) << sub;
      EXPECT_EQ(r.err, c.err) << sub;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/hosts/web-1"})) << sub;
    }
  }

  // A runner record without an id: no drain request to "/api/v1/agents//drain".
  runner_host();
  // The agent record exists but its id is empty. The command exits 1, and the record GET is the
  // last request sent.
  server.enqueue("GET", "/api/v1/agents/ag%201", FakeReply::json(200, {{"id", ""}}));
  auto r = run({"runner", "drain", "web-1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(sent().back(), "GET /api/v1/agents/ag%201");

  // A refused drain is the API's error, with its exit code.
  runner_host();
  server.enqueue("GET", "/api/v1/agents/ag%201", FakeReply::json(200, {{"id", "ag 1"}}));
  // A 409 from the drain POST ends with exit code 3 and an empty stdout.
  server.enqueue("POST", "/api/v1/agents/ag%201/drain", FakeReply::json(409, {{"title", "Conflict"}, {"detail", "busy"}}));
  auto refused = run({"runner", "drain", "web-1"});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.out, "");
}

// ---- monitor

TEST_F(TestPlaces, MonitorListQueries) {
  // An empty list still prints the header row.
  server.enqueue("GET", "/api/v1/monitors", FakeReply::json(200, {{"items", json::array()}}));
  auto empty = run({"monitor", "list"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "NAME  TEST  ENV  OWNER  INTERVAL  RUNNERS  PASSED  FAILED  ERROR  STALE  LAST RUN\n");

  // First page of two: next_cursor c2 leads to the second request below.
  server.enqueue("GET", "/api/v1/monitors",
                 FakeReply::json(200, {{"items", {{{"name", "login"},
                                                   {"test", "login"},
                                                   {"interval", "5m"},
                                                   {"runners", {{"total", 2}, {"passed", 1}, {"failed", 1}, {"stale", 0}}},
                                                   {"last_run_at", "2024-05-01T10:00:00.123456+00:00"}}}},
                                       {"next_cursor", "c2"}}));
  // The second page's last_run_at "soon" is not a timestamp and is printed as given.
  server.enqueue("GET", "/api/v1/monitors", FakeReply::json(200, {{"items", {{{"name", "x"}, {"last_run_at", "soon"}}}}}));
  // "a b" is sent as a+b. The '&' in "x&y" is sent as %26, so it cannot split the query string.
  auto r = run({"monitor", "list", "--status", "a b", "--test", "x&y"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The microsecond timestamp with a +00:00 offset prints as whole seconds ending in Z. Interval
  // "5m" passes through unchanged. ERROR shows "-" because the runners object has no error count.
  EXPECT_EQ(r.out,
            "NAME   TEST   ENV  OWNER  INTERVAL  RUNNERS  PASSED  FAILED  ERROR  STALE  LAST RUN\n"
            "login  login  -    -      5m        2        1       1       -      0      2024-05-01T10:00:00Z\n"
            "x      -      -    -      -         -        -       -       -      -      soon\n");

  // No reply is queued for this run, so the fake server answers 404. Only the request it sent,
  // with test=login, is checked.
  auto t = run({"monitor", "list", "--test", "login"});
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/monitors?limit=1000",
                                              "GET /api/v1/monitors?status=a+b&test=x%26y&limit=1000",
                                              "GET /api/v1/monitors?status=a+b&test=x%26y&limit=1000&cursor=c2",
                                              "GET /api/v1/monitors?test=login&limit=1000"}));
}

TEST_F(TestPlaces, MonitorShow) {
  // The name "a b/c" must be sent as a%20b%2Fc.
  server.enqueue("GET", "/api/v1/monitors/a%20b%2Fc",
                 FakeReply::json(200, {{"name", "a b/c"}, {"runner_states", json::array()}}));
  auto r = run({"monitor", "show", "a b/c"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/monitors/a%20b%2Fc"}));
  // An empty runner_states array shows runners as "-".
  EXPECT_EQ(r.out,
            "name:        a b/c\nowner:       -\npath:        -\ntest:        -\nenvironment: -\nparams:      -\n"
            "interval:    -\ntimeout:     -\nselector:    -\nrunners:     -\nlast run:    -\n");

  // A 404 exits 1, unlike the 409, 412 and 422 replies elsewhere in this file, which exit 3.
  server.enqueue("GET", "/api/v1/monitors/gone", FakeReply::json(404, {{"title", "Not Found"}}));
  auto gone = run({"monitor", "show", "gone"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.out, "");
  // These argument refusals exit 2 and send nothing, so the log holds only the two GETs above.
  for (auto argv : std::vector<std::vector<std::string>>{{"monitor"}, {"monitor", "show"}, {"monitor", "run", "."}}) {
    auto refused = run(argv);
    EXPECT_EQ(refused.code, 2) << argv.back();
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TestPlaces, MonitorRunExitCodes) {
  struct Case {
    std::vector<std::string> argv;
    json answer;
    int code;
  };
  // A run answer is a list of per-runner results. Missing fields print as "-" in the table below.
  const json passed = {{"runner", {{"name", "web-1"}}}, {"result", "passed"}, {"duration_ms", 1200}, {"run_id", "r1"}};
  const json failed = {{"runner", {{"name", "web-2"}}}, {"result", "failed"}, {"message", "timeout"}};
  // Any failed item gives exit 3, and so does an answer without an items list. An empty list exits
  // 0.
  const Case cases[] = {
      {{"monitor", "run", "login"}, {{"items", {passed}}}, 0},
      {{"monitor", "run", "login"}, {{"items", json::array()}}, 0},
      {{"monitor", "run", "login", "--runner", "web-2"}, {{"items", {passed, failed}}}, 3},
      {{"-o", "json", "monitor", "run", "login"}, {{"items", {failed}}}, 3},
      {{"-o", "json", "monitor", "run", "login"}, {{"items", {passed}}}, 0},
      {{"monitor", "run", "login"}, {{"started", 2}}, 3},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    server.enqueue("POST", "/api/v1/monitors/login/runs", FakeReply::json(200, c.answer));
    auto r = run(c.argv);
    EXPECT_EQ(r.code, c.code) << c.answer.dump() << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    // The POST body names a runner only when --runner was given. Otherwise it is an empty object.
    json body = c.argv.back() == "web-2" ? json{{"runner", "web-2"}} : json::object();
    EXPECT_EQ(json::parse(server.requests()[0].body), body);
    // In JSON mode the answer is printed as received.
    if (c.argv[0] == "-o") {
      EXPECT_EQ(json::parse(r.out), c.answer);
    }
  }

  server.enqueue("POST", "/api/v1/monitors/login/runs", FakeReply::json(200, {{"items", {passed, failed}}}));
  auto table = run({"monitor", "run", "login"});
  // Per-runner rows: the passed run fills MS and RUN, and the failed run shows its message.
  EXPECT_EQ(table.out,
            "RUNNER  RESULT  MS    RUN  MESSAGE\n"
            "web-1   passed  1200  r1   -\n"
            "web-2   failed  -     -    timeout\n");

  // A 422 from the run endpoint is an API error and exits 3.
  server.enqueue("POST", "/api/v1/monitors/login/runs", FakeReply::json(422, {{"title", "Unprocessable"}}));
  EXPECT_EQ(run({"monitor", "run", "login"}).code, 3);
}

// ---- environment

TEST_F(TestPlaces, EnvironmentListAndShow) {
  server.enqueue("GET", "/api/v1/environments", FakeReply::json(200, {{"items", json::array()}}));
  auto empty = run({"environment", "list"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  // An empty environment list still prints the header.
  EXPECT_EQ(empty.out, "NAME  OWNER  SELECTOR  VALUES  SUITES  MONITORS\n");

  // First of two pages: next_cursor "2" makes the command request cursor=2.
  server.enqueue("GET", "/api/v1/environments",
                 FakeReply::json(200, {{"items", {{{"name", "staging"},
                                                   {"owner", "qa"},
                                                   {"selector", {{"zone", "a"}}},
                                                   {"value_names", {"db", "smtp"}},
                                                   {"suites", {"smoke"}}}}},
                                       {"next_cursor", "2"}}));
  server.enqueue("GET", "/api/v1/environments", FakeReply::json(200, {{"items", {{{"name", "prod"}}}}}));
  auto list = run({"environment", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  // The selector object renders as zone=a and value_names are joined by commas. Absent fields show
  // "-".
  EXPECT_EQ(list.out,
            "NAME     OWNER  SELECTOR  VALUES   SUITES  MONITORS\n"
            "staging  qa     zone=a    db,smtp  smoke   -\n"
            "prod     -      -         -        -       -\n");

  server.enqueue("GET", "/api/v1/environments/my%20env",
                 FakeReply::json(200, {{"name", "my env"},
                                       {"values", {{"smtp", {{"secretRef", "smtp-relay"}}}, {"port", 8080}}},
                                       {"runners", json::array()}}));
  // Values print sorted by name, so port comes before smtp. A value holding secretRef prints as
  // "Secret" plus its name. An empty runners array prints the closing line about no online runner.
  auto show = run({"environment", "show", "my env"});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.out,
            "name:     my env\nowner:    -\npath:     -\nrevision: -\nselector: -\nsuites:   -\nmonitors: -\n"
            "tests:    -\n\nvalues:\n  port 8080\n  smtp Secret smtp-relay\n\nno online runner matches its selector\n");
  // The log still holds the GET from the empty listing at the top, since it was never cleared.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/environments?limit=1000", "GET /api/v1/environments?limit=1000",
                                              "GET /api/v1/environments?limit=1000&cursor=2",
                                              "GET /api/v1/environments/my%20env"}));

  server.enqueue("GET", "/api/v1/environments/x", FakeReply::json(200, {{"values", {{"b", 1}}}}));
  auto j = run({"-o", "json", "environment", "show", "x"});
  EXPECT_EQ(j.out, "{\n  \"values\": {\n    \"b\": 1\n  }\n}\n");

  // The second page fails with 412: exit 3, and nothing from the first page reaches stdout.
  server.enqueue("GET", "/api/v1/environments", FakeReply::json(200, {{"items", {{{"name", "a"}}}}, {"next_cursor", "2"}}));
  server.enqueue("GET", "/api/v1/environments", FakeReply::json(412, {{"title", "Precondition Failed"}}));
  auto failed = run({"environment", "list"});
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failed.out, "");
  // show without a name is refused by the parser with exit 2.
  EXPECT_EQ(run({"environment", "show"}).code, 2);
}

TEST_F(TestPlaces, HelpAndRegistry) {
  auto help = run({"--help"});
  // The --help output must list the groups in the order monitor, environment, runner.
  size_t monitor = help.out.find("\n  monitor "), environment = help.out.find("\n  environment "),
         runner = help.out.find("\n  runner ");
  ASSERT_NE(monitor, std::string::npos);
  EXPECT_LT(monitor, environment);
  EXPECT_LT(environment, runner);
  auto registry = run({"commands"});
  ASSERT_EQ(registry.code, 0) << registry.err;
  // Each command must start a line in the commands output, followed by a space.
  for (const char* row : {"runner list", "runner show", "runner drain", "runner resume", "monitor list", "monitor show",
                          "monitor run", "environment list", "environment show"})
    EXPECT_NE(registry.out.find(std::string("\n") + row + " "), std::string::npos) << row;
}

}  // namespace
}  // namespace qm
