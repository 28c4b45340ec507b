// The `suite` group through the built binary against the fake API server.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;

const json kRun = json::parse(R"({"id": "s 1", "suite": "nightly", "state": "finished", "result": "failed",
    "source": {"kind": "revision", "revision": 4}, "counts": {"cases": 2, "passed": 1, "failed": 1},
    "cases": [{"test": "login", "state": "finished", "result": "failed", "test_run": "tr 1"},
              {"test": "pay", "state": "finished", "result": "passed", "test_run": "tr2"}]})");

class SuiteCommand : public test::ApiCommandTest {};

TEST_F(SuiteCommand, RunsWithTheirFilters) {
  server.enqueue("GET", "/api/v1/suite-runs", FakeReply::json(200, {{"items", {kRun}}}));
  auto r = run({"suite", "runs", "--suite", "nightly", "--state", "queued,running", "--ref", "v 1", "--env", "prod"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "RUN  SUITE    RESULT  ENV  SOURCE    REVISION  REF  CASES  FLAKY  BY  CREATED\n"
                   "s 1  nightly  failed  -    revision  r4        -    2      -      -   -\n");
  server.enqueue("GET", "/api/v1/suite-runs", FakeReply::json(200, {{"items", json::array()}}));
  r = run({"suite", "runs", "-o", "json"});
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"items": [], "next_cursor": null})"));
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/api/v1/suite-runs?suite=nightly&state=queued%2Crunning&ref=v+1&environment=prod&limit=1000",
                           "/api/v1/suite-runs?limit=1000"}));
}

