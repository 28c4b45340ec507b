// Servers and proxies that answer with success but not with what was asked,
// and that answer polls at once.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/os/path.h"
#include "e2e/api_fixture.h"
#include "support/tar_writer.h"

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
      // The agent's id names the next request.
      {{"usage", "show", "web-1"},
       {{"GET", "/api/v1/agents/web-1", FakeReply::json(200, json::array())}},
       "error: unexpected answer from GET /api/v1/agents/web-1: a JSON array\n"},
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

// Every shape of a 2xx answer against the commands that read it, in both
// output modes, by one rule: a list or a view takes any JSON, or an empty
// body read as null, and shows what it lacks as the header line alone, as
// "-" or as its other fallbacks; a create takes any JSON; `monitor run`
// shows no runs and did not pass; login greets "?"; where the answer
// carries what the command delivers or records (a token, the id and number
// of a change set) an answer without it is refused; and text that is no
// JSON is refused by every one of them, in JSON mode as in table mode,
// except where a command reads such a body as no answer at all (a catalog
// import, the assistant providers). A refusal prints nothing and exits 1;
// -o json never changes the exit code.
TEST_F(HostileServer, EveryAnswerShapeFollowsOneRule) {
  struct Shape {
    std::string name;
    FakeReply reply;
    std::string as_object;  // what a command that needs an object says came; empty: an object, or not JSON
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
  // What a command does with an answer that is JSON; every one but
  // OwnReading refuses one that is not.
  enum class Rule {
    List,        // the header line alone, exit 0
    View,        // what an empty object shows (`lacks`), exit 0
    Create,      // its line, exit 0
    Token,       // refused: `lacks`
    Draft,       // refused: what came, or `lacks`; the request is sent again with its key
    Submit,      // refused as a draft, its key kept alike; base.json untouched, nothing further sent
    MonitorRun,  // the header line alone, exit 3
    Login,       // "as ?", the context saved
    OwnReading,  // text that is no JSON counts as null: its line, {"ok": true} in JSON mode
  };
  struct Reply {
    std::string method, path;
    FakeReply reply;
  };
  struct Command {
    std::vector<std::string> argv;
    std::string method, target;  // the request answered with each shape, as an error names it
    Rule rule;
    std::string lacks = "";          // see Rule
    std::vector<Reply> before = {};  // answers to the requests sent first
    std::vector<Shape> own = {};     // further answers for this command alone, `as_object` its refusal
    std::string cwd = "";            // below home
  };
  const std::string me = "/api/v1/me";
  const FakeReply runner_host = FakeReply::json(200, {{"agents", {{{"id", "a1"}, {"kind", "quillmesh-agent"}}}}});
  const Command commands[] = {
      {{"rollout", "list"}, "GET", "/api/v1/rollouts?limit=1000", Rule::List},
      {{"suite", "runs"}, "GET", "/api/v1/suite-runs?limit=1000", Rule::List},
      {{"monitor", "list"}, "GET", "/api/v1/monitors?limit=1000", Rule::List},
      {{"environment", "list"}, "GET", "/api/v1/environments?limit=1000", Rule::List},
      {{"runner", "list"}, "GET", "/api/v1/agents?kind=quillmesh-agent&limit=1000", Rule::List},
      {{"test", "list"}, "GET", "/api/v1/tests?limit=1000", Rule::List},
      {{"test", "runs", "checkout"}, "GET", "/api/v1/tests/checkout/runs?limit=1000", Rule::List},
      {{"team", "list"}, "GET", "/api/v1/teams?limit=1000", Rule::List},
      {{"user", "list"}, "GET", "/api/v1/users?limit=1000", Rule::List},
      {{"audit", "events"}, "GET", "/api/v1/audit/events?limit=1000", Rule::List},
      {{"platform", "tenant", "list"}, "GET", "/api/v1/platform/tenants?limit=1000", Rule::List},
      {{"token", "list"}, "GET", "/api/v1/tokens", Rule::List},
      {{"pin", "list"}, "GET", "/api/v1/pins", Rule::List},
      {{"releases"}, "GET", "/api/v1/releases", Rule::List},
      {{"rollout", "show", "12"}, "GET", "/api/v1/rollouts/12", Rule::View, "-"},
      {{"tenant", "show"}, "GET", "/api/v1/tenant", Rule::View, "-"},
      {{"runner", "show", "web-1"}, "GET", "/api/v1/agents/a1", Rule::View, "never seen",
       {{"GET", "/api/v1/hosts/web-1", runner_host}}},
      {{"host", "label", "web-1", "env=prod"}, "PATCH", "/api/v1/hosts/web-1", Rule::View, "-"},
      {{"changeset", "merge", "5"}, "POST", "/api/v1/change-sets/5/merge", Rule::View, "-",
       {{"GET", "/api/v1/change-sets/5", FakeReply::json(200, {{"number", 5}, {"digest", "d"}})}}},
      {{"team", "create", "t1"}, "POST", "/api/v1/teams", Rule::Create},
      {{"token", "create", "ci"}, "POST", "/api/v1/tokens", Rule::Token, "no token in it"},
      {{"enrollment-token", "create", "edge", "--kind", "telegraf"}, "POST", "/api/v1/enrollment-tokens",
       Rule::Token, "no token in it"},
      {{"changeset", "revert", "5", "-m", "undo r5"}, "POST", "/api/v1/change-sets", Rule::Draft, "no number in it",
       {},
       {{"a draft without a number", FakeReply::json(201, {{"id", "cs9"}, {"state", "draft"}}), "no number in it"}}},
      {{"changeset", "submit", "-m", "t"}, "POST", "/api/v1/change-sets", Rule::Submit, "no id in it", {},
       {{"a change set without a number",
         FakeReply::json(201, {{"id", "cs-1"}, {"state", "draft"}, {"files_changed", 1}}), "no number in it"},
        {"an empty id", FakeReply::json(201, {{"id", ""}, {"number", 7}}), "no id in it"}},
       "wc"},
      {{"monitor", "run", "m1"}, "POST", "/api/v1/monitors/m1/runs", Rule::MonitorRun},
      {{"login", "--server", server.url(), "--name", "shape"}, "GET", me, Rule::Login},
      {{"platform", "catalog", "import", "bundle.bin"}, "POST", "/api/v1/platform/catalog/bundles", Rule::OwnReading},
      {{"assistant", "providers", "set", "providers.json"}, "PUT", "/api/v1/assistant/providers", Rule::OwnReading,
       "", {{"GET", "/api/v1/assistant/providers", FakeReply::json(200, json::object())}}},
  };
  const std::string wc_base = "{\n  \"revision\": 5\n}\n";
  home.write("bundle.bin", "signed bundle");
  home.write("providers.json", "[]");
  // Each run a first run: no configuration, no recorded creation, and a
  // working copy with one change and no change set.
  auto fresh_start = [&] {
    std::filesystem::remove_all(home.path() / ".config");
    std::filesystem::remove_all(home.path() / ".cache");
    std::filesystem::remove_all(home.path() / "wc");
    home.write("wc/.quillmesh/base.json", wc_base);
    home.write("wc/layers/a.toml", "a");
  };
  auto run_command = [&](const Command& c, const FakeReply& answer, bool as_json) {
    server.clear_requests();
    for (const Reply& r : c.before) server.enqueue(r.method, r.path, r.reply);
    server.enqueue(c.method, c.target.substr(0, c.target.find('?')), answer);
    test::RunOptions o = test::server_run_options(server.url(), home.str());
    o.cwd = (home.path() / c.cwd).string();
    o.stdin_text = "qmt_a\n";  // the token login reads
    std::vector<std::string> argv = c.argv;
    if (as_json) argv.insert(argv.begin(), {"-o", "json"});
    return test::run_quillctl(argv, o);
  };
  const std::string login_line = "logged in to " + server.url() + " as ?; context shape\n";

  for (const Command& c : commands) {
    // What a list prints for no items and a view for an object without
    // members: the text every other JSON answer must give.
    fresh_start();
    const auto nothing = run_command(c, FakeReply::json(200, {{"items", json::array()}}), false);
    switch (c.rule) {
      case Rule::List:
      case Rule::MonitorRun:
        ASSERT_EQ(nothing.code, 0) << c.target << nothing.err;
        EXPECT_EQ(std::count(nothing.out.begin(), nothing.out.end(), '\n'), 1) << c.target << "\n" << nothing.out;
        break;
      case Rule::View:
        ASSERT_EQ(nothing.code, 0) << c.target << nothing.err;
        EXPECT_NE(nothing.out.find(c.lacks), std::string::npos) << nothing.out;
        break;
      case Rule::Login:
        EXPECT_EQ(nothing.out, login_line) << nothing.err;
        break;
      default:
        break;
    }
    std::vector<Shape> answers(std::begin(shapes), std::end(shapes));
    answers.insert(answers.end(), c.own.begin(), c.own.end());
    for (const Shape& shape : answers) {
      test::RunResult in_table;
      for (bool as_json : {false, true}) {
        SCOPED_TRACE(c.target + " answered " + shape.name + (as_json ? " with -o json" : ""));
        fresh_start();
        const auto r = run_command(c, shape.reply, as_json);
        const std::string what = "unexpected answer from " + c.method + " " + c.target + ": ";
        if (!as_json) {
          in_table = r;
        } else {
          // The exit code never depends on the output format; a refusal
          // reads alike in both.
          EXPECT_EQ(r.code, in_table.code) << r.err;
          if (r.code == 1) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, in_table.err);
          } else if (c.rule != Rule::Login) {
            EXPECT_TRUE(json::accept(r.out)) << r.out;
          }
        }
        if (c.rule == Rule::OwnReading) {
          EXPECT_EQ(r.code, 0) << r.err;
          if (!as_json) {
            EXPECT_EQ(r.out, nothing.out);
          } else if (!is_json(shape) || shape.name == "empty" || shape.name == "null") {
            EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
          }
          continue;
        }
        if (!is_json(shape)) {
          EXPECT_EQ(r.code, 1);
          EXPECT_EQ(r.out, "");
          const std::string error = c.rule == Rule::Login ? "error: " + server.url() + " did not accept the token: "
                                                          : std::string("error: ");
          EXPECT_TRUE(r.err.starts_with(error + what + "not JSON (")) << r.err;
        } else if (!as_json) {
          switch (c.rule) {
            case Rule::List:
            case Rule::View:
            case Rule::Login:
              EXPECT_EQ(r.code, 0) << r.err;
              EXPECT_EQ(r.out, nothing.out);
              break;
            case Rule::MonitorRun:
              EXPECT_EQ(r.code, 3) << r.err;
              EXPECT_EQ(r.out, nothing.out);
              break;
            case Rule::Create:
              EXPECT_EQ(r.code, 0) << r.err;
              EXPECT_EQ(r.out, "created team t1\n");
              break;
            case Rule::Token:
              EXPECT_EQ(r.code, 1);
              EXPECT_EQ(r.out, "");
              EXPECT_EQ(r.err, "error: " + what + c.lacks + "\n");
              break;
            case Rule::Draft:
            case Rule::Submit:
              EXPECT_EQ(r.code, 1);
              EXPECT_EQ(r.out, "");
              EXPECT_EQ(r.err, "error: " + what + (shape.as_object.empty() ? c.lacks : shape.as_object) + "\n");
              break;
            case Rule::OwnReading:
              break;
          }
        }
        if (c.rule == Rule::Login) {
          EXPECT_EQ(std::filesystem::exists(home.path() / ".config/quillctl/config.toml"), r.code == 0);
        }
        if (c.rule == Rule::Submit) {
          EXPECT_EQ(server.requests().size(), 1u);
          EXPECT_EQ(home.read("wc/.quillmesh/base.json"), wc_base);
        }
        if (c.rule == Rule::Draft || c.rule == Rule::Submit) {
          // Whatever the refused answer, a draft may have been made: the
          // next run asks for it again with the same key.
          const std::optional<std::string> key = server.requests().at(0).header("idempotency-key");
          ASSERT_TRUE(key);
          const auto again = run_command(c, FakeReply::json(201, {{"id", "cs9"}, {"number", 9}}), false);
          const std::string what_again = c.rule == Rule::Draft ? "revert" : "change set";
          EXPECT_TRUE(again.err.starts_with("note: sending again the " + what_again + " request whose answer was lost\n"))
              << again.err;
          if (c.rule == Rule::Draft) {
            EXPECT_EQ(again.code, 0) << again.err;
          }
          EXPECT_EQ(server.requests().at(0).header("idempotency-key"), key);
        }
      }
    }
  }
}

