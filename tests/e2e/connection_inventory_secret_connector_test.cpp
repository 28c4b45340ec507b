// The connection, inventory, secret and connector groups through the built
// binary against the fake API server.
#include <gtest/gtest.h>

#include "e2e/api_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

using nlohmann::json;
using test::FakeReply;

using Argv = std::vector<std::string>;

class Connections : public test::ApiCommandTest {
 protected:
  // From the test's folder, with `stdin_text` as standard input (a pipe).
  test::RunResult run_in(Argv argv, const std::string& stdin_text = "", bool as_json = false) {
    // Prepends the output flag so it sits before the subcommand, e.g. {"-o", "json", "connection",
    // "run", "cmdb"}; argv is taken by value so the caller's vector stays unchanged.
    if (as_json) argv.insert(argv.begin(), {"-o", "json"});
    auto options = test::server_run_options(server.url(), home.str());
    // Runs from the home folder so relative paths such as "c.json" or "./-" resolve to files
    // written with home.write.
    options.cwd = home.str();
    options.stdin_text = stdin_text;
    return test::run_quillctl(argv, options);
  }
  // Parses the i-th recorded request body as JSON, so key order does not matter when comparing;
  // at() throws when fewer than i+1 requests were recorded.
  json body(size_t i) { return json::parse(server.requests().at(i).body); }
  // Splits "METHOD target" at the first space, e.g. "POST /api/v1/connections" queues a 200 JSON
  // reply for POST on /api/v1/connections; every reply queued this way has status 200.
  void reply(const std::string& request, json answer) {
    size_t space = request.find(' ');
    server.enqueue(request.substr(0, space), request.substr(space + 1), FakeReply::json(200, std::move(answer)));
  }
};

// The run block of a run with only an id and a state, its effect empty.
std::string run_block(const std::string& id, const std::string& state) {
  // Expected text for a run block whose run and state are the only fields set: every other field
  // prints "-", and "agents changed" prints "- of -".
  return "run:      " + id + "\nstate:    " + state +
         "\nerror:    -\nexceeded: -\napprover: -\ncreated:  -\n"
         "records:             -\nmatched:             -\nhosts created:       -\nhosts changed:       -\n"
         "hosts losing labels: -\nagents changed:      - of -\nkeys changed:        -\nsensitive keys:      -\n"
         "members added:       -\nmembers removed:     -\nmembers pending:     -\n";
}

// ---- connection

TEST_F(Connections, ListAndRunsDeriveTheirColumnsOnACopy) {
  // The third item is the bare number 7; the table still prints a row for it, with "-" in every
  // column. HELD is "yes" only where held_run is present.
  json list = json::parse(R"({"items": [
      {"name": "cmdb", "kind": "inventory", "label_keys": ["env", "team"], "enabled": true,
       "last_run": {"id": "r2", "state": "done"}, "held_run": {"id": "r3"}},
      {"name": "ldap", "kind": "directory", "enabled": false}, 7]})");
  // HOSTS and AGENTS come from effect.hosts_changed and effect.agents_changed; CREATED drops the
  // fractional seconds, so "03:04:05.678Z" prints as "03:04:05Z". The name "a b" goes into the
  // path as a%20b.
  json runs = json::parse(R"({"items": [
      {"id": "r2", "trigger": "push", "state": "held", "exceeded": ["max_removed"],
       "effect": {"agents_changed": 4, "hosts_changed": 2}, "created_at": "2026-01-02T03:04:05.678Z"},
      {"id": "r1"}]})");
  expect_reads({
      {{"connection", "list"}, "/api/v1/connections", list,
       "NAME  KIND       KEYS      ENABLED  LAST RUN  HELD\n"
       "cmdb  inventory  env,team  yes      done      yes\n"
       "ldap  directory  -         no       -         no\n"
       "-     -          -         -        -         -\n"},
      {{"connection", "runs", "a b"}, "/api/v1/connections/a%20b/runs", runs,
       "ID  TRIGGER  STATE  HOSTS  AGENTS  EXCEEDED     CREATED\n"
       "r2  push     held   2      4       max_removed  2026-01-02T03:04:05Z\n"
       "r1  -        -      -      -       -            -\n"},
  });
}

