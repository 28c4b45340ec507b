// The host and agent commands through the built binary against the fake API
// server.
#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;

// Fixture for these tests: `server` replays the replies queued with `enqueue(method, path, reply)`
// and records each request, `run` executes the CLI and returns its exit code, stdout and stderr,
// and `requests_sent` lists the recorded requests as "METHOD target" strings.
class HostsAgent : public test::ApiCommandTest {
 protected:
  // A host record whose agents are those given.
  void host_with(const std::string& path, json agents) {
    // Every agent command below first reads the host record to pick an agent, so each such run
    // needs one call of this before it.
    server.enqueue("GET", path, FakeReply::json(200, {{"name", "web 1"}, {"agents", std::move(agents)}}));
  }
};

TEST_F(HostsAgent, HostsListAndSelectorCheck) {
  // The first page carries next_cursor "n 2", so the command asks again with the same filters,
  // limit=1000 and cursor=n%202. The second page has no cursor, so listing stops after exactly two
  // requests.
  server.enqueue("GET", "/api/v1/hosts",
                 FakeReply::json(200, {{"items", {{{"name", "web-1"},
                                                   {"kind", "pod"},
                                                   {"last_seen_at", "2024-05-01T12:11:12.5+02:00"},
                                                   {"labels", {{"tier", "web"}, {"env", "prod"}}}}}},
                                       {"next_cursor", "n 2"}}));
  server.enqueue("GET", "/api/v1/hosts", FakeReply::json(200, {{"items", {{{"name", "db-1"}, {"owner", "ops"}}}}}));
  auto r = run({"hosts", "--kind", "pod", "--sort", "-name"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{"GET /api/v1/hosts?kind=pod&sort=-name&limit=1000",
                                                 "GET /api/v1/hosts?kind=pod&sort=-name&limit=1000&cursor=n%202"}));
  // Missing fields print as "-". Labels are sorted by key, so {tier, env} becomes
  // "env=prod,tier=web". The timestamp 12:11:12.5+02:00 is shifted to UTC and its fraction is
  // dropped, giving 10:11:12Z. Each column is as wide as its widest cell plus two spaces.
  EXPECT_EQ(r.out,
            "NAME   KIND  OWNER  LAST SEEN             LABELS\n"
            "web-1  pod   -      2024-05-01T10:11:12Z  env=prod,tier=web\n"
            "db-1   -     ops    -                     -\n");

  // Forgets the paging requests so the emptiness check below sees only what the bad-selector run
  // sends.
  server.clear_requests();
  // The selector has an unclosed parenthesis. It is parsed locally, so the command exits 2 without
  // sending any request.
  auto bad = run({"hosts", "--selector", "env in (prod"});
  EXPECT_EQ(bad.code, 2);
  // rfind(prefix, 0) == 0 only checks that stderr starts with the prefix, leaving the parser's
  // detail text free.
  EXPECT_EQ(bad.err.rfind("error: invalid selector: ", 0), 0u) << bad.err;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HostsAgent, HostShowOfABareHostInBothModes) {
  json host = {{"name", "web-1"}, {"kind", "server"}, {"availability", "always_on"}};
  // Each run of host show makes both the host GET and the spec-files GET, so the pair is queued
  // once for the table run and once for the JSON run.
  for (int i = 0; i < 2; ++i) {
    server.enqueue("GET", "/api/v1/hosts/web%201", FakeReply::json(200, host));
    server.enqueue("GET", "/api/v1/spec/revisions/latest/files", FakeReply::json(200, {{"items", json::array()}}));
  }
  // The space in the host name is percent-encoded in the path ("web%201") but form-encoded in the
  // query ("matches_host=web+1"), as the request list at the end checks.
  auto r = run({"host", "show", "web 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Even with no labels, agents or matching files, each section prints its header row. Absent
  // owner and last seen show "-".
  EXPECT_EQ(r.out,
            "name:         web-1\n"
            "kind:         server\n"
            "availability: always_on\n"
            "owner:        -\n"
            "last seen:    -\n"
            "\n"
            "labels:\n"
            "  KEY  VALUE  SOURCE  EFFECTIVE\n"
            "\n"
            "agents:\n"
            "  HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "\n"
            "matching spec objects:\n"
            "  PATH  KIND  AGENT KIND  PRECEDENCE\n");
  auto j = run({"-o", "json", "host", "show", "web 1"});
  ASSERT_EQ(j.code, 0) << j.err;
  // In JSON mode the two replies are not rendered; they come back unchanged under the "host" and
  // "files" keys.
  EXPECT_EQ(json::parse(j.out), (json{{"files", {{"items", json::array()}}}, {"host", host}}));
  const std::string show[] = {"GET /api/v1/hosts/web%201",
                              "GET /api/v1/spec/revisions/latest/files?matches_host=web+1"};
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{show[0], show[1], show[0], show[1]}));
}

