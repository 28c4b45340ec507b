// The `test` group through the built binary against the fake API server:
// trial runs from a small working copy (bodies, files, output, exit codes),
// the listings, run detail with evidence, and history.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"
#include "support/platform.h"
#include "support/special_files.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;

// The script imports from a module, so trying this Test also sends the module files.
const std::string kModuleTest =
    "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"login\"\nowner = \"qa\"\n\n"
    "[spec]\ntimeout = \"2m\"\nscript = \"import { helper } from 'helpers'\\nexport default async function (app) {}\"\n"
    "browser = { startUrl = \"https://app.example/login\" }\n";
// The script has no module syntax, so trying this Test sends only its path and content.
const std::string kPlainTest =
    "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"plain\"\nowner = \"qa\"\n\n"
    "[spec]\ntimeout = \"1m\"\nscript = \"async function main(app) {}\"\n"
    "browser = { startUrl = \"https://app.example/\" }\n";
// An Environment named prod. When --env prod is given inside the working copy, it is sent as
// environment_file.
const std::string kProd =
    "apiVersion = \"v1\"\nkind = \"Environment\"\n\n[metadata]\nname = \"prod\"\nowner = \"qa\"\n\n"
    "[spec]\nvalues = { base = \"https://prod.example\" }\n";

class TestCommand : public test::ApiCommandTest {
 protected:
  fs::path wc() { return home.path() / "wc"; }
  // A working copy with two tests, an Environment, and test modules among
  // which a link to a file with a token.
  void SetUp() override {
    home.write("wc/.quillmesh/base.json", "{\"revision\": 4}\n");
    home.write("wc/tests/login.toml", kModuleTest);
    home.write("wc/tests/plain.toml", kPlainTest);
    home.write("wc/environments/prod.toml", kProd);
    home.write("wc/test-modules/helpers.toml", "module a");
    home.write("wc/test-modules/sub/more.toml", "module b");
    // Only .toml files are modules, so readme.md is not sent.
    home.write("wc/test-modules/readme.md", "not a module");
    // The token file lies outside the working copy. Neither the link to it nor the link to its
    // directory may bring its content into the request body.
    home.write("config/quillctl.toml", "token = \"qmt_secret\"\n");
    test::make_link(home.path() / "config/quillctl.toml", wc() / "test-modules/stolen.toml");
    test::make_link(home.path() / "config", wc() / "test-modules/linked-dir");
  }
};

