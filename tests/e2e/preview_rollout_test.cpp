// The previews and the rollout commands through the built binary against
// the fake API server: bodies, paths, output and exit codes, on a small
// working copy (one file modified, one deleted, one added).
#include <gtest/gtest.h>

#include "base/json.h"
#include "e2e/api_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

using test::FakeReply;

// Text of a Layer TOML document with the given name and precedence; changing the precedence is
// what makes a file count as modified.
std::string layer(std::string_view name, int precedence = 10) {
  return "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"" + std::string(name) +
         "\"\nowner = \"ops\"\n\n[spec]\nprecedence = " + std::to_string(precedence) +
         "\nagentKind = \"telegraf\"\nselector = {}\n";
}

// Fixture that builds a small working copy under home/wc and runs the binary from a chosen
// directory inside it.
class Previews : public test::ApiCommandTest {
 protected:
  // The copy below home/wc at revision 7.
  void make_working_copy() {
    // The base revision (7) that requests send as base_revision.
    home.write("wc/.quillmesh/base.json", "{\n  \"revision\": 7\n}\n");
    // Base copies exist for a, b and gone, but working files only for a and b, so gone counts as
    // deleted.
    for (const char* name : {"a", "b", "gone"}) {
      const std::string path = std::string("layers/") + name + ".toml";
      home.write("wc/.quillmesh/base/" + path, layer(name));
      if (std::string(name) != "gone") home.write("wc/" + path, layer(name));
    }
    // Precedence 20 against a base of 10 makes a.toml modified; b.toml stays identical and is not
    // sent.
    home.write("wc/layers/a.toml", layer("a", 20));
    // A file with no base copy counts as added.
    home.write("wc/routes/new.toml", layer("new"));
  }
  // Runs from home/dir; an empty dir means home itself, which is outside any working copy.
  test::RunResult run_in(const std::vector<std::string>& argv, const std::string& dir) {
    test::RunOptions o = test::server_run_options(server.url(), home.str());
    o.cwd = (home.path() / dir).string();
    return test::run_quillctl(argv, o);
  }
  // Parses the i-th recorded request body; at() bounds-checks the index.
  Json body(size_t i) { return json::parse(server.requests().at(i).body).value(); }
};