TEST_F(HostsAgent, HostWrites) {
  server.enqueue("PATCH", "/api/v1/hosts/web-1",
                 FakeReply::json(200, {{"name", "web-1"}, {"labels", {{"env", "dev"}, {"os", "linux"}}}}));
  // Edits are applied in order: env=prod, then team- removes team, then env=dev overrides env. The
  // body therefore holds env=dev and team=null. The printed labels come from the server's reply
  // (os=linux), not from the local edits.
  auto label = run({"host", "label", "web-1", "env=prod", "team-", "env=dev"});
  ASSERT_EQ(label.code, 0) << label.err;
  EXPECT_EQ(label.out, "web-1: env=dev,os=linux\n");

  server.enqueue("POST", "/api/v1/hosts/owner", FakeReply::json(200, {{"hosts", {"a", "b"}}}));
  // Not parsed here (this one would not parse): the server judges it.
  auto owner = run({"host", "owner", "--selector", "env in (prod", "--none"});
  ASSERT_EQ(owner.code, 0) << owner.err;
  // The count and the indented names both come from the "hosts" array in the reply.
  EXPECT_EQ(owner.out, "owner changed on 2 host(s)\n  a\n  b\n");

  server.enqueue("PATCH", "/api/v1/hosts/web-1", FakeReply::json(200, {{"name", "web-1"}, {"availability", "intermittent"}}));
  auto availability = run({"host", "set-availability", "web-1", "intermittent"});
  ASSERT_EQ(availability.code, 0) << availability.err;
  EXPECT_EQ(availability.out, "web-1: intermittent\n");

  // One DELETE is queued per run (text and JSON). The slash in "web/1" is encoded as %2F, so the
  // name stays a single path segment. A 204 with an empty body counts as success.
  server.enqueue("DELETE", "/api/v1/hosts/web%2F1", FakeReply::text(204, ""));
  server.enqueue("DELETE", "/api/v1/hosts/web%2F1", FakeReply::text(204, ""));
  auto forget = run({"host", "forget", "web/1"});
  ASSERT_EQ(forget.code, 0) << forget.err;
  EXPECT_EQ(forget.out, "forgot host web/1\n");
  auto forget_json = run({"-o", "json", "host", "forget", "web/1"});
  // For forget, JSON mode wraps the message in an object with "ok": true, keys sorted and indented
  // by two spaces.
  EXPECT_EQ(forget_json.out, "{\n  \"message\": \"forgot host web/1\",\n  \"ok\": true\n}\n");

  auto requests = server.requests();
  // Five requests: the label PATCH, the owner POST, the availability PATCH and the two DELETEs.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(json::parse(requests[0].body), (json{{"manual_labels", {{"env", "dev"}, {"team", nullptr}}}}));
  // Only the owner POST carries an idempotency-key header; the label PATCH sends none.
  EXPECT_FALSE(requests[0].header("idempotency-key"));
  // --none is sent as a null owner, and the selector text is forwarded exactly as typed.
  EXPECT_EQ(requests[1].body, R"j({"owner":null,"selector":"env in (prod"})j");
  EXPECT_TRUE(requests[1].header("idempotency-key"));
  EXPECT_EQ(requests[2].body, R"({"availability":"intermittent"})");
  EXPECT_EQ(requests[3].method, "DELETE");
}

TEST_F(HostsAgent, RefusedBeforeAnyRequest) {
  // Each argv below is a usage error: a malformed label edit, conflicting or missing owner
  // choices, an unknown availability, "", "." or ".." as names, conflicting --served/--applied,
  // --minutes 61, capitalised --which/--kind values, or a bare group. Each must exit 2 with empty
  // stdout.
  const std::vector<std::string> refused[] = {
      {"host", "label", "web-1", "env=prod", "broken"},
      {"host", "owner", "--selector", "a", "--team", "ops", "--none"},
      {"host", "owner", "--selector", "a"},
      {"host", "set-availability", "web-1", "sometimes"},
      {"host", "show", ".."},
      {"host", "forget", "."},
      {"host", "label", "", "a=b"},
      {"agent", "show", ".."},
      {"agent", "config", "web-1", "--served", "--applied"},
      {"agent", "pipeline", "web-1", "--minutes", "61"},
      {"agent", "pipeline", "web-1", "--which", "Applied"},
      {"agent", "show", "web-1", "--kind", "Vector"},
      {"agent"},
      {"host"},
  };
  for (const auto& argv : refused) {
    auto r = run(argv);
    // argv.back() labels the failing case in the message.
    EXPECT_EQ(r.code, 2) << argv.back() << ": " << r.err;
    EXPECT_EQ(r.out, "") << argv.back();
  }
  // Nothing was queued, and this confirms none of the refused runs reached the server.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(run({"host", "label", "web-1", "env=prod", "broken"}).err,
            "error: expected KEY=VALUE or KEY-, got broken\n");
  // Asking a group for --help succeeds, unlike calling the bare group.
  EXPECT_EQ(run({"agent", "--help"}).code, 0);
}