TEST_F(TestCommand, TryFromTheWorkingCopySendsTheFilesAndWritesTheResult) {
  // A part under steps/ is written by its last component, with its text in a .txt file beside it.
  // ../x.png is written as x.png inside out, not above it.
  server.enqueue("POST", "/api/v1/tools/tests/try", FakeReply::json(200, json::parse(R"({
      "test": "login", "result": "failed", "duration_ms": 812, "runner": {"name": "web-1"},
      "steps": [{"result": "passed", "name": "open", "line": 2},
                {"result": "failed", "name": "submit", "line": 5, "error": "timeout"}],
      "message": "step 2 failed", "output": "log line\n\n",
      "evidence": [{"part": "steps/snapshot-2.json", "data": "e30=", "text": "the page"},
                   {"part": "../x.png", "data": "cG5n"}]})")));
  // Runs from tests/, so login.toml and ../out resolve from there. --param b==2 splits at the
  // first =, giving b the value =2, and a=1,2 keeps its comma.
  auto r = run_in(wc() / "tests", {"test", "try", "login.toml", "--env", "prod", "--param", "b==2", "--param",
                                   "a=1,2", "--runner", "web-1", "--out", "../out"});
  // A failed result exits 3 with nothing on standard error.
  ASSERT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path out = wc() / "tests/../out";
  EXPECT_EQ(r.out, "login: failed in 812 ms on web-1\n"
                   "  01 passed open (line 2)\n"
                   "  02 failed submit (line 5): timeout\n"
                   "step 2 failed\n"
                   "--- output\n"
                   "log line\n"
                   "wrote " + (out / "result.json").string() + "\n"
                   "wrote " + (out / "snapshot-2.json").string() + "\n"
                   "wrote " + (out / "snapshot-2.txt").string() + "\n"
                   "wrote " + (out / "x.png").string() + "\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  // Paths in the body are relative to the working copy root, and params form an object keyed by
  // name.
  EXPECT_EQ(body_sent(), json({{"path", "tests/login.toml"},
                               {"content", kModuleTest},
                               {"module_files", {{{"path", "test-modules/helpers.toml"}, {"content", "module a"}},
                                                 {{"path", "test-modules/sub/more.toml"}, {"content", "module b"}}}},
                               {"runner", "web-1"},
                               {"environment", "prod"},
                               {"environment_file", {{"path", "environments/prod.toml"}, {"content", kProd}}},
                               {"params", {{"a", "1,2"}, {"b", "=2"}}}}));
  EXPECT_EQ(server.requests()[0].body.find("qmt_secret"), std::string::npos);
  EXPECT_EQ(home.read("wc/out/snapshot-2.json"), "{}");
  EXPECT_EQ(home.read("wc/out/snapshot-2.txt"), "the page");
  EXPECT_EQ(home.read("wc/out/x.png"), "png");
  // result.json keeps each evidence entry's part but drops the data and text that were written as
  // files.
  json result = json::parse(home.read("wc/out/result.json"));
  EXPECT_EQ(result["evidence"], json::parse(R"([{"part": "steps/snapshot-2.json"}, {"part": "../x.png"}])"));
  EXPECT_EQ(result["test"], "login");
}

TEST_F(TestCommand, TryJsonAndTheSmallestBody) {
  json reply = json::parse(R"({"test": "plain", "result": "passed",
                               "evidence": [{"part": "a.png", "data": "cG5n", "text": "t", "size": 3}]})");
  server.enqueue("POST", "/api/v1/tools/tests/try", FakeReply::json(200, reply));
  // A script without module syntax sends no modules at all.
  auto r = run_in(wc() / "tests", {"test", "try", wc().string() + "/tests/plain.toml", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"test": "plain", "result": "passed",
                                                "evidence": [{"part": "a.png", "size": 3}], "files": []})"));
  EXPECT_EQ(body_sent(), json({{"path", "tests/plain.toml"}, {"content", kPlainTest}}));

  // Outside a working copy the file goes under tests/ by its own name, and
  // without a module directory nor an Environment file only the name goes.
  server.clear_requests();
  home.write("elsewhere/t.toml", kModuleTest);
  server.enqueue("POST", "/api/v1/tools/tests/try", FakeReply::json(200, {{"result", "error"}}));
  // An error result exits 3, as a failed one does.
  r = run_in(home.path(), {"test", "try", "elsewhere/t.toml", "--env", "prod", "-o", "json"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"result": "error", "files": []})"));
  // Without an environments directory only the --env name is sent. Without a module directory the
  // module script sends no module_files.
  EXPECT_EQ(body_sent(), json({{"path", "tests/t.toml"}, {"content", kModuleTest}, {"environment", "prod"}}));
}

TEST_F(TestCommand, TryRefusalsSendNothing) {
  home.write("wc/monitors/m.toml",
             "apiVersion = \"v1\"\nkind = \"Monitor\"\n\n[metadata]\nname = \"m\"\nowner = \"qa\"\n\n"
             "[spec]\ntest = \"login\"\ninterval = \"5m\"\nselector = { matchLabels = { a = \"b\" } }\n");
  home.write("wc/tests/broken.toml", "apiVersion = \"v1\"\nkind = \"Test\"\n");
  struct Case {
    std::vector<std::string> argv;
    int code;
    std::string err_start;
  };
  // Each case is refused before any request: a malformed --param, a file of another kind, an
  // incomplete or missing file, wrong argument counts, a repeated --runner, --days of 0, 366 or a
  // word, a value-taking flag left without one, and a .. name.
  const Case cases[] = {
      {{"test", "try", "tests/login.toml", "--param", "a"}, 2, "error: expected KEY=VALUE, got a\n"},
      {{"test", "try", "monitors/m.toml"}, 2, "error: monitors/m.toml is a Monitor, not a Test\n"},
      {{"test", "try", "tests/broken.toml"}, 1, "error: tests/broken.toml: "},
      {{"test", "try", "tests/none.toml"}, 1, "error: " + (wc() / "tests/none.toml").string() + ": No such file"},
      {{"test", "try"}, 2, "error: "},
      {{"test", "try", "a.toml", "b.toml"}, 2, "error: "},
      {{"test", "try", "tests/login.toml", "--runner", "a", "--runner", "b"}, 2, "error: "},
      {{"test", "history", "t", "--days", "0"}, 2, "error: "},
      {{"test", "history", "t", "--days", "366"}, 2, "error: "},
      {{"test", "history", "t", "--days", "seven"}, 2, "error: "},
      {{"test", "show", "t", "--all"}, 2, "error: "},
      {{"test", "run-show", "r", "--evidence"}, 2, "error: "},
      {{"test", "show", ".."}, 2, "error: "},
      {{"test"}, 2, ""},
  };
  for (const Case& c : cases) {
    auto r = run_in(wc(), c.argv);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    // Only the start of the message is compared, since the rest holds parser or system text.
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

#ifndef _WIN32
// A file the test tooling writes where the user said is looked at before
// the trial, the exploration step or the suite run is asked for: a link
// there that leads to a named pipe, a device, a process's descriptor or
// nothing ends the command, naming it, with nothing sent, and stays.
TEST_F(TestCommand, OutputsNoWriteMayTakeEndTheCommandFirst) {
  // Opening a FIFO for writing blocks until a reader appears, so the command must reject such a
  // target before it writes.
  ASSERT_TRUE(test::make_fifo(wc() / "pipe"));
  fs::create_directories(wc() / "out");
  const std::pair<std::string, std::string> links[] = {
      {"out/result.json", (wc() / "pipe").string()},
      {"shot.png", "/proc/self/fd/1"},
      {"junit.xml", (wc() / "nowhere").string()},
      {"report.html", "/dev/null"},
  };
  // Each output name is a symlink to a target the command must refuse: a FIFO, a process
  // descriptor, a missing path or a device.
  for (const auto& [link, target] : links) test::make_link(target, wc() / link);
  // Builds the exact expected error: the link's path twice, then its target and the reason.
  const auto refused = [&](const std::string& link, const std::string& why) {
    const std::string shown = (wc() / link).string();
    return "error: writing " + shown + ": the link " + shown + " leads to " + why + "\n";
  };
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"test", "try", "tests/plain.toml", "--out", "out"},
       refused("out/result.json", (wc() / "pipe").string() + ", which is not a regular file")},
      {{"test", "explore", "start", "https://app.example/", "--screenshot", "shot.png"},
       refused("shot.png", "/proc/self/fd/1, a process's descriptor")},
      {{"test", "explore", "do", "x", "--session", "s1", "--screenshot", "shot.png"},
       refused("shot.png", "/proc/self/fd/1, a process's descriptor")},
      {{"suite", "run", "nightly", "--junit", "junit.xml"},
       refused("junit.xml", (wc() / "nowhere").string() + ", which is not there")},
      {{"suite", "run-show", "r1", "--report", "report.html"},
       refused("report.html", "/dev/null, which is not a regular file")},
  };
  for (const auto& [argv, err] : cases) {
    auto r = run_in(wc(), argv);
    EXPECT_EQ(r.code, 1) << argv[1];
    EXPECT_EQ(r.err, err);
  }
  EXPECT_TRUE(server.requests().empty());
  // The links are left in place and still point at their targets.
  for (const auto& [link, target] : links) EXPECT_EQ(fs::read_symlink(wc() / link), target) << link;
}
#endif