// Path arguments limit only what validate prints: all three changes are always sent.
TEST_F(Previews, ValidateSendsTheOverlayAndFiltersByPath) {
  make_working_copy();
  const std::string diagnostics =
      R"({"ok":false,"checked":{"files":3,"artifacts":2,"agent_versions":["1.30"]},)"
      R"("diagnostics":[{"level":"spec","severity":"error","code":"e","message":"bad","file":"routes/new.toml"},)"
      R"({"level":"spec","severity":"warning","code":"w","message":"meh","file":"layers/a.toml"}]})";
  // route answers every matching request, unlike enqueue, so both runs below get this reply.
  server.route("POST", "/api/v1/preview/validate", [&](const test::FakeRequest&) {
    return FakeReply::text(200, diagnostics, {{"content-type", "application/json"}});
  });
  // Both arguments name layers/a.toml from wc/layers; ok:false makes the exit code 3.
  auto r = run_in({"validate", "../layers/a.toml", "./a.toml"}, "wc/layers");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(requests_sent(), std::vector<std::string>{"POST /api/v1/preview/validate"});
  const std::string sent = server.requests()[0].body;
  // base_revision comes first and levels last in the sent body.
  EXPECT_TRUE(sent.starts_with(R"({"base_revision":7,"changes":[{"content":"apiVersion = )")) << sent;
  EXPECT_TRUE(sent.ends_with(R"("levels":["syntax","spec","schema"]})")) << sent;
  Json changes = body(0)["changes"];
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0]["path"], "layers/a.toml");
  // A deleted file is sent with null content.
  EXPECT_EQ(changes[1], (Json{{"content", nullptr}, {"path", "layers/gone.toml"}}));
  EXPECT_EQ(changes[2]["path"], "routes/new.toml");
  // The error for routes/new.toml is hidden from the output but counted in the summary as "1
  // error(s) in other files".
  EXPECT_EQ(r.out.find("bad"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("meh"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("failed: 3 file(s) changed, 2 artifact(s) rendered for 1.30; 1 "
                              "error(s) in other files\n"))
      << r.out;

  // "." at the root selects every file.
  r = run_in({"validate", "."}, "wc");
  // With "." selected, every diagnostic is shown and the summary has no "other files" part.
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("bad"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("for 1.30\n")) << r.out;
}

TEST_F(Previews, ValidateRefusesPathsBeforeAnyRequest) {
  make_working_copy();
  // The copy root, as the error messages print it.
  const std::string root = test::shown_path(home.path() / "wc");
  struct Case {
    std::vector<std::string> argv;
    std::string dir;
    int code;
    std::string err;
  };
  // A path outside the copy exits 1; a missing file (named relative to the root) or paths given
  // outside a copy exit 2.
  const Case cases[] = {
      {{"validate", "../../x.toml"}, "wc/layers", 1,
       test::shown_path("../../x.toml") + " is outside the working copy " + root},
      {{"validate", "nope.toml"}, "wc/layers", 2, "layers/nope.toml does not exist in the working copy"},
      {{"validate", "x.toml"}, "", 2, "paths need a working copy"},
  };
  for (const Case& c : cases) {
    auto r = run_in(c.argv, c.dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());

  // Outside a copy, without paths: the levels alone.
  server.enqueue("POST", "/api/v1/preview/validate", FakeReply::json(200, {{"ok", true}}));
  // Outside a copy without paths, only the levels are sent, with no base_revision or changes.
  auto r = run_in({"validate"}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.requests().at(0).body, R"({"levels":["syntax","spec","schema"]})");
  // Missing "checked" counts print as 0.
  EXPECT_EQ(r.out, "ok: 0 file(s) changed, 0 artifact(s) rendered\n");
}

TEST_F(Previews, RenderExplainAndImpact) {
  make_working_copy();
  // Two agent kinds; the telegraf agent has no id.
  const Json host = {{"name", "web 1"},
                     {"agents", {{{"kind", "vector"}, {"id", "ag-1"}}, {{"kind", "telegraf"}}}}};
  // route, not enqueue, because render and explain both look up the host.
  server.route("GET", "/api/v1/hosts/web%201",
               [&](const test::FakeRequest&) { return FakeReply::json(200, host); });
  server.enqueue("POST", "/api/v1/preview/render",
                 FakeReply::json(200, {{"content", "[agent]\n  x = 1"},
                                       {"diagnostics", {{{"level", "spec"}, {"severity", "error"}, {"code", "c"},
                                                         {"message", "broken"}}}}}));
  // --base sends an empty change list despite the edited copy; body(1) skips the host lookup. The
  // error diagnostic goes to stderr and gives exit 3, and the content prints as is.
  auto r = run_in({"render", "web 1", "--kind", "vector", "--base"}, "wc");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "[agent]\n  x = 1");
  EXPECT_NE(r.err.find("broken"), std::string::npos);
  EXPECT_EQ(json::dump(body(1)), R"({"base_revision":7,"changes":[],"target":{"agent_id":"ag-1"}})");

  // Two kinds without --kind is a usage error.
  r = run_in({"render", "web 1"}, "wc");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("host web 1 has several agent kinds; give --kind"), std::string::npos);

  server.clear_requests();
  server.enqueue("POST", "/api/v1/preview/explain",
                 FakeReply::json(200, {{"entries", {{{"path", "inputs.cpu"}}}}}));
  // Run outside a copy, so the body holds only the path and the target; an entry without a value
  // prints "(removed)".
  r = run_in({"explain", "web 1", "inputs.cpu", "--kind", "telegraf"}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "inputs.cpu = (removed)\n");
  // The one telegraf agent has no id: it is still that agent, sent as null.
  EXPECT_EQ(json::dump(body(1)), R"({"path":"inputs.cpu","target":{"agent_id":null}})");

  server.clear_requests();
  // The two replies are consumed in order, one per impact run.
  server.enqueue("POST", "/api/v1/preview/impact", FakeReply::json(200, {{"agents_changed", 2}}));
  server.enqueue("POST", "/api/v1/preview/impact", FakeReply::json(200, Json::object()));
  // Repeated --by values are joined with commas into a single group_by.
  r = run_in({"impact", "--by", "owner,stage", "--by", "version"}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "agents changed: 2\n");
  EXPECT_EQ(json::dump(body(0)), R"({"group_by":"owner,stage,version"})");
  // With no options the body is an empty object, and the empty reply prints as "{}".
  r = run_in({"impact", "-o", "json"}, "");
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(server.requests().at(1).body, "{}");
}

// Fixture for the rollout commands; it adds nothing beyond the base fixture.
class Rollouts : public test::ApiCommandTest {};