TEST_F(HostsAgent, AgentResolution) {
  // Two agents of different kinds; the vector one has an id with a slash, which must be encoded
  // when it becomes a path segment.
  json two = {{{"kind", "telegraf"}, {"id", "t1"}}, {{"kind", "vector"}, {"id", "ag/1"}}};
  host_with("/api/v1/hosts/web%201", two);
  auto ambiguous = run({"agent", "show", "web 1"});
  // Ambiguity is a usage error (2), while a missing agent kind below is a runtime failure (1).
  EXPECT_EQ(ambiguous.code, 2);
  EXPECT_EQ(ambiguous.err, "error: host web 1 has several agents; give --kind\n");

  host_with("/api/v1/hosts/web%201", json::array());
  auto none = run({"agent", "events", "web 1", "--kind", "alloy"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "error: host web 1 has no alloy agent\n");

  // An id that would name the agent collection is never requested.
  host_with("/api/v1/hosts/web%201", {{{"kind", "vector"}, {"id", ".."}}});
  // The id ".." is rejected after the host read, with an error mentioning the agent summary. The
  // request list shows no agent request was made.
  auto no_id = run({"agent", "live", "web 1"});
  EXPECT_EQ(no_id.code, 1);
  EXPECT_NE(no_id.err.find("agent summary"), std::string::npos) << no_id.err;
  // A summary with no id and one with a numeric id both get the same error, so only a string id is
  // accepted.
  for (const json& summary : {json{{"kind", "vector"}}, json{{"kind", "vector"}, {"id", 7}}}) {
    host_with("/api/v1/hosts/web%201", json::array({summary}));
    no_id = run({"agent", "show", "web 1"});
    EXPECT_EQ(no_id.code, 1);
    EXPECT_EQ(no_id.err, "error: no id in agent summary\n") << summary.dump();
  }

  host_with("/api/v1/hosts/web%201", two);
  // --kind vector picks "ag/1", which is sent as ag%2F1, and --applied becomes which=applied in
  // the query.
  server.enqueue("GET", "/api/v1/agents/ag%2F1/config", FakeReply::json(200, {{"content", "[sources]\nx = 1"}}));
  auto config = run({"agent", "config", "web 1", "--kind", "vector", "--applied"});
  ASSERT_EQ(config.code, 0) << config.err;
  // The config content is printed as is, without an added trailing newline.
  EXPECT_EQ(config.out, "[sources]\nx = 1");

  // Six host reads (ambiguous, none, live, two show cases, config) and only the last run reaches
  // an agent endpoint.
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{"GET /api/v1/hosts/web%201", "GET /api/v1/hosts/web%201",
                                                 "GET /api/v1/hosts/web%201", "GET /api/v1/hosts/web%201",
                                                 "GET /api/v1/hosts/web%201", "GET /api/v1/hosts/web%201",
                                                 "GET /api/v1/agents/ag%2F1/config?which=applied"}));
}