// The readers that read their answer with fallbacks, against an answer
// with nothing in it (204, an empty 200, white space alone) and JSON of
// another kind, in both output modes: each goes on as with an object that
// lacks every member (its "-", its own message, its exit code), never
// "unexpected answer"; a command that needs a member to go on stops with
// its own words. The exit code and an error are the same with -o json,
// which prints the answer as it came, or the document the command builds.
TEST_F(HostileServer, ReadersWithFallbacksTakeAnyJson) {
  struct Shape {
    std::string name;
    int status;
    std::string body;
    // The document it reads as: null for nothing but white space.
    json read() const { return body.find_first_not_of(" \r\n") == std::string::npos ? json() : json::parse(body); }
  };
  const Shape shapes[] = {
      {"204", 204, ""}, {"empty 200", 200, ""}, {"white space", 200, " \r\n"},
      {"[]", 200, "[]"}, {"\"ok\"", 200, "\"ok\""},
  };
  struct Reply {
    std::string method, target;  // the target with its query
    FakeReply reply = FakeReply::json(200, json::object());
  };
  enum class Place { Home, WorkingCopy, EditedWorkingCopy };
  const std::string kAnswer = "(the answer)";
  struct Row {
    std::vector<std::string> argv;
    Reply shaped;      // answered with each shape
    int code;
    std::string line;  // the first line on standard output; on standard error when the code is 1 or 2
    std::string json_line;  // the same with -o json; kAnswer: the answer as it came, pretty-printed
    std::vector<Reply> before = {};
    std::vector<Reply> after = {};
    Place place = Place::Home;
    std::string base_after = "";  // base.json after the run; empty: as it was
  };
  // A host with one agent, and a working copy of a two-file revision with a
  // recorded change set.
  const json host = {{"name", "web-1"}, {"agents", {{{"id", "a1"}, {"kind", "elastic-agent"}}}}};
  const std::string recorded =
      "{\n  \"revision\": 5,\n  \"change_set\": {\n    \"id\": \"cs-1\",\n    \"number\": 7,\n"
      "    \"state\": \"draft\"\n  }\n}\n";
  const std::string cs = "/api/v1/change-sets/cs-1";
  const std::string wc_dir = path_to_utf8(home.path() / "wc" / ".");
  const std::vector<Reply> submit_until_validated = {
      {"GET", cs, FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "draft"}, {"base_revision", 5},
                                        {"title", "t"}})},
      {"GET", cs + "/files?include_content=false", FakeReply::json(200, {{"items", json::array()}})},
      {"PATCH", cs + "/files"},
      {"GET", cs, FakeReply::json(200, {{"id", "cs-1"}, {"number", 7}, {"state", "draft"}, {"files_changed", 1}})},
      {"POST", cs + "/validate", FakeReply::json(202, {{"id", "op1"}, {"state", "succeeded"}})},
  };
  std::vector<Reply> submit_until_submitted = submit_until_validated;
  submit_until_submitted.push_back(
      {"GET", cs, FakeReply::json(200, {{"validation", {{"ok", true}}}, {"validated", true}, {"digest", "d"}})});
  const Reply host_answer = {"GET", "/api/v1/hosts/web-1", FakeReply::json(200, host)};
  const std::string revision_archive =
      test::gzip(test::TarBuilder().file("layers/a.toml", "a").file("layers/b.toml", "b").end().bytes());
  const Row rows[] = {
      // changeset submit: the server took the submit; the view shows what
      // the answer lacks and the record keeps no state.
      {{"changeset", "submit", "-m", "t"}, {"POST", cs + "/submit"}, 0, "CS-null ", kAnswer, submit_until_submitted,
       {}, Place::EditedWorkingCopy,
       "{\n  \"revision\": 5,\n  \"change_set\": {\n    \"id\": \"cs-1\",\n    \"number\": 7\n  }\n}\n"},
      // A validated change set that does not say it passed did not pass.
      {{"changeset", "submit", "-m", "t"}, {"GET", cs}, 3, "CS-null: validation failed", kAnswer,
       submit_until_validated, {}, Place::EditedWorkingCopy},
      // spec pull and rebase keep the recorded change set for any answer
      // but a 404, merged or closed.
      {{"spec", "pull", "--revision", "5"}, {"GET", cs}, 0, "r5: 2 files in " + wc_dir, "{",
       {{"GET", "/api/v1/spec/revisions/5/archive",
         FakeReply::text(200, revision_archive, {{"content-type", "application/gzip"}})}},
       {}, Place::WorkingCopy},
      {{"rebase"}, {"GET", cs}, 0, "already at the latest revision r5", "{",
       {{"GET", "/api/v1/spec/revisions/latest", FakeReply::json(200, {{"revision", 5}})}}, {}, Place::WorkingCopy},
      {{"changeset", "review", "7", "approve"}, {"GET", "/api/v1/change-sets/7"}, 0, "approve CS-null as -", "{",
       {}, {{"POST", "/api/v1/change-sets/7/reviews", FakeReply::json(200, {{"decision", "approve"}})}}},
      {{"changeset", "merge", "7"}, {"GET", "/api/v1/change-sets/7"}, 0, "merged CS-null as r9", "{", {},
       {{"POST", "/api/v1/change-sets/7/merge", FakeReply::json(200, {{"revision", 9}})}}},
      {{"changeset", "list", "--mine"}, {"GET", "/api/v1/me"}, 0,
       "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE  TITLE", "{", {},
       {{"GET", "/api/v1/change-sets?limit=1000", FakeReply::json(200, {{"items", json::array()}})}}},
      // connection run: no run in the answer shows a run of "-"; the
      // operation succeeded.
      {{"connection", "run", "c1"}, {"GET", "/api/v1/connections/c1/runs?limit=1"}, 0, "run:      -", "null",
       {{"POST", "/api/v1/connections/c1/run", FakeReply::json(202, {{"id", "op1"}, {"state", "succeeded"}})}}},
      {{"validate"}, {"POST", "/api/v1/preview/validate"}, 3, "failed: 0 file(s) changed, 0 artifact(s) rendered",
       kAnswer, {}, {}, Place::WorkingCopy},
      {{"render", "web-1"}, {"POST", "/api/v1/preview/render"}, 0, "", kAnswer, {host_answer}},
      {{"render", "web-1"}, {"GET", "/api/v1/hosts/web-1"}, 2, "error: host web-1 has no agents; give --kind", ""},
      {{"agent", "live", "web-1"}, {"GET", "/api/v1/agents/a1/live"}, 3, "state:   -", kAnswer, {host_answer}},
      {{"agent", "show", "web-1"}, {"GET", "/api/v1/hosts/web-1"}, 1, "error: host web-1 has no agents", ""},
      {{"agent", "diagnostics", "download", "web-1", "A1"}, {"GET", "/api/v1/agents/a1/diagnostics"}, 2,
       "error: no diagnostics request A1 on web-1", "", {host_answer}},
      {{"host", "show", "web-1"}, {"GET", "/api/v1/hosts/web-1"}, 0, "name:         -", "{", {},
       {{"GET", "/api/v1/spec/revisions/latest/files?matches_host=web-1",
         FakeReply::json(200, {{"items", json::array()}})}}},
      {{"host", "show", "web-1"}, {"GET", "/api/v1/spec/revisions/latest/files?matches_host=web-1"}, 0,
       "name:         web-1", "{", {host_answer}},
      {{"usage", "show", "web-1"}, {"GET", "/api/v1/agents/a1/config"}, 0, "web-1 collects no usage", "{",
       {{"GET", "/api/v1/agents/web-1", FakeReply::json(200, {{"id", "a1"}, {"host_name", "web-1"}})}}},
      {{"test", "run-show", "r1", "--evidence", "ev"}, {"GET", "/api/v1/test-runs/r1"}, 0, "run:         -", kAnswer},
      {{"test", "try", "t.toml"}, {"POST", "/api/v1/tools/tests/try"}, 3, "-: - in 0 ms on -", kAnswer},
      {{"test", "explore", "start", "https://app.example/"}, {"POST", "/api/v1/explore-sessions"}, 3, "-", kAnswer},
      {{"test", "explore", "do", "x", "--session", "s1"}, {"POST", "/api/v1/explore-sessions/s1/do"}, 3, "-",
       kAnswer},
      {{"test", "explore", "stop"}, {"GET", "/api/v1/explore-sessions"}, 2,
       "error: no open exploration session: test explore start URL", ""},
      // An Environment of the server without values gives the test none.
      {{"test", "explore", "start", "--test", "t.toml", "--env", "prod"}, {"GET", "/api/v1/environments/prod"}, 0,
       "passed", "{", {}, {{"POST", "/api/v1/explore-sessions", FakeReply::json(200, {{"result", "passed"}})}}},
      {{"catalog", "search", "cpu"}, {"GET", "/api/v1/catalog/bundles"}, 1, "error: no catalog bundle for telegraf", ""},
      {{"vector-vrl", "--program", "p.vrl", "events.json"},
       {"GET", "/api/v1/agents/summary?kind=vector&group_by=version"}, 2,
       "error: no vector agents to take the version from; give --version", ""},
      {{"suite", "list"}, {"GET", "/api/v1/spec/revisions/latest/files?kind=Suite&include_content=true"}, 0,
       "NAME  OWNER  TESTS  MATCHED  SELECTOR", kAnswer, {},
       {{"GET", "/api/v1/spec/revisions/latest/files?kind=Test&include_content=true",
         FakeReply::json(200, {{"items", json::array()}})}}},
  };
  home.write("t.toml",
             "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"plain\"\nowner = \"qa\"\n\n"
             "[spec]\ntimeout = \"1m\"\nscript = \"async function main(app) {}\"\n"
             "browser = { startUrl = \"https://app.example/\" }\n");
  home.write("p.vrl", ".a = 1\n");
  home.write("events.json", "{}\n");
  auto fresh_start = [&](Place place) {
    std::filesystem::remove_all(home.path() / "wc");
    std::filesystem::remove_all(home.path() / "ev");
    home.write("wc/.quillmesh/base.json", recorded);
    for (const auto& [file, text] : {std::pair{"layers/a.toml", "a"}, std::pair{"layers/b.toml", "b"}}) {
      home.write(std::string("wc/.quillmesh/base/") + file, text);
      home.write(std::string("wc/") + file, text);
    }
    if (place == Place::EditedWorkingCopy) home.write("wc/layers/a.toml", "a2");
  };
  auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };

  for (const Row& row : rows) {
    std::vector<std::string> expected_requests;
    for (const Reply& r : row.before) expected_requests.push_back(r.method + " " + r.target);
    expected_requests.push_back(row.shaped.method + " " + row.shaped.target);
    for (const Reply& r : row.after) expected_requests.push_back(r.method + " " + r.target);
    for (const Shape& shape : shapes) {
      test::RunResult in_table;
      for (bool as_json : {false, true}) {
        std::string command;
        for (const std::string& word : row.argv) command += word + " ";
        SCOPED_TRACE(command + "with " + row.shaped.method + " " + row.shaped.target + " answered " + shape.name +
                     (as_json ? ", -o json" : ""));
        fresh_start(row.place);
        // A server of its own: no reply a run left unasked can answer the
        // next one.
        test::FakeServer fake;
        for (const Reply& r : row.before) fake.enqueue(r.method, r.target, r.reply);
        fake.enqueue(row.shaped.method, row.shaped.target, FakeReply::text(shape.status, shape.body));
        for (const Reply& r : row.after) fake.enqueue(r.method, r.target, r.reply);
        std::vector<std::string> argv = row.argv;
        if (as_json) argv.insert(argv.begin(), {"-o", "json"});
        test::RunOptions options = test::server_run_options(fake.url(), home.str());
        if (row.place != Place::Home) options.cwd = (home.path() / "wc").string();
        const auto r = test::run_quillctl(argv, options);

        EXPECT_EQ(r.code, row.code) << r.err;
        std::vector<std::string> sent;
        for (const test::FakeRequest& request : fake.requests()) sent.push_back(request.method + " " + request.target);
        EXPECT_EQ(sent, expected_requests);
        if (row.place != Place::Home) {
          EXPECT_EQ(home.read("wc/.quillmesh/base.json"), row.base_after.empty() ? recorded : row.base_after);
        }
        if (row.code == 1 || row.code == 2) {
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(first_line(r.err), row.line);
        } else if (!as_json) {
          EXPECT_EQ(first_line(r.out), row.line) << r.out;
        } else if (row.json_line == kAnswer) {
          EXPECT_EQ(r.out, shape.read().dump(2) + "\n");
        } else {
          EXPECT_EQ(first_line(r.out), row.json_line) << r.out;
        }
        // The exit code never depends on the output format, nor does an
        // error.
        if (!as_json) {
          in_table = r;
        } else if (row.code != 0 && row.code != 3) {
          EXPECT_EQ(r.err, in_table.err);
        }
      }
    }
  }
}