TEST_F(SuiteCommand, RunShowWritesItsOutputsBeforePrinting) {
  server.enqueue("GET", "/api/v1/suite-runs/s%201", FakeReply::json(200, kRun));
  server.enqueue("GET", "/api/v1/suite-runs/s%201/junit", FakeReply::text(200, "<testsuites/>"));
  server.enqueue("GET", "/api/v1/suite-runs/s%201/report", FakeReply::text(200, "<html/>"));
  server.enqueue("GET", "/api/v1/test-runs/tr%201",
                 FakeReply::json(200, {{"evidence", {{{"idx", 0}, {"kind", "trace"}, {"media_type", "application/json"}}}}}));
  server.enqueue("GET", "/api/v1/test-runs/tr%201/evidence/0", FakeReply::text(200, "{}"));
  auto r = run({"suite", "run-show", "s 1", "--junit", "out/junit.xml", "--report", "report.html", "--evidence", "ev",
                "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  json want = kRun;
  want["junit_file"] = (home.path() / "out/junit.xml").string();
  want["report_file"] = (home.path() / "report.html").string();
  want["evidence_files"] = {(home.path() / "ev/login/trace.json").string()};
  EXPECT_EQ(json::parse(r.out), want);
  EXPECT_EQ(home.read("out/junit.xml"), "<testsuites/>");
  EXPECT_EQ(home.read("report.html"), "<html/>");
  EXPECT_EQ(home.read("ev/login/trace.json"), "{}");

  server.enqueue("GET", "/api/v1/suite-runs/s%201", FakeReply::json(200, kRun));
  r = run({"suite", "run-show", "s 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("run:          s 1\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("login  finished  failed  1 of 1  -       -        -   tr 1  -\n"
                              "pay    finished  passed  1 of 1  -       -        -   tr2   -\n")) << r.out;
}

TEST_F(SuiteCommand, CancelPrintsTheCasesAndTheSummary) {
  server.enqueue("POST", "/api/v1/suite-runs/s%201/cancel", FakeReply::json(200, kRun));
  auto r = run({"suite", "cancel", "s 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.requests().at(0).body, "{}");
  EXPECT_EQ(r.out, "TEST   RESULT  RUNNER  DURATION  MESSAGE\n"
                   "login  failed  -       -         -\n"
                   "pay    passed  -       -         -\n"
                   "\n"
                   "failed suite run s 1 (suite nightly, r4): 2 case(s), 1 passed, 1 failed\n");
}

const std::string kNightly =
    "apiVersion = \"v1\"\nkind = \"Suite\"\n\n[metadata]\nname = \"nightly\"\nowner = \"qa\"\n\n"
    "[spec]\ntests = [\"login\", \"checkout-*\"]\nretries = 1\nschedule = \"0 2 * * *\"\n"
    "timezone = \"Europe/Berlin\"\n\n[[spec.notify]]\nkind = \"webhook\"\nurl = \"https://hooks.example/qa\"\n"
    "on = [\"failed\"]\n";

TEST_F(SuiteCommand, ListAndShowResolveTheTestsOfTheHead) {
  json suites = {{"revision", 12},
                 {"items", {{{"name", "nightly"}, {"owner", "qa"}, {"path", "suites/nightly.toml"}, {"content", kNightly}},
                            {{"name", "broken"}, {"path", "suites/broken.toml"}, {"content", "kind = 1"}}}}};
  json tests = {{"revision", 12},
                {"items", {{{"name", "login"}, {"owner", "qa"}, {"path", "tests/login.toml"}, {"content", "x"}},
                           {{"name", "search"}, {"path", "tests/search.toml"}}}}};
  const std::string suites_path = "/api/v1/spec/revisions/latest/files";
  server.route("GET", suites_path, [&](const test::FakeRequest& r) {
    return FakeReply::json(200, r.target.find("kind=Suite") != std::string::npos ? suites : tests);
  });
  auto r = run({"suite", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME     OWNER  TESTS             MATCHED  SELECTOR\n"
                   "nightly  qa     login,checkout-*  1        each test's own\n"
                   "broken   -      -                 -        -\n");

  server.enqueue("GET", "/api/v1/suite-runs", FakeReply::json(200, {{"items", json::array()}}));
  r = run({"suite", "show", "nightly"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "name:     nightly\n"
                   "owner:    qa\n"
                   "path:     suites/nightly.toml\n"
                   "revision: 12\n"
                   "tests:    login, checkout-*\n"
                   "selector: each test's own\n"
                   "schedule: 0 2 * * * (Europe/Berlin)\n"
                   "notify:   webhook:https://hooks.example/qa\n"
                   "\n"
                   "TEST   ENTRY  OWNER  PATH\n"
                   "login  login  qa     tests/login.toml\n"
                   "warning: checkout-* matches no test\n");

  server.enqueue("GET", "/api/v1/suite-runs", FakeReply::json(200, {{"items", json::array()}}));
  r = run({"suite", "show", "nightly", "-o", "json"});
  json shown = json::parse(r.out);
  EXPECT_EQ(shown["tests"], json::parse(R"({"revision": 12, "items": [
      {"name": "login", "owner": "qa", "path": "tests/login.toml"}]})"));
  EXPECT_EQ(shown["suite"]["content"], kNightly);

  r = run({"suite", "show", "other"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: suite other does not exist in r12\n");
  r = run({"suite", "show", "broken"});
  EXPECT_EQ(r.err, "error: suites/broken.toml: not a Suite\n");
  std::vector<std::string> got = targets();
  EXPECT_EQ(got.at(0), suites_path + "?kind=Suite&include_content=true");
  EXPECT_EQ(got.at(1), suites_path + "?kind=Test&include_content=true");
  EXPECT_EQ(got.at(4), "/api/v1/suite-runs?suite=nightly&limit=5");
}

TEST_F(SuiteCommand, RefusalsSendNothing) {
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"suite"}, {"suite", "show"}, {"suite", "cancel"}, {"suite", "run-show"}, {"suite", "runs", "--ref", "a", "--ref", "b"},
           {"suite", "cancel", ".."}}) {
    auto r = run(argv);
    EXPECT_EQ(r.code, 2) << argv.back();
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qm