TEST_F(HostsAgent, AgentShowOfARichRecord) {
  host_with("/api/v1/hosts/web-1", {{{"kind", "vector"}, {"id", "a1"}}});
  server.enqueue("GET", "/api/v1/agents/a1",
                 FakeReply::json(200, {{"host_name", "web-1"},
                                       {"kind", "vector"},
                                       {"id", "a1"},
                                       {"health", "degraded"},
                                       {"health_message", "disk full"},
                                       {"desired", {{"revision", 42}, {"hash", "0123456789abcdef0123"}}},
                                       {"quarantined", true},
                                       {"quarantine_reason", "manual"},
                                       {"last_seen_at", "2024-05-01T10:11:12.345Z"},
                                       {"rollout_id", "ro-7"},
                                       {"flags", {"debug"}}}));
  auto r = run({"agent", "show", "web-1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Every field line is printed, with "-" when absent. Health joins its message with ": ". Desired
  // shows "r" plus the revision and the hash cut to 12 characters: "0123456789abcdef0123" becomes
  // "0123456789ab". Quarantine shows "yes: " plus the reason, and the milliseconds of last seen
  // are dropped.
  EXPECT_EQ(r.out,
            "host:             web-1\n"
            "kind:             vector\n"
            "version:          -\n"
            "id:               a1\n"
            "external id:      -\n"
            "health:           degraded: disk full\n"
            "sync:             -\n"
            "desired:          r42 0123456789ab\n"
            "served:           -\n"
            "applied:          -\n"
            "assurance:        -\n"
            "identity:         -\n"
            "pending approval: -\n"
            "quarantined:      yes: manual\n"
            "last seen:        2024-05-01T10:11:12Z\n"
            "source ip:        -\n"
            "rollout:          ro-7\n"
            "flags:            debug\n");
}

// live exits 3 unless the state is "done", including a null state, and exits 0 when it is done.
// This holds in both output modes, and stderr stays empty.
TEST_F(HostsAgent, LiveExitsThreeUnlessDone) {
  json live = {{"state", "running"},
               {"result", {{"components", {{{"component_id", "in"}, {"outputs", {{{"output_id", "out"}, {"sent_events_total", 7}}}}}}}}}};
  struct Case {
    json state;
    bool json_mode;
    int code;
  };
  for (const Case& c : {Case{"running", false, 3}, Case{"running", true, 3}, Case{nullptr, false, 3},
                        Case{"done", false, 0}, Case{"done", true, 0}}) {
    SCOPED_TRACE(c.state.dump() + (c.json_mode ? " json" : " table"));
    // The same object is mutated per case, so JSON mode can compare the output against exactly
    // what was served.
    live["state"] = c.state;
    host_with("/api/v1/hosts/web-1", {{{"kind", "vector"}, {"id", "a1"}}});
    server.enqueue("GET", "/api/v1/agents/a1/live", FakeReply::json(200, live));
    std::vector<std::string> argv = {"agent", "live", "web-1"};
    // -o json is a global option and goes before the subcommand.
    if (c.json_mode) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.json_mode) EXPECT_EQ(json::parse(r.out), live);
    else EXPECT_NE(r.out.find("\nin  -     -         -     out=7\n"), std::string::npos) << r.out;
  }
}

TEST_F(HostsAgent, LogsPipelineAndEvents) {
  host_with("/api/v1/hosts/ea-1", {{{"kind", "elastic-agent"}, {"id", "e1"}}});
  server.enqueue("GET", "/api/v1/agents/e1/components",
                 FakeReply::json(200, {{"items", {{{"component_id", "filestream"},
                                                   {"unit_id", "u1"},
                                                   {"state", "HEALTHY"},
                                                   {"updated_at", "2024-05-01T10:11:12.345678Z"}}}}}));
  // For an elastic-agent host, logs reads the components endpoint, and --level is not sent there
  // (the request list shows no query).
  auto components = run({"agent", "logs", "ea-1", "--level", "ERROR"});
  ASSERT_EQ(components.code, 0) << components.err;
  // The microseconds of updated_at are dropped, as with the other timestamps.
  EXPECT_EQ(components.out,
            "COMPONENT   UNIT  TYPE  STATE    UPDATED               MESSAGE\n"
            "filestream  u1    -     HEALTHY  2024-05-01T10:11:12Z  -\n");

  // One host reply for each of the four vector runs below.
  for (int i = 0; i < 4; ++i) host_with("/api/v1/hosts/web-1", {{{"kind", "vector"}, {"id", "a1"}}});
  server.enqueue("GET", "/api/v1/agents/a1/logs", FakeReply::json(200, {{"items", json::array()}}));
  server.enqueue("GET", "/api/v1/agents/a1/logs", FakeReply::json(200, {{"items", json::array()}}));
  server.enqueue("GET", "/api/v1/agents/a1/pipeline", FakeReply::json(200, json::object()));
  server.enqueue("GET", "/api/v1/agents/a1/events",
                 FakeReply::json(200, {{"items", {{{"ts", "t1"}, {"field", "health"}, {"from", "ok"}, {"to", "degraded"}}}}}));
  // The level is lower-cased, including the non-ASCII first letter, and sent UTF-8
  // percent-encoded: "ÉRROR" becomes level=%C3%A9rror.
  EXPECT_EQ(run({"agent", "logs", "web-1", "--level", "ÉRROR"}).code, 0);
  EXPECT_EQ(run({"agent", "logs", "web-1"}).code, 0);
  // With no options, pipeline sends its defaults: which=applied, measure=received, minutes=15.
  EXPECT_EQ(run({"agent", "pipeline", "web-1"}).code, 0);
  auto events = run({"agent", "events", "web-1"});
  EXPECT_EQ(events.out, "TIME  FIELD   FROM  TO        DETAIL\nt1    health  ok    degraded  -\n");

  std::vector<std::string> agent_targets;
  // Host reads are filtered out so only the agent endpoint targets are compared.
  for (const std::string& t : requests_sent())
    if (t.starts_with("GET /api/v1/agents/")) agent_targets.push_back(t);
  EXPECT_EQ(agent_targets, (std::vector<std::string>{
                               "GET /api/v1/agents/e1/components",
                               "GET /api/v1/agents/a1/logs?level=%C3%A9rror",
                               "GET /api/v1/agents/a1/logs",
                               "GET /api/v1/agents/a1/pipeline?which=applied&measure=received&minutes=15",
                               "GET /api/v1/agents/a1/events"}));
}

// Checks the effect class that commands --json reports for each leaf command. Group names such as
// "agent" or "agent diagnostics" must not be listed.
TEST_F(HostsAgent, RegistryListsTheCommands) {
  auto r = run({"commands", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, std::string> effects;
  const json document = json::parse(r.out);
  // Builds a name-to-effect map; any name missing from it reads back as "" in the check below and
  // fails there.
  for (const json& entry : document["commands"]) effects[entry["name"].get<std::string>()] = entry["effect"].get<std::string>();
  const std::pair<std::string, std::string> expected[] = {
      {"hosts", "remote-read"},          {"host show", "remote-read"},  {"host label", "remote-write"},
      {"host owner", "remote-write"},    {"host forget", "remote-write"}, {"host set-availability", "remote-write"},
      {"agent show", "remote-read"},     {"agent config", "remote-read"}, {"agent pipeline", "remote-read"},
      {"agent live", "remote-read"},     {"agent logs", "remote-read"}, {"agent events", "remote-read"},
      {"agent tap", "remote-run"},       {"agent restart", "remote-write"}, {"agent approve", "remote-write"},
      {"agent quarantine", "remote-write"}, {"agent release", "remote-write"}, {"agent action", "remote-write"},
      {"agent diagnostics request", "remote-write"}, {"agent diagnostics list", "remote-read"},
      {"agent diagnostics download", "remote-write"}, {"agent revoke-credential", "remote-write"},
      {"agent forget", "remote-write"},  {"usage list", "remote-read"}, {"usage show", "remote-read"},
      {"agent enroll", "remote-write"},
  };
  for (const auto& [name, effect] : expected) EXPECT_EQ(effects[name], effect) << name;
  EXPECT_FALSE(effects.contains("agent"));
  EXPECT_FALSE(effects.contains("host"));
  EXPECT_FALSE(effects.contains("agent diagnostics"));
  EXPECT_FALSE(effects.contains("usage"));
}

}  // namespace
}  // namespace qm