TEST_F(Connections, ShowPrintsEachRunOnce) {
  // A connection with every field: the config object prints as compact JSON and credential_set
  // true prints "set".
  const std::string fields =
      "connection: cmdb\nkind:       inventory\nconfig:     {\"url\":\"x\"}\ncredential: set\n"
      "label keys: env\nlimits:     null\nenabled:    yes\n";
  // For an empty object, missing text fields print "-", config and limits print "null", and
  // credential prints an en dash rather than "-".
  const std::string bare =
      "connection: -\nkind:       -\nconfig:     null\ncredential: \u2013\nlabel keys: -\nlimits:     null\n"
      "enabled:    -\n";
  json base = {{"name", "cmdb"}, {"kind", "inventory"}, {"config", {{"url", "x"}}}, {"credential_set", true},
               {"label_keys", {"env"}}, {"enabled", true}};
  json both = base;
  both["held_run"] = {{"id", "r3"}, {"state", "held"}};
  both["last_run"] = {{"id", "r3"}, {"state", "held"}};
  json apart = base;
  apart["held_run"] = {{"id", "r3"}};
  apart["last_run"] = {{"id", "r2"}, {"state", "done"}};
  struct Case {
    json connection;
    std::string out;
  };
  // The second case passes credential_set as the string "true" and held_run as a bare string; the
  // expected output is still the bare output. With "both" the held and last runs share id r3 and
  // only the held block prints. With "apart" the ids differ and both print; the held block shows
  // "-" because that held_run has no state.
  const Case cases[] = {
      {json::object(), bare},
      {{{"credential_set", "true"}, {"held_run", "r3"}}, bare},
      {base, fields},
      {both, fields + "\nheld run:\n" + run_block("r3", "held")},
      {apart, fields + "\nheld run:\n" + run_block("r3", "-") + "\nlast run:\n" + run_block("r2", "done")},
  };
  // Every case queues a single GET reply, so show must send exactly one request per run.
  for (const Case& c : cases) {
    server.enqueue("GET", "/api/v1/connections/cmdb", FakeReply::json(200, c.connection));
    auto r = run_in({"connection", "show", "cmdb"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.connection.dump();
  }
}

TEST_F(Connections, OneRequestCommands) {
  home.write("c.json", R"({"name": "cmdb", "credential": {"token": "s3"}, "kind": "inventory"})");
  struct Case {
    Argv argv;
    std::string request;
    json reply;
    std::string out;
  };
  // Some text lines take the name from the reply and others take it from argv. create prints the
  // reply's name (cmdb-1), and update with an empty reply prints "-". delete prints the argument
  // "a b" even though the reply says "x", and discard prints "run+1" rather than the reply's id.
  // "/" is sent as %2F and "+" as %2B.
  const Case cases[] = {
      {{"connection", "create", "c.json"}, "POST /api/v1/connections", {{"name", "cmdb-1"}},
       "created connection cmdb-1\n"},
      {{"connection", "update", "a/b", "c.json"}, "PATCH /api/v1/connections/a%2Fb", json::object(),
       "updated connection -\n"},
      {{"connection", "delete", "a b"}, "DELETE /api/v1/connections/a%20b", {{"name", "x"}},
       "deleted connection a b\n"},
      {{"connection", "apply", "cmdb", "run 1"}, "POST /api/v1/connections/cmdb/runs/run%201/apply",
       {{"id", "run 1"}, {"state", "applied"}}, run_block("run 1", "applied")},
      {{"connection", "discard", "cmdb", "run+1"}, "POST /api/v1/connections/cmdb/runs/run%2B1/discard",
       {{"id", "x"}}, "discarded run run+1\n"},
      {{"connection", "cloud-manage", "cmdb", "renew"}, "POST /api/v1/connections/cmdb/grafana-cloud/manage",
       json::object(), "renew: done\n"},
  };
  for (const Case& c : cases) {
    // Each command runs twice, as text and with -o json, so the same request must go out in both
    // modes.
    for (bool as_json : {false, true}) {
      server.clear_requests();
      reply(c.request, c.reply);
      auto r = run_in(c.argv, "", as_json);
      ASSERT_EQ(r.code, 0) << c.request << r.err;
      EXPECT_EQ(requests_sent(), Argv{c.request});
      bool deleted = c.request.starts_with("DELETE");
      // In JSON mode a DELETE prints {"ok": true}, whatever the server answered; every other
      // command prints the server's reply, indented by two spaces.
      EXPECT_EQ(r.out, !as_json ? c.out : deleted ? "{\n  \"ok\": true\n}\n" : c.reply.dump(2) + "\n") << c.request;
    }
  }
  server.clear_requests();
  reply("POST /api/v1/connections", {{"name", "cmdb"}});
  reply("POST /api/v1/connections/cmdb/grafana-cloud/manage", json::object());
  // The file goes as it was read, credential included, and is never shown.
  auto created = run_in({"connection", "create", "c.json"});
  // Compared as parsed JSON, so key order does not matter; the body must carry the file's fields
  // unchanged, credential token included.
  EXPECT_EQ(body(0), json::parse(R"({"credential": {"token": "s3"}, "kind": "inventory", "name": "cmdb"})"));
  EXPECT_EQ(created.out.find("s3"), std::string::npos);
  ASSERT_EQ(run_in({"connection", "cloud-manage", "cmdb", "check"}).code, 0);
  // cloud-manage sends its action word as {"action": ...}; the earlier "renew" case shows that the
  // text output is "ACTION: done".
  EXPECT_EQ(body(1), json::parse(R"({"action": "check"})"));
}

TEST_F(Connections, RunWaitsThenShowsTheNewestRun) {
  struct Case {
    const char* started;  // the state the run's operation starts in
    const char* final_state;
    json runs;
    int code;
    std::string out;
  };
  // With state "running" the operation is polled once. An operation that succeeds but leaves a run
  // in state "held" exits 3. "Held" with a capital letter exits 0, so that comparison is
  // case-sensitive. A failed operation exits 3 even when the run is "done". An empty or non-array
  // items prints a run block of dashes and exits 0.
  const Case cases[] = {
      {"running", "succeeded", {{"items", {{{"id", "r9"}, {"state", "held"}}, {{"id", "r8"}}}}}, 3,
       run_block("r9", "held")},
      {"succeeded", "", {{"items", {{{"id", "r9"}, {"state", "Held"}}}}}, 0, run_block("r9", "Held")},
      {"failed", "", {{"items", {{{"id", "r9"}, {"state", "done"}}}}}, 3, run_block("r9", "done")},
      {"succeeded", "", {{"items", json::array()}}, 0, run_block("-", "-")},
      {"succeeded", "", {{"items", "r9"}}, 0, run_block("-", "-")},
  };
  for (const Case& c : cases) {
    for (bool as_json : {false, true}) {
      server.clear_requests();
      reply("POST /api/v1/connections/cmdb/run", {{"id", "op 1"}, {"state", c.started}, {"kind", "sync"}});
      Argv sent{"POST /api/v1/connections/cmdb/run"};
      // An empty final_state means the operation started in a final state, so no poll request is
      // expected.
      if (*c.final_state) {
        reply("GET /api/v1/operations/op%201", {{"id", "op 1"}, {"state", c.final_state}});
        sent.push_back("GET /api/v1/operations/op%201");
      }
      // The newest run is read with limit=1 after the operation ends, in every case.
      sent.push_back("GET /api/v1/connections/cmdb/runs?limit=1");
      reply("GET /api/v1/connections/cmdb/runs?limit=1", c.runs);
      auto r = run_in({"connection", "run", "cmdb"}, "", as_json);
      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_EQ(requests_sent(), sent);
      EXPECT_EQ(body(0), json::object());
      const json& items = c.runs["items"];
      // JSON mode prints the first run, or null when items is empty or is not an array.
      std::string json_out = (items.is_array() && !items.empty() ? items[0] : json()).dump(2) + "\n";
      EXPECT_EQ(r.out, as_json ? json_out : c.out);
    }
  }
  // Without waiting: the operation's id alone, whatever comes of it.
  server.clear_requests();
  reply("POST /api/v1/connections/cmdb/run", {{"id", "op 1"}, {"state", "running"}});
  // --no-wait is a global flag placed before the subcommand; it prints the operation id, exits 0
  // and sends no poll or runs request.
  auto r = run_in({"--no-wait", "connection", "run", "cmdb"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "op 1\n");
  EXPECT_EQ(requests_sent(), Argv{"POST /api/v1/connections/cmdb/run"});
}

TEST_F(Connections, GrafanaCloud) {
  json answer = {{"stack", "s"}, {"resources", {1, 2}}};
  const std::string pretty = answer.dump(2) + "\n";
  for (bool as_json : {false, true}) {
    server.clear_requests();
    reply("GET /api/v1/connections/gc/grafana-cloud", answer);
    // cloud-setup prints the reply indented by two spaces in both modes, so -o json does not
    // change its output.
    auto setup = run_in({"connection", "cloud-setup", "gc"}, "", as_json);
    EXPECT_EQ(setup.out, pretty);
    reply("POST /api/v1/connections/grafana-cloud/discover", answer);
    // "-" reads the discovery document from stdin; whitespace around it is accepted.
    auto discover = run_in({"connection", "cloud-discover", "-"}, " {\"b\": 1,\n \"a\": [true]}\n\n", as_json);
    EXPECT_EQ(discover.code, 0) << discover.err;
    EXPECT_EQ(discover.out, pretty);
    // The stdin document is sent as compact JSON with keys in the order a, b, not as it was typed.
    EXPECT_EQ(server.requests().at(1).body, R"({"a":[true],"b":1})");
  }
  // A file literally named "-": "./-" must read that file rather than stdin (the stdin "{}" is
  // ignored), and a top-level array from d.json is accepted too.
  home.write("-", R"({"from": "file"})");
  home.write("d.json", "[1]");
  server.clear_requests();
  reply("POST /api/v1/connections/grafana-cloud/discover", answer);
  reply("POST /api/v1/connections/grafana-cloud/discover", answer);
  EXPECT_EQ(run_in({"connection", "cloud-discover", "./-"}, "{}").code, 0);
  EXPECT_EQ(run_in({"connection", "cloud-discover", "d.json"}).code, 0);
  EXPECT_EQ(body(0), json::parse(R"({"from": "file"})"));
  EXPECT_EQ(body(1), json::parse("[1]"));

  server.clear_requests();
  // An empty input, two documents, a truncated object and a byte that is not UTF-8 all fail with
  // exit 1 and the same message.
  for (const char* input : {"", "{} {}", "{", "\xff"}) {
    auto r = run_in({"connection", "cloud-discover", "-"}, input);
    EXPECT_EQ(r.code, 1) << input;
    EXPECT_EQ(r.err, "error: expected Cloud discovery JSON on stdin\n") << input;
  }
  // An empty path also exits 1, and none of these failures may send a request.
  auto dir = run_in({"connection", "cloud-discover", ""});
  EXPECT_EQ(dir.code, 1);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Connections, CloudExportDraftsOneStep) {
  struct Case {
    Argv extra;
    json body;
    json answer;
    std::string out;
  };
  // The first case shows the defaults: change_set_id null, empty inputs, labels and measurements,
  // and min_assurance "low". The second splits each --label at its first "=". A later "a=2"
  // replaces "a=b=c", "=x" gives an empty key and "k=" an empty value. Inputs keep their order and
  // --change-set "12" is sent as a string. Missing secret or change set ids print "-".
  const Case cases[] = {
      {{},
       json::parse(R"({"change_set_id": null, "inputs": [], "labels": {}, "layer_path": "layers/a.toml",
                       "measurements": [], "min_assurance": "low", "signal": "logs"})"),
       {{"step", "writer"}, {"secret", "gc-writer"}, {"change_set_id", "CS-4"}},
       "drafted the writer Secret gc-writer in change set CS-4; merge it, then run cloud-export again for the next "
       "step\n"},
      {{"--label", "a=b=c", "--input", "x", "--label", "=x", "--change-set", "12", "--label", "k=", "--input", "w",
        "--measurement", "cpu", "--label", "a=2", "--min-assurance", "high"},
       json::parse(R"({"change_set_id": "12", "inputs": ["x", "w"], "labels": {"": "x", "a": "2", "k": ""},
                       "layer_path": "layers/a.toml", "measurements": ["cpu"], "min_assurance": "high",
                       "signal": "logs"})"),
       {{"step", "writer"}}, "drafted the writer Secret - in change set -; merge it, then run cloud-export again "
                             "for the next step\n"},
      {{}, nullptr, {{"route", "r1"}}, "drafted the Route r1 in change set -; merge it, then run cloud-export again "
                                        "for the next step\n"},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    reply("POST /api/v1/connections/gc/grafana-cloud/export", c.answer);
    Argv argv{"connection", "cloud-export", "gc", "layers/a.toml", "logs"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    auto r = run_in(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The Route case has a null body, so its request body is not checked; only the text built from
    // "route" is.
    if (!c.body.is_null()) {
      EXPECT_EQ(body(0), c.body);
    }
  }
  server.clear_requests();
  // The first --label is valid but "nokey" has no "=", so the command exits 2 before any request.
  auto bad = run_in({"connection", "cloud-export", "gc", "l", "logs", "--label", "a=b", "--label", "nokey"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "error: --label nokey: expected KEY=VALUE\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Connections, RefusalsSendNothing) {
  // Each argv must fail without a request. The list includes "." and ".." as names, empty names,
  // extra or missing arguments, "Check" and "HIGH" whose case differs, the signal "traces" and a
  // repeated --change-set.
  expect_refused_without_requests({
      {"connection"},
      {"connection", "show", ""},
      {"connection", "delete", ""},
      {"connection", "runs", ".."},
      {"connection", "apply", "c"},
      {"connection", "apply", "c", "."},
      {"connection", "show", "a", "b"},
      {"connection", "create", ""},
      {"connection", "cloud-manage", "c", "Check"},
      {"connection", "cloud-export", "c", "l", "traces"},
      {"connection", "cloud-export", "c", "l", "logs", "--change-set", "1", "--change-set", "2"},
      {"connection", "cloud-export", "c", "l", "logs", "--min-assurance", "HIGH"},
      {"inventory"},
      {"inventory", "push", "c", ""},
      {"inventory", "records", ""},
      {"secret"},
      {"secret", "show", "."},
      {"secret", "disable", "s", "two"},
      {"connector"},
      {"connector", "show", ".."},
  });
}

// ---- inventory

TEST_F(Connections, InventoryPushAndRecords) {
  // The upper-case .CSV extension is still sent with content-type text/csv, and the file bytes go
  // unchanged.
  home.write("records.CSV", "host,env\nweb-1,prod\n");
  json held = {{"id", "r1"}, {"state", "held"}};
  struct Case {
    Argv argv;
    const char* target;
    json answer;
    int code;
  };
  // A held run exits 3, and so does a dry run with a non-empty exceeded list. An empty exceeded
  // list exits 0. --dry-run may come before or after the file and becomes ?dry_run=true.
  const Case cases[] = {
      {{"inventory", "push", "cm db", "records.CSV"}, "/api/v1/connections/cm%20db/push", held, 3},
      {{"inventory", "push", "cmdb", "records.CSV"}, "/api/v1/connections/cmdb/push", {{"state", "done"}}, 0},
      {{"inventory", "push", "cmdb", "records.CSV", "--dry-run"}, "/api/v1/connections/cmdb/push?dry_run=true",
       {{"exceeded", {"max_removed"}}}, 3},
      {{"inventory", "push", "cmdb", "--dry-run", "records.CSV"}, "/api/v1/connections/cmdb/push?dry_run=true",
       {{"exceeded", json::array()}}, 0},
  };
  for (const Case& c : cases) {
    for (bool as_json : {false, true}) {
      server.clear_requests();
      server.enqueue("POST", c.target, FakeReply::json(200, c.answer));
      auto r = run_in(c.argv, "", as_json);
      EXPECT_EQ(r.code, c.code) << c.target << r.err;
      auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].target, c.target);
      EXPECT_EQ(requests[0].header("content-type"), "text/csv");
      EXPECT_EQ(requests[0].body, "host,env\nweb-1,prod\n");
      if (as_json) {
        EXPECT_EQ(r.out, c.answer.dump(2) + "\n");
      }
    }
  }
  server.enqueue("POST", "/api/v1/connections/cmdb/push", FakeReply::json(200, held));
  // A held push prints its run block in text mode.
  EXPECT_EQ(run_in({"inventory", "push", "cmdb", "records.CSV"}).out, run_block("r1", "held"));
  server.enqueue("POST", "/api/v1/connections/cmdb/push?dry_run=true",
                 FakeReply::json(200, {{"exceeded", {"max_removed"}}, {"approver", "ops"}}));
  // A dry-run reply has no run, so the text starts at the records line. It ends with a "would be
  // held" line naming each exceeded limit and the approver.
  std::string dry = run_in({"inventory", "push", "cmdb", "records.CSV", "--dry-run"}).out;
  EXPECT_TRUE(dry.starts_with("records:             -\n")) << dry;
  EXPECT_TRUE(dry.ends_with("members pending:     -\nwould be held: exceeds max_removed (decided by ops)\n")) << dry;

  for (bool missing : {false, true}) {
    server.clear_requests();
    // --missing becomes ?missing=true; the output is the same either way.
    const char* target = missing ? "/api/v1/connections/cmdb/records?missing=true" : "/api/v1/connections/cmdb/records";
    server.enqueue("GET", target,
                   FakeReply::json(200, {{"items", {{{"key", "k1"}, {"host", "web-1"}, {"labels", {{"env", "prod"}}},
                                                     {"agents", 2}, {"last_seen_at", "2026-01-02T03:04:05.6Z"}}}}}));
    Argv argv{"inventory", "records", "cmdb"};
    if (missing) argv.push_back("--missing");
    auto r = run_in(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(targets(), Argv{target});
    // Labels print as key=value, and last_seen_at loses its fractional seconds.
    EXPECT_EQ(r.out, "KEY  HOST   LABELS    AGENTS  LAST SEEN\nk1   web-1  env=prod  2       2026-01-02T03:04:05Z\n");
  }
}

// ---- secret

TEST_F(Connections, SecretReads) {
  // An empty object prints only the header. The query is sent as owner=ops+team&unset=true, a
  // space encoded as "+", in a different order from the flags. A show with no versions still
  // prints the versions header. In the versions table, AT drops the microseconds.
  expect_reads({
      {{"secret", "list"}, "/api/v1/secrets", json::object(), "NAME  OWNER  CURRENT  MIN ASSURANCE  SPEC REFS  AGENTS\n"},
      {{"secret", "list", "--unset", "--owner", "ops team"}, "/api/v1/secrets?owner=ops+team&unset=true",
       {{"items", {{{"name", "db"}, {"owner", "ops"}, {"current_version", 3}, {"min_assurance", "high"},
                    {"referenced_by", {{"spec_objects", {"Route/a", "Layer/b"}}, {"agents", 4}}}}}}},
       "NAME  OWNER  CURRENT  MIN ASSURANCE  SPEC REFS        AGENTS\n"
       "db    ops    3        high           Route/a,Layer/b  4\n"},
      {{"secret", "show", "mail_relay"}, "/api/v1/secrets/mail_relay",
       {{"name", "mail_relay"}, {"owner", "platform"}, {"current_version", 3}},
       "name:            mail_relay\nowner:           platform\ndescription:     -\nmin assurance:   -\n"
       "grant:           -\ncurrent version: 3\nreferenced by:   -\nagents:          -\n\n"
       "VERSION  STATE  BY  AT  COMMENT\n"},
      {{"secret", "show", "a b/c"}, "/api/v1/secrets/a%20b%2Fc",
       {{"versions", {{{"version", 1}, {"state", "active"}, {"created_by", "ana"},
                       {"created_at", "2024-05-01T10:00:00.123456Z"}, {"comment", "first"}}}}},
       "name:            -\nowner:           -\ndescription:     -\nmin assurance:   -\n"
       "grant:           -\ncurrent version: -\nreferenced by:   -\nagents:          -\n\n"
       "VERSION  STATE   BY   AT                    COMMENT\n"
       "1        active  ana  2024-05-01T10:00:00Z  first\n"},
  });
  // Deliveries: every page, the time as sent.
  server.clear_requests();
  // The first page carries next_cursor c2, so the second request must repeat limit=1000 and add
  // cursor=c2; the page without a cursor ends the loop.
  server.enqueue("GET", "/api/v1/secrets/db/deliveries",
                 FakeReply::json(200, {{"items", {{{"ts", "2026-01-02T03:04:05.678Z"}, {"version", 2}}}},
                                       {"next_cursor", "c2"}}));
  server.enqueue("GET", "/api/v1/secrets/db/deliveries",
                 FakeReply::json(200, {{"items", {{{"host", "web-1"}, {"channel", "push"}}}}}));
  auto d = run_in({"secret", "deliveries", "db"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(targets(), (Argv{"/api/v1/secrets/db/deliveries?limit=1000",
                             "/api/v1/secrets/db/deliveries?limit=1000&cursor=c2"}));
  // Unlike other tables, TIME keeps the fractional seconds exactly as sent. Rows from both pages
  // appear, with "-" for missing fields.
  EXPECT_EQ(d.out,
            "TIME                      VERSION  HOST   AGENT  CHANNEL  ASSURANCE\n"
            "2026-01-02T03:04:05.678Z  2        -      -      -        -\n"
            "-                         -        web-1  -      push     -\n");
}

TEST_F(Connections, SecretSetNeverShowsTheValue) {
  home.write("v.txt", "abc\n");
  home.write("empty", "");
  struct Case {
    Argv extra;
    std::string stdin_text;
    std::string request;
    json body;
    std::string out;
  };
  // Exactly one trailing line ending is dropped from stdin: "\r\n" after s3cr3t, and one "\n" from
  // "two\nlines\n\n". --from-file keeps "abc\n" unchanged and ignores stdin. Without -m the
  // comment is null. --change-set turns the write into a PUT under that change set, with a
  // "staged" message.
  const Case cases[] = {
      {{}, "s3cr3t\r\n", "POST /api/v1/secrets/mail%20relay/versions",
       {{"value", "s3cr3t"}, {"comment", nullptr}}, "mail relay: version 4 written\n"},
      {{"-m", "rotate"}, "two\nlines\n\n", "POST /api/v1/secrets/mail%20relay/versions",
       {{"value", "two\nlines\n"}, {"comment", "rotate"}}, "mail relay: version 4 written\n"},
      {{"--from-file", "v.txt"}, "ignored\n", "POST /api/v1/secrets/mail%20relay/versions",
       {{"value", "abc\n"}, {"comment", nullptr}}, "mail relay: version 4 written\n"},
      {{"--change-set", "CS 7"}, "s3cr3t", "PUT /api/v1/change-sets/CS%207/secrets/mail%20relay",
       {{"value", "s3cr3t"}, {"comment", nullptr}}, "mail relay: value staged in CS 7; its merge writes it\n"},
  };
  for (const Case& c : cases) {
    for (bool as_json : {false, true}) {
      server.clear_requests();
      json answer = {{"version", 4}};
      reply(c.request, answer);
      Argv argv{"secret", "set", "mail relay"};
      argv.insert(argv.end(), c.extra.begin(), c.extra.end());
      auto r = run_in(argv, c.stdin_text, as_json);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(requests_sent(), Argv{c.request});
      EXPECT_EQ(body(0), c.body);
      EXPECT_EQ(r.out, as_json ? answer.dump(2) + "\n" : c.out);
      // With stdin a pipe nothing is written to stderr, so no prompt appears.
      EXPECT_EQ(r.err, "");  // no prompt on a pipe
    }
  }
  server.clear_requests();
  // A lone "\n" or "\r\n", an empty stdin and an empty file are all empty once trimmed: exit 2.
  for (const auto& [extra, input] : {std::pair<Argv, std::string>{{}, "\n"}, {{}, "\r\n"}, {{}, ""},
                                     {{"--from-file", "empty"}, "x"}}) {
    Argv argv{"secret", "set", "db"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto r = run_in(argv, input);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "error: empty secret value\n");
  }
  // A missing file exits 1 with its full path and the platform's missing-file message.
  auto missing = run_in({"secret", "set", "db", "--from-file", "none"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: " + (home.path() / "none").string() + ": " + test::missing_file_message() + "\n");
  // A value that is not valid UTF-8 exits 1 without echoing it. The last check covers every
  // failure since clear_requests: none sent a request.
  auto binary = run_in({"secret", "set", "db"}, "s3cr3t\xff");
  EXPECT_EQ(binary.code, 1);
  EXPECT_EQ(binary.err.find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());

  // A refused write does not echo the value either.
  server.enqueue("POST", "/api/v1/secrets/db/versions", FakeReply::json(422, {{"detail", "too weak"}}));
  // A 422 refusal exits 3; neither stderr nor stdout may contain the value.
  auto refused = run_in({"secret", "set", "db"}, "hunter2");
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(refused.out, "");
}

TEST_F(Connections, SecretDisable) {
  for (bool as_json : {false, true}) {
    server.clear_requests();
    // Disable sends an empty JSON object; text mode builds its line from the arguments.
    reply("POST /api/v1/secrets/mail_relay/versions/2/disable", {{"state", "disabled"}});
    auto r = run_in({"secret", "disable", "mail_relay", "2"}, "", as_json);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(body(0), json::object());
    EXPECT_EQ(r.out, as_json ? "{\n  \"state\": \"disabled\"\n}\n" : "mail_relay: version 2 disabled\n");
  }
}

// ---- connector

TEST_F(Connections, ConnectorLookupAndViews) {
  json list = {{"items", {{{"id", 5}, {"name", "prod/mon"}}, {{"id", "c/1"}, {"name", "prod/mon"}}}}};
  json named = {{"items", {{{"id", "ab c"}, {"name", "prod/monitoring"}}, {{"id", "zz"}, {"name", "prod/monitoring"}}}}};
  json detail = json::parse(R"({"name": "prod/monitoring", "id": "ab c", "online": true, "version": "1.2",
      "last_seen_at": "2026-01-02T03:04:05.678Z",
      "workloads": [{"name": "vector", "managed": true, "replicas": 3, "ready_replicas": 2, "pods": [1, 2, 3]},
                    {"name": "otel"}],
      "conditions": [],
      "instance_list": [{"host": "pod-1", "workload": "vector", "health": "healthy", "flags": []}]})");
  // A name is resolved through the list with limit=1000. Two items share the name, and the first
  // one's id "ab c" is used, sent as ab%20c; "zz" is never requested.
  server.enqueue("GET", "/api/v1/connectors", FakeReply::json(200, named));
  server.enqueue("GET", "/api/v1/connectors/ab%20c", FakeReply::json(200, detail));
  auto r = run_in({"connector", "show", "prod/monitoring"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (Argv{"/api/v1/connectors?limit=1000", "/api/v1/connectors/ab%20c"}));
  // PODS counts the pods array, and a workload without one shows 0. Other missing fields print
  // "-". An empty conditions array prints no conditions section.
  EXPECT_EQ(r.out,
            "name:      prod/monitoring\nid:        ab c\nonline:    yes\nversion:   1.2\nplatform:  -\n"
            "assurance: -\nlast seen: 2026-01-02T03:04:05.678Z\n"
            "\nworkloads:\nNAME    MANAGED  REPLICAS  READY  PODS\nvector  yes      3         2      3\n"
            "otel    -        -         -      0\n"
            "\ninstances:\nHOST   WORKLOAD  HEALTH   SYNC  VERSION  FLAGS\npod-1  vector    healthy  -     -        -\n");

  // An id is never looked up; conditions show only when there are some.
  server.clear_requests();
  server.enqueue("GET", "/api/v1/connectors/abc123",
                 FakeReply::json(200, {{"conditions", {{{"type", "Ready"}, {"message", "ok"}}}}}));
  auto by_id = run_in({"connector", "show", "abc123"});
  EXPECT_EQ(targets(), Argv{"/api/v1/connectors/abc123"});
  EXPECT_NE(by_id.out.find("\nconditions:\nTYPE   MESSAGE\nReady  ok\n\ninstances:\n"), std::string::npos) << by_id.out;

  // The first of that exact name decides; an id that is no text, another case or no match: usage errors.
  for (const char* name : {"prod/mon", "Prod/monitoring", "x/y"}) {
    server.clear_requests();
    // For "prod/mon" the first exact match has the numeric id 5. The lookup fails with "no
    // connector" and exit 2 rather than moving on to the second item. A case mismatch or an absent
    // name fails the same way after the one list request.
    server.enqueue("GET", "/api/v1/connectors", FakeReply::json(200, std::string(name) == "prod/mon" ? list : named));
    auto f = run_in({"connector", "forget", name});
    EXPECT_EQ(f.code, 2) << name;
    EXPECT_EQ(f.err, std::string("error: no connector ") + name + "\n");
    EXPECT_EQ(targets(), Argv{"/api/v1/connectors?limit=1000"});
  }

  // forget resolves the name, then sends DELETE to the id. JSON mode prints {"ok": true}, not the
  // server's reply.
  for (bool as_json : {false, true}) {
    server.clear_requests();
    server.enqueue("GET", "/api/v1/connectors", FakeReply::json(200, named));
    server.enqueue("DELETE", "/api/v1/connectors/ab%20c", FakeReply::json(200, {{"gone", 1}}));
    auto f = run_in({"connector", "forget", "prod/monitoring"}, "", as_json);
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(requests_sent(), (Argv{"GET /api/v1/connectors?limit=1000", "DELETE /api/v1/connectors/ab%20c"}));
    EXPECT_EQ(f.out, as_json ? "{\n  \"ok\": true\n}\n" : "forgot prod/monitoring\n");
  }
}

TEST_F(Connections, ConnectorListsAreOneRequest) {
  json connectors = {{"items", {{{"name", "prod/mon"}, {"online", false}, {"instances", 3},
                                 {"last_seen_at", "2026-01-02T03:04:05.678Z"}}}}};
  // VERSION comes from desired.spec.version, not the top-level "version". READY is
  // ready_replicas/replicas, e.g. 2/3. For "otel", whose replicas is 1.5 and whose ready_replicas
  // is missing, READY is expected as "0/0". A null reason prints "-".
  json workloads = json::parse(R"({"items": [
      {"name": "vector", "state": "applied", "reason": null, "version": "top",
       "desired": {"spec": {"version": "0.39"}}, "applied": true, "removed": false,
       "status": {"replicas": 3, "ready_replicas": 2}},
      {"name": "otel", "version": "top", "status": {"replicas": 1.5}}]})");
  expect_reads({
      {{"connector", "list"}, "/api/v1/connectors", connectors,
       "NAME      ONLINE  VERSION  ASSURANCE  INSTANCES  LAST SEEN\nprod/mon  no      -        -          3"
       "          2026-01-02T03:04:05Z\n"},
      {{"connector", "workloads"}, "/api/v1/workloads", workloads,
       "NAME    STATE    REASON  VERSION  APPLIED  READY  REMOVED\n"
       "vector  applied  -       0.39     yes      2/3    no\n"
       "otel    -        -       -        -        0/0    -\n"},
  });
}

}  // namespace
}  // namespace qm
