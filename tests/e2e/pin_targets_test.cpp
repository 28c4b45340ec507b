// The pin and targets groups through the built binary against the fake API
// server.
#include <gtest/gtest.h>

#include "e2e/api_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;

using Argv = std::vector<std::string>;

// Fixture for the pin and targets commands; it adds two helpers on top of test::ApiCommandTest's
// fake server and run().
class PinsAndTargets : public test::ApiCommandTest {
 protected:
  // Queues a single reply for the lookup of host web-1 with the given agents array; `pin create
  // --agent web-1` reads this host to find the agent it pins.
  void host_with(json agents) {
    server.enqueue("GET", "/api/v1/hosts/web-1", FakeReply::json(200, {{"name", "web-1"}, {"agents", std::move(agents)}}));
  }
  // Parses the body of the most recently recorded request, so call it only after a request whose
  // body is JSON.
  json last_body() { return json::parse(server.requests().back().body); }
};

// ---- pin

TEST_F(PinsAndTargets, PinList) {
  // One agent pin and one selector pin, with fields chosen to exercise every column: a fractional
  // start time, a null expiry, a missing start and a selector object.
  server.enqueue("GET", "/api/v1/pins", FakeReply::json(200, json::parse(R"({"items": [
      {"id": "p1", "revision": 42, "agent_id": "agt-1", "agents": 1, "active_now": true,
       "starts_at": "2030-01-01T10:00:00.123456Z", "expires_at": null, "reason": "freeze"},
      {"id": "p2", "revision": 7, "agent_kinds": ["vector", "alloy"], "selector": {"matchLabels": {"env": "prod"}},
       "agents": 12, "active_now": false, "reason": "canary"}]})")));
  auto r = run({"pin", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(requests_sent(), Argv{"GET /api/v1/pins"});
  // Each column is as wide as its widest cell plus two spaces (REVISION is 8 wide, so "r42" is
  // followed by 7 spaces). Fractional seconds are dropped, null or absent times show "-",
  // active_now maps to yes/no, and a selector target is the comma-joined kinds followed by the
  // selector as compact JSON.
  EXPECT_EQ(r.out,
            "ID  REVISION  TARGET                                       AGENTS  ACTIVE  FROM                  UNTIL"
            "  REASON\n"
            "p1  r42       agent agt-1                                  1       yes     2030-01-01T10:00:00Z  -"
            "      freeze\n"
            "p2  r7        vector,alloy {\"matchLabels\":{\"env\":\"prod\"}}  12      no      -                     -"
            "      canary\n");

  // A reply without "items" still prints the header, with each column only as wide as its heading.
  server.enqueue("GET", "/api/v1/pins", FakeReply::json(200, {{"total", 0}}));
  auto empty = run({"pin", "list"});
  EXPECT_EQ(empty.out, "ID  REVISION  TARGET  AGENTS  ACTIVE  FROM  UNTIL  REASON\n");

  // With -o json the reply is printed whole at two-space indent, including the key "x" that the
  // table ignores.
  server.enqueue("GET", "/api/v1/pins", FakeReply::json(200, {{"items", json::array()}, {"x", 1}}));
  auto j = run({"-o", "json", "pin", "list"});
  EXPECT_EQ(j.out, "{\n  \"items\": [],\n  \"x\": 1\n}\n");
}

// A pin for one host's agent: the host is looked up first, then the pin is posted with that
// agent's id.
TEST_F(PinsAndTargets, PinCreateForOneAgent) {
  // With only one agent, no --kind is needed; the slash in the id is sent unchanged in the body.
  host_with({{{"kind", "vector"}, {"id", "agt/1"}}});
  server.enqueue("POST", "/api/v1/pins", FakeReply::json(201, {{"id", "p1"}, {"revision", 7}, {"agents", 1}}));
  auto r = run({"pin", "create", "--revision", "7", "--reason", "r", "--agent", "web-1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pin p1 to r7: 1 agent(s)\n");
  // The host lookup must come before the POST, because the body needs the agent id.
  EXPECT_EQ(requests_sent(), (Argv{"GET /api/v1/hosts/web-1", "POST /api/v1/pins"}));
  // Times not given go as JSON null rather than being left out.
  EXPECT_EQ(last_body(), json::parse(R"({"agent_id": "agt/1", "expires_at": null, "reason": "r",
                                         "revision": 7, "starts_at": null})"));

  // Several agents: --kind picks one; the agent's id goes over as it is, whatever its type.
  server.clear_requests();
  // Two agents, so --kind vector picks the one whose id is the number 17.
  host_with({{{"kind", "vector"}, {"id", 17}}, {{"kind", "telegraf"}, {"id", "t"}}});
  server.enqueue("POST", "/api/v1/pins", FakeReply::json(201, {{"id", "p2"}}));
  auto k = run({"pin", "create", "--revision", "7", "--reason", "r", "--agent", "web-1", "--kind", "vector",
                "--from", "2030-01-01", "--until", "tomorrow"});
  ASSERT_EQ(k.code, 0) << k.err;
  // The reply lacks revision and agents: the revision prints as "rnull" and the agent count as
  // "-".
  EXPECT_EQ(k.out, "pin p2 to rnull: - agent(s)\n");
  // --from and --until are passed through as text without being parsed, so "tomorrow" arrives as
  // given.
  EXPECT_EQ(last_body(), json::parse(R"({"agent_id": 17, "expires_at": "tomorrow", "reason": "r",
                                         "revision": 7, "starts_at": "2030-01-01"})"));

  // A host reply the command must refuse, plus any extra arguments, the expected exit code and the
  // exact error text.
  struct Refusal {
    json agents;
    Argv extra;
    int code;
    const char* err;
  };
  // Several agents without --kind is a usage error (exit 2); a host with no matching kind, or no
  // agents at all, exits 1.
  const Refusal refusals[] = {
      {{{{"kind", "vector"}}, {{"kind", "telegraf"}}}, {}, 2, "error: host web-1 has several agents; give --kind\n"},
      {{{{"kind", "vector"}}}, {"--kind", "alloy"}, 1, "error: host web-1 has no alloy agent\n"},
      {json::array(), {}, 1, "error: host web-1 has no agents\n"},
  };
  // Each refusal happens after the host lookup and before any POST.
  for (const Refusal& c : refusals) {
    server.clear_requests();
    host_with(c.agents);
    Argv argv{"pin", "create", "--revision", "7", "--reason", "r", "--agent", "web-1"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    auto f = run(argv);
    EXPECT_EQ(f.code, c.code) << f.err;
    EXPECT_EQ(f.err, c.err);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(requests_sent(), Argv{"GET /api/v1/hosts/web-1"});
  }
}

// A selector pin names agent kinds and labels instead of a host, so no host lookup is made.
TEST_F(PinsAndTargets, PinCreateForASelector) {
  server.enqueue("POST", "/api/v1/pins", FakeReply::json(201, {{"id", "p3"}, {"revision", -1}, {"agents", 0}}));
  // The "--revision=-1" form binds the negative number to the option; a repeated --kind is kept,
  // duplicates and order included.
  auto r = run({"pin", "create", "--revision=-1", "--reason", "r", "--selector", "env=prod", "--kind", "vector",
                "--kind", "alloy", "--kind", "vector"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pin p3 to r-1: 0 agent(s)\n");
  EXPECT_EQ(requests_sent(), Argv{"POST /api/v1/pins"});
  json body = last_body();
  EXPECT_EQ(body["revision"], -1);
  EXPECT_EQ(body["agent_kinds"], json::parse(R"(["vector", "alloy", "vector"])"));
  EXPECT_EQ(body["selector"]["matchLabels"], json::parse(R"({"env": "prod"})"));
  // A selector pin leaves agent_id out entirely, while an agent pin sends null for the fields it
  // does not set.
  EXPECT_FALSE(body.contains("agent_id"));
  EXPECT_TRUE(body["starts_at"].is_null());

  server.enqueue("POST", "/api/v1/pins", FakeReply::json(201, {{"id", "p4"}, {"b", 1}}));
  // An empty --selector is accepted, and "--revision" followed by "-2" as a separate word still
  // parses as a value.
  auto j = run({"-o", "json", "pin", "create", "--revision", "-2", "--reason", "r", "--selector", "", "--kind", "alloy"});
  ASSERT_EQ(j.code, 0) << j.err;
  // The JSON output is the reply with keys in sorted order ("b" before "id").
  EXPECT_EQ(j.out, "{\n  \"b\": 1,\n  \"id\": \"p4\"\n}\n");
  EXPECT_EQ(last_body()["revision"], -2);
}

// Every malformed pin command exits 2 with an error prefix and sends no request.
TEST_F(PinsAndTargets, PinRefusalsSendNothing) {
  struct Case {
    Argv extra;
    const char* err_start;
  };
  // Covers missing targets, conflicting targets, too many kinds, a bad selector, a kind in the
  // wrong case and an empty agent name.
  const Case cases[] = {
      {{}, "error: give --selector with --kind, or --agent HOST\n"},
      {{"--kind", "vector"}, "error: give --selector with --kind, or --agent HOST\n"},
      {{"--agent", "web-1", "--kind", "vector", "--kind", "alloy"}, "error: an agent pin takes one --kind\n"},
      {{"--selector", "env=prod"}, "error: a selector pin needs --kind\n"},
      {{"--selector", "env in (a", "--kind", "vector"}, "error: invalid selector: "},
      {{"--selector", "env=prod", "--agent", "web-1", "--kind", "vector"}, "error: the argument '--agent <AGENT>' cannot be used with"},
      {{"--agent", "web-1", "--kind", "Vector"}, "error: invalid value 'Vector'"},
      {{"--agent", "", "--kind", "vector"}, "error: "},
  };
  for (const Case& c : cases) {
    Argv argv{"pin", "create", "--revision", "7", "--reason", "r"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    auto r = run(argv);
    EXPECT_EQ(r.code, 2) << r.err;
    // rfind at position 0 tests that stderr starts with the expected prefix.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A non-numeric revision, a missing --revision or --reason, a ".." or empty pin id, and a bare
  // group are all refused by the fixture helper.
  expect_refused_without_requests({{"pin", "create", "--revision", "x", "--reason", "r", "--agent", "a"},
                                   {"pin", "create", "--reason", "r", "--agent", "a"},
                                   {"pin", "create", "--revision", "1", "--agent", "a"},
                                   {"pin", "delete", ".."},
                                   {"pin", "delete", ""},
                                   {"pin"}});
  // Nothing was sent during the whole test, the looped cases included.
  EXPECT_TRUE(server.requests().empty());
}

// The pin id is escaped in the path (space as %20, slash as %2F), so "a b/c" stays a single path
// segment.
TEST_F(PinsAndTargets, PinDelete) {
  for (bool as_json : {false, true}) {
    server.clear_requests();
    // A 204 reply with an empty body counts as success.
    server.enqueue("DELETE", "/api/v1/pins/a%20b%2Fc", FakeReply::text(204, ""));
    Argv argv{"pin", "delete", "a b/c"};
    if (as_json) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(requests_sent(), Argv{"DELETE /api/v1/pins/a%20b%2Fc"});
    // In JSON mode the client builds {"deleted": id} itself, because the reply has no body.
    EXPECT_EQ(r.out, as_json ? "{\n  \"deleted\": \"a b/c\"\n}\n" : "deleted pin a b/c\n");
  }
}

// ---- targets

TEST_F(PinsAndTargets, TargetsReadRequests) {
  // Each entry gives the argv, the path requested, the reply and the expected output. Absent
  // fields print "-"; --q is query-encoded (space as %20, plus as %2B); a negative --version goes
  // into the path unchanged; a diff without "against" shows "v-".
  expect_reads({
      {{"targets", "list"}, "/api/v1/targets", {{"items", {{{"name", "edge"}, {"version", {{"version", 2}}}}}}},
       "NAME  OWNER  SOURCE  CONNECTION  VERSION  TARGETS  USES\nedge  -      -       -           2        -        -\n"},
      {{"targets", "show", "a b/c"}, "/api/v1/targets/a%20b%2Fc", {{"name", "a b/c"}, {"targets", {{{"key", "k"}}}}},
       "name:       a b/c\nowner:      -\nsource:     -\nconnection: -\nversion:    -\ntargets:    -\n"
       "uses:       -\nheld run:   -\n\nKEY  ADDRESS  NAME\nk    -        -\n"},
      {{"targets", "show", "web", "--q", "eu west"}, "/api/v1/targets/web?q=eu%20west", json::object(),
       "name:       -\nowner:      -\nsource:     -\nconnection: -\nversion:    -\ntargets:    -\n"
       "uses:       -\nheld run:   -\n\nKEY  ADDRESS  NAME\n"},
      {{"targets", "show", "web", "--version", "3"}, "/api/v1/targets/web/versions/3",
       {{"version", 3}, {"created_at", "2026-01-02T03:04:05.5Z"}},
       "version: 3\ntargets: -\ncreated: 2026-01-02T03:04:05.5Z\n\nKEY  ADDRESS  NAME\n"},
      {{"targets", "show", "web", "--version", "-3", "--q", "a+b"}, "/api/v1/targets/web/versions/-3?q=a%2Bb", json::object(),
       "version: -\ntargets: -\ncreated: -\n\nKEY  ADDRESS  NAME\n"},
      {{"targets", "versions", "web"}, "/api/v1/targets/web/versions", {{"items", {{{"version", 1}, {"count", 4}}}}},
       "VERSION  TARGETS  RUN  CREATED\n1        4        -    -\n"},
      {{"targets", "diff", "web", "5"}, "/api/v1/targets/web/versions/5/diff", {{"version", 5}}, "v- \u2192 v5\n"},
      {{"targets", "diff", "web", "5", "--against", "2"}, "/api/v1/targets/web/versions/5/diff?against=2",
       {{"version", 5}, {"against", 2}, {"added", {{{"key", "n"}, {"attrs", {{"zone", "a"}}}}}}},
       "v2 \u2192 v5\n+ n zone=a\n"},
      {{"targets", "runs", "web"}, "/api/v1/targets/web/runs", {{"items", {{{"id", "r1"}, {"state", "done"}}}}},
       "RUN  TRIGGER  STATE  TARGETS  ADDED  REMOVED  VERSION  CREATED\n"
       "r1   -        done   -        -      -        -        -\n"},
    });
}

// A show reply that is not a JSON object, or is empty, prints an empty detail; a reply that cannot
// be parsed is an error.
TEST_F(PinsAndTargets, TargetsShowOfAReplyThatIsNoSet) {
  const std::string empty_detail =
      "name:       -\nowner:      -\nsource:     -\nconnection: -\nversion:    -\ntargets:    -\n"
      "uses:       -\nheld run:   -\n\nKEY  ADDRESS  NAME\n";
  // An empty reply, or JSON that is no object, shows as a set with no values.
  for (const char* body : {"", "[]", "null"}) {
    // Served as raw text labelled as JSON, so that bodies which are not objects reach the client
    // unchanged.
    server.enqueue("GET", "/api/v1/targets/web", FakeReply::text(200, body, {{"content-type", "application/json"}}));
    auto r = run({"targets", "show", "web"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, empty_detail) << body;
  }
  // Targets read before the reply turned out broken are not shown, nor is
  // a set made up of text.
  for (const char* body : {"not json", R"({"name": "web", "targets": [{"key": "a"}, )"}) {
    server.enqueue("GET", "/api/v1/targets/web", FakeReply::text(200, body, {{"content-type", "application/json"}}));
    auto r = run({"targets", "show", "web"});
    // A broken body exits 1 and prints nothing, not even the targets parsed before the break.
    EXPECT_EQ(r.code, 1) << body;
    EXPECT_EQ(r.out, "") << body;
    EXPECT_TRUE(r.err.starts_with("error: unexpected answer from GET /api/v1/targets/web: ")) << r.err;
  }
}

// f.csv exists so that the ".." push fails on the set name and not on a missing file. The other
// cases are a missing subcommand or version, values that are not integers, 2147483648 (one past
// the 32-bit maximum), and empty, "." or ".." names.
TEST_F(PinsAndTargets, TargetsRefusalsSendNothing) {
  home.write("f.csv", "key\n");
  expect_refused_without_requests({
      {"targets"},
      {"targets", "diff", "web"},
      {"targets", "diff", "web", "five"},
      {"targets", "diff", "web", "5", "--against", "x"},
      {"targets", "show", "web", "--version", "2147483648"},
      {"targets", "show", "web", "--version", "1.5"},
      {"targets", "show", ""},
      {"targets", "versions", "."},
      {"targets", "push", "..", (home.path() / "f.csv").string()},
      {"targets", "push", "web"},
  });
}

// A dry-run push reports what the push would do; a reply with any exceeded limit exits 3.
TEST_F(PinsAndTargets, TargetsPushDryRun) {
  // The upper-case .CSV extension is still sent as text/csv.
  std::string file = home.write("hosts.CSV", "key,address\na,10.0.0.1\n").string();
  // Two exceeded limits and one added target; there is no approver, so "decided by -".
  json held = json::parse(R"({"exceeded": ["max_removed", "max_changed"],
      "effect": {"targets": {"set": "web", "count": 1, "added": 1, "removed": 0, "changed": 0, "version": 2},
                 "agents_changed": 0, "agents_total": 4, "changes": [{"change": "added", "key": "a"}]}})");
  const std::string held_text =
      "target set:      web\ntargets:         1\nadded:           1\nremoved:         0\nchanged:         0\n"
      "version written: 2\nagents changed:  0 of 4\n  added a\n"
      "would be held: exceeds max_removed,max_changed (decided by -)\n";
  struct Case {
    json reply;
    bool as_json;
    int code;
    std::string out;
  };
  // A non-empty "exceeded" gives exit 3 in both output modes; an empty or null "exceeded" gives
  // exit 0.
  const Case cases[] = {
      {held, false, 3, held_text},
      {held, true, 3, held.dump(2) + "\n"},
      {{{"exceeded", json::array()}}, false, 0, ""},
      {{{"exceeded", nullptr}, {"approver", "ops"}}, true, 0, "{\n  \"approver\": \"ops\",\n  \"exceeded\": null\n}\n"},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    server.enqueue("POST", "/api/v1/targets/web/push?dry_run=true", FakeReply::json(200, c.reply));
    Argv argv{"targets", "push", "web", file, "--dry-run"};
    if (c.as_json) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    EXPECT_EQ(r.code, c.code) << r.err;
    // An empty expected output means the output is not checked for that case.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method + " " + request.target, "POST /api/v1/targets/web/push?dry_run=true");
    EXPECT_EQ(request.header("content-type"), "text/csv");
    // Every push request carries an idempotency-key header.
    EXPECT_TRUE(request.header("idempotency-key"));
    // The file bytes are sent unchanged as the body.
    EXPECT_EQ(request.body, "key,address\na,10.0.0.1\n");
  }
  // The label-writing block when the effect has no targets object.
  server.enqueue("POST", "/api/v1/targets/web/push?dry_run=true", FakeReply::json(200, {{"exceeded", json::array()}}));
  // Without an effect object the summary falls back to its other block, which starts with
  // "records:" set to "-".
  EXPECT_EQ(run({"targets", "push", "web", file, "--dry-run"}).out.rfind("records:             -\n", 0), 0u);
}

// The content type follows the file's final extension only: "t.csv.bak" and ".csv" (a name with no
// extension) go as JSON, and only sub/t.csv goes as text/csv. State "held" exits 3, while "Held"
// in other case exits 0.
TEST_F(PinsAndTargets, TargetsPushRun) {
  struct Case {
    const char* file;
    std::string contents;
    const char* type;
    json reply;
    int code;
  };
  const Case cases[] = {
      {"t.json", R"([{"key": "a"}])", "application/json", {{"id", "run-1"}, {"state", "held"}}, 3},
      {"t.csv.bak", "", "application/json", {{"id", "run-1"}, {"state", "Held"}}, 0},
      {".csv", "k\n", "application/json", {{"state", "done"}}, 0},
      {"sub/t.csv", "k\n", "text/csv", json::object(), 0},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    home.write(c.file, c.contents);
    // The set name "web 1" is escaped as web%201 in the path.
    server.enqueue("POST", "/api/v1/targets/web%201/push", FakeReply::json(200, c.reply));
    // A relative FILE is read from the current directory.
    auto options = test::server_run_options(server.url(), home.str());
    // The run's cwd is home, so the relative names in cases resolve under it.
    options.cwd = home.str();
    auto r = test::run_quillctl({"targets", "push", "web 1", c.file}, options);
    EXPECT_EQ(r.code, c.code) << c.file << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/v1/targets/web%201/push");
    EXPECT_EQ(server.requests()[0].header("content-type"), c.type) << c.file;
    EXPECT_EQ(server.requests()[0].body, c.contents);
  }
  // t.json is still there from the first case; a held run exits 3 and prints the run fields
  // followed by the effect.
  server.enqueue("POST", "/api/v1/targets/web/push",
                 FakeReply::json(200, {{"id", "run-1"}, {"state", "held"}, {"created_at", "2026-01-02T03:04:05.678Z"},
                                       {"effect", {{"targets", {{"set", "web"}}}}}}));
  auto r = run({"targets", "push", "web", (home.path() / "t.json").string()});
  EXPECT_EQ(r.code, 3);
  // Missing fields show "-", and the created time keeps its fractional seconds here.
  EXPECT_EQ(r.out,
            "run:      run-1\nstate:    held\nerror:    -\nexceeded: -\napprover: -\ncreated:  2026-01-02T03:04:05.678Z\n"
            "target set:      web\ntargets:         -\nadded:           -\nremoved:         -\nchanged:         -\n"
            "version written: -\nagents changed:  - of -\n");
}

// Bad replies and bad files: no reply and no parse are failures, while any parsed JSON is shown as
// a run.
TEST_F(PinsAndTargets, TargetsPushFailures) {
  std::string file = home.write("t.csv", "k\n").string();
  // The 0xFF byte makes the file invalid UTF-8.
  home.write("bad.csv", "k\n\xff\n");
  // The reply is read strictly: no reply at all (white space alone
  // included), or one that is no JSON, is no success. Any JSON is a run
  // read with fallbacks: one of another kind shows as a run of "-".
  const std::pair<const char*, int> replies[] = {{"", 1},   {" \n", 1}, {"not json", 1}, {"{} x", 1},
                                                 {"{}", 0}, {"[]", 0},   {"\"ok\"", 0}};
  for (const auto& [body, code] : replies) {
    server.enqueue("POST", "/api/v1/targets/web/push", FakeReply::text(200, body, {{"content-type", "application/json"}}));
    auto r = run({"targets", "push", "web", file});
    EXPECT_EQ(r.code, code) << body << r.err;
    if (code) {
      EXPECT_EQ(r.out, "") << body;
    } else {
      EXPECT_TRUE(r.out.starts_with("run:      -\nstate:    -\n")) << body << r.out;
    }
    // This matches "" (its first byte is the terminator) and " \n", the two bodies that count as
    // empty.
    if (body[0] == '\0' || body[0] == ' ') {
      EXPECT_EQ(r.err, "error: unexpected answer from POST /api/v1/targets/web/push: an empty body\n");
    }
  }
  // An unreadable file or one that is not UTF-8 text is never sent.
  server.clear_requests();
  // The error quotes the path followed by the platform's own missing-file message.
  auto missing = run({"targets", "push", "web", (home.path() / "none.csv").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: " + (home.path() / "none.csv").string() + ": " + test::missing_file_message() + "\n");
  auto binary = run({"targets", "push", "web", (home.path() / "bad.csv").string()});
  EXPECT_EQ(binary.code, 1);
  EXPECT_EQ(binary.err.rfind("error: " + (home.path() / "bad.csv").string() + ": ", 0), 0u) << binary.err;
  // Neither the missing file nor the non-UTF-8 file produced a request.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qm