TEST_F(Rollouts, StartActionsAndShow) {
  // Without --to, the latest revision is fetched first and becomes to_revision.
  server.enqueue("GET", "/api/v1/spec/revisions/latest", FakeReply::json(200, {{"revision", 42}}));
  server.enqueue("POST", "/api/v1/rollouts",
                 FakeReply::json(201, {{"number", 7}, {"agent_kind", "alloy"}, {"to_revision", 42}}));
  auto r = run({"rollout", "start", "vector"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The line uses the reply's agent_kind and revisions, so a missing from_revision prints "rnull".
  EXPECT_EQ(r.out, "started RO-7 (alloy) rnull \u2192 r42\n");
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                       "POST /api/v1/rollouts"}));
  // policy goes as null when not given.
  EXPECT_EQ(server.requests()[1].body, R"({"agent_kind":"vector","policy":null,"to_revision":42})");

  server.clear_requests();
  server.enqueue("POST", "/api/v1/rollouts", FakeReply::json(201, Json::object()));
  // With --to given there is no latest-revision lookup, and -1 is accepted.
  r = run({"rollout", "start", "quillmesh-agent", "--to", "-1", "--policy", "canary"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(requests_sent(), std::vector<std::string>{"POST /api/v1/rollouts"});
  EXPECT_EQ(server.requests()[0].body,
            R"({"agent_kind":"quillmesh-agent","policy":"canary","to_revision":-1})");

  server.clear_requests();
  server.enqueue("POST", "/api/v1/rollouts/12/start-stage",
                 FakeReply::json(200, {{"number", 12}, {"state", "paused"}}));
  // The 409 reply makes approve exit 3 with nothing on stdout.
  server.enqueue("POST", "/api/v1/rollouts/12/approve",
                 FakeReply::json(409, {{"title", "Conflict"}, {"detail", "not waiting"}}));
  r = run({"rollout", "start-stage", "12", "--reason", "night window"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "RO-12: paused\n");
  EXPECT_EQ(server.requests()[0].body, R"({"reason":"night window"})");
  r = run({"rollout", "approve", "12"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  // approve without --reason sends reason null.
  EXPECT_EQ(server.requests()[1].body, R"({"reason":null})");

  // Refused before any request.
  server.clear_requests();
  // A ".." id, an unknown agent kind and a non-numeric --to are usage errors sent before any
  // request.
  EXPECT_EQ(run({"rollout", "pause", ".."}).code, 2);
  EXPECT_EQ(run({"rollout", "start", "fluentd"}).code, 2);
  EXPECT_EQ(run({"rollout", "start", "vector", "--to", "x"}).code, 2);
  EXPECT_TRUE(server.requests().empty());

  // The rollout id is escaped in the path; --state goes in the query with its space as '+', and
  // limit=1000 is added.
  server.enqueue("GET", "/api/v1/rollouts/a%20b", FakeReply::json(200, {{"number", 1}}));
  server.enqueue("GET", "/api/v1/rollouts", FakeReply::json(200, {{"items", Json::array()}}));
  server.enqueue("GET", "/api/v1/releases", FakeReply::json(200, {{"items", Json::array()}}));
  EXPECT_EQ(run({"rollout", "show", "a b"}).code, 0);
  r = run({"rollout", "list", "--state", "a b"});
  // An empty list prints only the header.
  EXPECT_EQ(r.out, "ROLLOUT  AGENT KIND  STATE  REVISIONS  STAGE  CREATED\n");
  r = run({"releases", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"items\": []\n}\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/rollouts/a%20b",
                                                 "/api/v1/rollouts?state=a+b&limit=1000",
                                                 "/api/v1/releases"}));
}

// wait polls the rollout, printing one progress line per poll on stderr, and prints the final
// rollout on stdout.
TEST_F(Rollouts, WaitPrintsProgressThenTheRollout) {
  const Json running = {{"number", 12}, {"state", "running"}, {"current_stage", 0},
                        {"stages", {{{"name", "canary"}, {"agents_applied", 1}, {"agents_total", 2}}}}};
  Json done = running;
  done["state"] = "completed";
  server.enqueue("GET", "/api/v1/rollouts/12", FakeReply::json(200, running));
  server.enqueue("GET", "/api/v1/rollouts/12", FakeReply::json(200, done));
  auto r = run({"rollout", "wait", "12", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "RO-12 running: stage canary - 1/2\nRO-12 completed: stage canary - 1/2\n");
  EXPECT_EQ(r.out, json::dump_pretty(done) + "\n");
  // The second reply, state completed, ends the wait, so no third poll is made.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace qm