TEST_F(TestCommand, TryOutFailureKeepsTheResultOnStandardError) {
  // Evidence data that is not valid base64 makes writing fail after the reply has arrived.
  server.enqueue("POST", "/api/v1/tools/tests/try",
                 FakeReply::json(200, json::parse(R"({"test": "plain", "result": "passed",
                                                      "evidence": [{"part": "a", "data": "not base64"}]})")));
  auto r = run_in(wc(), {"test", "try", "tests/plain.toml", "--out", "out"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The summary goes to standard error instead of standard output, followed by the error, and no
  // result.json is left behind.
  EXPECT_TRUE(r.err.starts_with("plain: passed in 0 ms on -\nerror: evidence part a: ")) << r.err;
  EXPECT_FALSE(fs::exists(wc() / "out/result.json"));
}

TEST_F(TestCommand, ListsShowAndHistory) {
  // The test list is paged, and monitors are joined with commas.
  server.enqueue("GET", "/api/v1/tests",
                 FakeReply::json(200, {{"items", {{{"name", "login"}, {"owner", "qa"}, {"monitors", {"m1", "m2"}}}}},
                                       {"next_cursor", "c"}}));
  server.enqueue("GET", "/api/v1/tests", FakeReply::json(200, {{"items", {{{"name", "search"}}}}}));
  auto r = run({"test", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME    OWNER  TARGET  TIMEOUT  MONITORS\n"
                   "login   qa     -       -        m1,m2\n"
                   "search  -      -       -        -\n");

  // Without --all, r1 with result passed is left out, while r2 with Passed and r3 with no result
  // are kept. The comparison is case-sensitive.
  json runs = {{"items", {{{"id", "r1"}, {"result", "passed"}},
                          {{"id", "r2"}, {"result", "Passed"}, {"duration_ms", 5}},
                          {{"id", "r3"}}}},
               {"total", 3}};
  server.enqueue("GET", "/api/v1/tests/a%20b/runs", FakeReply::json(200, runs));
  r = run({"test", "runs", "a b"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "RUN  MONITOR  SUITE RUN  RUNNER  RESULT  STARTED  MS  MESSAGE\n"
                   "r2   -        -          -       Passed  -        5   -\n"
                   "r3   -        -          -       -       -        -   -\n");
  server.enqueue("GET", "/api/v1/tests/a%20b/runs", FakeReply::json(200, runs));
  r = run({"test", "runs", "a b", "-o", "json"});
  // total from the reply is kept, and next_cursor is set to null.
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"items": [{"id": "r2", "result": "Passed", "duration_ms": 5},
                                                          {"id": "r3"}], "next_cursor": null, "total": 3})"));
  server.enqueue("GET", "/api/v1/tests/a%20b/runs", FakeReply::json(200, runs));
  r = run({"test", "runs", "a b", "--all", "-o", "json"});
  EXPECT_EQ(json::parse(r.out)["items"].size(), 3u);

  server.enqueue("GET", "/api/v1/tests/login", FakeReply::json(200, {{"name", "login"}}));
  r = run({"test", "show", "login", "-o", "json"});
  EXPECT_EQ(json::parse(r.out), json({{"name", "login"}}));

  server.enqueue("GET", "/api/v1/tests/login/history", FakeReply::json(200, json::object()));
  // The --env value's space goes into the query as +. Without --days the default of 30 is printed,
  // and the request then carries no query.
  r = run({"test", "history", "login", "--env", "prod eu", "--days", "7"});
  EXPECT_EQ(r.out, "login: no kept runs in the last 7 days\n");
  server.enqueue("GET", "/api/v1/tests/login/history", FakeReply::json(200, json::object()));
  r = run({"test", "history", "login"});
  EXPECT_EQ(r.out, "login: no kept runs in the last 30 days\n");
  // Every runs request carries limit=1000, whether or not --all is given.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/api/v1/tests?limit=1000", "/api/v1/tests?limit=1000&cursor=c",
                           "/api/v1/tests/a%20b/runs?limit=1000", "/api/v1/tests/a%20b/runs?limit=1000",
                           "/api/v1/tests/a%20b/runs?limit=1000", "/api/v1/tests/login",
                           "/api/v1/tests/login/history?environment=prod+eu&days=7", "/api/v1/tests/login/history"}));
}