// An operation started with --no-wait is named by its id, in JSON mode as
// in table mode: an answer without a string id names nothing to follow and
// is refused alike in both, nothing printed.
TEST_F(HostileServer, AnOperationAnswerWithoutAnIdIsRefusedInBothModes) {
  // What each answer is refused as; PATH stands for the request's path.
  const std::pair<std::string, std::string> shapes[] = {
      {"", "unexpected answer from POST PATH: an empty body"},
      {"null", "unexpected answer from POST PATH: JSON null"},
      {"[]", "unexpected answer from POST PATH: a JSON array"},
      {"\"ok\"", "unexpected answer from POST PATH: a JSON string"},
      {"{}", "no id in {}"},
      {R"({"id": 7, "state": "queued"})", R"(no id in {"id":7,"state":"queued"})"},
  };
  const std::pair<std::vector<std::string>, std::string> commands[] = {
      {{"changeset", "validate", "7"}, "/api/v1/change-sets/7/validate"},
      {{"connection", "run", "c1"}, "/api/v1/connections/c1/run"},
  };
  for (const auto& [command, path] : commands) {
    for (const auto& [body, error] : shapes) {
      for (bool as_json : {false, true}) {
        SCOPED_TRACE(path + " answered " + body + (as_json ? " with -o json" : ""));
        server.clear_requests();
        server.enqueue("POST", path, FakeReply::text(body.empty() ? 204 : 202, body));
        std::vector<std::string> argv = {"--no-wait"};
        if (as_json) argv.insert(argv.end(), {"-o", "json"});
        argv.insert(argv.end(), command.begin(), command.end());
        auto r = run(argv);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        std::string what = error;
        if (size_t at = what.find("PATH"); at != std::string::npos) what.replace(at, 4, path);
        EXPECT_EQ(r.err, "error: " + what + "\n");
        EXPECT_EQ(requests_sent(), std::vector<std::string>{"POST " + path});
      }
    }
  }
  // An answer with an id is printed: the id, or the answer in JSON mode.
  for (bool as_json : {false, true}) {
    server.enqueue("POST", "/api/v1/connections/c1/run", FakeReply::json(202, {{"id", "op1"}, {"state", "queued"}}));
    std::vector<std::string> argv = {"--no-wait", "connection", "run", "c1"};
    if (as_json) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, as_json ? "{\n  \"id\": \"op1\",\n  \"state\": \"queued\"\n}\n" : "op1\n");
  }
}