TEST_F(TestCommand, RunShowDownloadsTheEvidenceBeforePrinting) {
  // idx 7, a frame with media type image/jpeg, goes to frames/0007.jpg. idx 2's kind has its
  // slashes turned into _ and gets .bin, so the file stays inside ev.
  json run = json::parse(R"({"id": "r 1", "result": "failed", "evidence": [
      {"idx": 7, "kind": "frame", "media_type": "image/jpeg"},
      {"idx": 2, "kind": "x/../../../.bashrc"}]})");
  server.enqueue("GET", "/api/v1/test-runs/r%201", FakeReply::json(200, run));
  server.enqueue("GET", "/api/v1/test-runs/r%201/evidence/7", FakeReply::text(200, "jpeg"));
  server.enqueue("GET", "/api/v1/test-runs/r%201/evidence/2", FakeReply::text(200, "evil"));
  auto r = run_in(wc(), {"test", "run-show", "r 1", "--evidence", "ev", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  json want = run;
  // JSON output is the run plus evidence_files, which lists each written path.
  want["evidence_files"] = {(wc() / "ev/frames/0007.jpg").string(), (wc() / "ev/2-x_.._.._.._.bashrc.bin").string()};
  EXPECT_EQ(json::parse(r.out), want);
  EXPECT_EQ(home.read("wc/ev/frames/0007.jpg"), "jpeg");
  EXPECT_EQ(home.read("wc/ev/2-x_.._.._.._.bashrc.bin"), "evil");
  EXPECT_FALSE(fs::exists(home.path() / ".bashrc"));

  server.enqueue("GET", "/api/v1/test-runs/r%201", FakeReply::json(200, run));
  server.enqueue("GET", "/api/v1/test-runs/r%201/evidence/7", FakeReply::text(200, "jpeg"));
  // When the second download fails, the command exits 1 and prints nothing, but the file already
  // written stays.
  server.enqueue("GET", "/api/v1/test-runs/r%201/evidence/2", FakeReply::json(404, {{"detail", "lost"}}));
  r = run_in(wc(), {"test", "run-show", "r 1", "--evidence", "ev2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(home.read("wc/ev2/frames/0007.jpg"), "jpeg");

  server.enqueue("GET", "/api/v1/test-runs/r%201", FakeReply::json(200, run));
  // Without --evidence only the run is fetched, and no wrote lines appear.
  r = run_in(wc(), {"test", "run-show", "r 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("run:         r 1\n")) << r.out;
  EXPECT_EQ(r.out.find("wrote"), std::string::npos);
}

TEST_F(TestCommand, HelpListsTheSubcommandsAndTheirArguments) {
  auto r = run({"test", "--help"});
  ASSERT_EQ(r.code, 0);
  // Each subcommand must be found after the previous one, so the help must list them in this
  // order.
  size_t at = 0;
  for (const char* name : {"list", "show", "runs", "run-show", "history", "try", "help"}) {
    size_t found = r.out.find(std::string("  ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << r.out;
    at = found;
  }
  r = run({"test", "try", "--help"});
  ASSERT_EQ(r.code, 0);
  for (const char* text : {"<FILE>", "--out <OUT>", "--runner <RUNNER>", "--env <NAME>", "--param <K=V>",
                           "A parameter's value, above the environment's (repeatable)"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  r = run({"test", "history", "--help"});
  EXPECT_NE(r.out.find("--env <E>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--days <N>"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qm