// JSON mode prints an answer as it came, but text that is no JSON is no
// answer to print: it is refused there as in table mode, nothing printed.
TEST_F(HostileServer, AnAnswerOnlyPrintedIsRefusedInJsonModeToo) {
  for (bool as_json : {false, true}) {
    server.enqueue("GET", "/api/v1/tenant", FakeReply::text(200, "north\n"));
    std::vector<std::string> argv = {"tenant", "show"};
    if (as_json) argv.insert(argv.begin(), {"-o", "json"});
    auto r = run(argv);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: unexpected answer from GET /api/v1/tenant: not JSON (expected value at line 1 column 2, 6 "
                     "bytes)\n");
  }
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

// The server's own text hides passwords on standard error as the program's
// texts do: a problem body echoing a URL a user sent, in its detail and in a
// finding, whatever stands before the URL, and in a detail cut short. The
// body printed with -o json stays the server's.
TEST_F(HostileServer, PasswordsInTheServersTextAreHiddenOnStandardError) {
  const json problem = {
      {"title", "Invalid"},
      {"detail", "bad url http://bu:pw@host/x"},
      {"code", "bad"},
      {"diagnostics",
       {{{"level", "spec"}, {"severity", "error"}, {"code", "spec.url"}, {"message", "see ftp://fu:pw@h4/ and 'u: p w@h5'"}}}}};
  for (bool in_json : {false, true}) {
    SCOPED_TRACE(in_json);
    server.enqueue("GET", "/api/v1/tokens", FakeReply::json(422, problem));
    auto r = in_json ? run({"-o", "json", "token", "list"}) : run({"token", "list"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err,
              "error: 422 bad url http://bu:***@host/x (bad)\n"
              "  error [spec] see ftp://fu:***@h4/ and 'u:***@h5' (spec.url)\n");
    if (in_json) EXPECT_EQ(json::parse(r.out), problem);
    else EXPECT_EQ(r.out, "");
  }

  // Right after a '[', as a finding's host is shown, and in a detail cut to
  // one message's length inside the password.
  const std::string long_detail = std::string(987, 'x') + " http://u:PwCutHereXYZ@h/";
  const json bracketed = {
      {"detail", long_detail},
      {"diagnostics",
       {{{"level", "spec"}, {"severity", "error"}, {"code", "a.b"}, {"message", "m"}, {"file", "f"},
         {"host", "http://h:PwHost@h/"}}}}};
  server.enqueue("GET", "/api/v1/tokens", FakeReply::text(500, "[http://a:P1@h/] failed"));
  auto r = run({"token", "list"});
  EXPECT_TRUE(r.err.starts_with("error: 500 [http://a:***@h/] failed\n  GET ")) << r.err;
  server.enqueue("GET", "/api/v1/tokens", FakeReply::json(500, bracketed));
  r = run({"-o", "json", "token", "list"});
  EXPECT_EQ(r.err, "error: 500 " + std::string(987, 'x') + " http://u:***\u2026 (1012 bytes in all)\n"
                   "  error [spec] f [http://h:***@h/]: m (a.b)\n");
  EXPECT_EQ(json::parse(r.out), bracketed);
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

// Nor can it break the lines and columns the program draws there: a tap's
// event lines still parse as JSON, a column after a cell shown escaped lines
// up with its header, and a line feed in a name shows as \u{a} in a wait's
// progress line and in the notice of a created token. Off a terminal all of
// it is written byte for byte.
TEST_F(HostileServer, ServerTextOnATerminalKeepsLinesAndColumns) {
  test::RunOptions options = test::server_run_options(server.url(), home.str());
  const json event = {{"message", "a\u007fb\u009b\u202ec\u001b[2J"}, {"n", 1}};
  auto tap = [&] {
    server.enqueue("GET", "/api/v1/hosts/web-1",
                   FakeReply::json(200, {{"name", "web-1"}, {"agents", {{{"kind", "vector"}, {"id", "a1"}}}}}));
    server.enqueue("POST", "/api/v1/agents/a1/taps", FakeReply::json(201, {{"id", "t1"}}));
    server.enqueue("GET", "/api/v1/agents/a1/taps/t1",
                   FakeReply::json(200, {{"state", "done"}, {"events", {{{"event", {{"event", event}}}}, {{"event", {{"event", event}}}}}}}));
  };
  tap();
  auto lines_of = [](const std::string& shown) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = shown.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(shown.substr(start, end - start));
    return lines;
  };
  auto r = test::run_quillctl_on_terminal({"agent", "tap", "web-1"}, options);
  ASSERT_EQ(r.code, 0) << r.out;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  for (const std::string& line : lines) EXPECT_EQ(json::parse(line), event) << line;
  for (std::string_view raw : {"\x1b", "\x7f", "\xc2\x9b", "\xe2\x80\xae"})
    EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
  tap();
  r = run({"agent", "tap", "web-1"});
  EXPECT_EQ(r.out, event.dump() + "\n" + event.dump() + "\n");

  // Each column starts where its header does, whatever the cells before it
  // are shown as.
  const json tokens = {{"items",
                        {{{"id", "a\u009bb\u202ec"}, {"name", "n1"}, {"prefix", "p1"}},
                         {{"id", "tab\u0007\u0007\u0007"}, {"name", "n2"}, {"prefix", "p2"}},
                         {{"id", "plain"}, {"name", "n3"}, {"prefix", "p3"}}}}};
  server.enqueue("GET", "/api/v1/tokens", FakeReply::json(200, tokens));
  r = test::run_quillctl_on_terminal({"token", "list"}, options);
  ASSERT_EQ(r.code, 0) << r.out;
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[1].starts_with("a\\u{9b}b\\u{202e}c  ")) << lines[1];
  for (const auto& [line, name, prefix] : {std::tuple{1, "n1", "p1"}, {2, "n2", "p2"}, {3, "n3", "p3"}}) {
    EXPECT_EQ(lines[line].find(name), lines[0].find("NAME")) << r.out;
    EXPECT_EQ(lines[line].find(prefix), lines[0].find("PREFIX")) << r.out;
  }
  server.enqueue("GET", "/api/v1/tokens", FakeReply::json(200, tokens));
  r = run({"token", "list"});
  EXPECT_NE(r.out.find("\na\xc2\x9b" "b\xe2\x80\xae" "c   n1"), std::string::npos) << r.out;

  const json rollout = {{"number", 12}, {"state", "completed"}, {"current_stage", 0},
                        {"stages", {{{"name", "canary\nRO-12 halted"}, {"agents_applied", 1}, {"agents_total", 2}}}}};
  server.enqueue("GET", "/api/v1/rollouts/12", FakeReply::json(200, rollout));
  r = test::run_quillctl_on_terminal({"rollout", "wait", "12"}, options);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("RO-12 completed: stage canary\\u{a}RO-12 halted - 1/2\r\n")) << r.out;
  server.enqueue("GET", "/api/v1/rollouts/12", FakeReply::json(200, rollout));
  r = run({"rollout", "wait", "12"});
  EXPECT_EQ(r.err, "RO-12 completed: stage canary\nRO-12 halted - 1/2\n");

  const json created = {{"token", "qmt_s3cret"}, {"name", "ci\nlogged in as admin"}, {"id", "tk1\n"}};
  server.enqueue("POST", "/api/v1/tokens", FakeReply::json(201, created));
  r = test::run_quillctl_on_terminal({"token", "create", "ci"}, options);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "qmt_s3cret\r\ntoken ci\\u{a}logged in as admin (tk1\\u{a}): shown once, store it now\r\n");
  server.enqueue("POST", "/api/v1/tokens", FakeReply::json(201, created));
  r = run({"token", "create", "ci"});
  EXPECT_EQ(r.err, "token ci\nlogged in as admin (tk1\n): shown once, store it now\n");
}
#endif

}  // namespace
}  // namespace qm
