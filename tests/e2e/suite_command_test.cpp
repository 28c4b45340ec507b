// The `suite` group through the built binary against the fake API server.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <pty.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/os/path.h"
#include "e2e/api_fixture.h"
#include "e2e/workcopy_fixture.h"
#include "support/platform.h"
#include "support/special_files.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;

// A finished, failed suite run with one failed and one passed case, shared by several tests. Its
// id and its first test-run id hold a space, so the requests show ids escaped in paths, with "s 1"
// becoming s%201.
const json kRun = json::parse(R"({"id": "s 1", "suite": "nightly", "state": "finished", "result": "failed",
    "source": {"kind": "revision", "revision": 4}, "counts": {"cases": 2, "passed": 1, "failed": 1},
    "cases": [{"test": "login", "state": "finished", "result": "failed", "test_run": "tr 1"},
              {"test": "pay", "state": "finished", "result": "passed", "test_run": "tr2"}]})");

class SuiteCommand : public test::ApiCommandTest {};

TEST_F(SuiteCommand, RunsWithTheirFilters) {
  server.enqueue("GET", "/api/v1/suite-runs", FakeReply::json(200, {{"items", {kRun}}}));
  // Each filter reaches the query. --env is sent as environment, the comma in queued,running is
  // escaped as %2C and the space in "v 1" as +. limit=1000 is added to both requests, including
  // the second one, which has no filters.
  auto r = run({"suite", "runs", "--suite", "nightly", "--state", "queued,running", "--ref", "v 1", "--env", "prod"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Absent fields print as -, and revision 4 from the source shows as r4.
  EXPECT_EQ(r.out, "RUN  SUITE    RESULT  ENV  SOURCE    REVISION  REF  CASES  FLAKY  BY  CREATED\n"
                   "s 1  nightly  failed  -    revision  r4        -    2      -      -   -\n");
  server.enqueue("GET", "/api/v1/suite-runs", FakeReply::json(200, {{"items", json::array()}}));
  r = run({"suite", "runs", "-o", "json"});
  // An empty JSON listing prints its items together with next_cursor set to null.
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"items": [], "next_cursor": null})"));
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/api/v1/suite-runs?suite=nightly&state=queued%2Crunning&ref=v+1&environment=prod&limit=1000",
                           "/api/v1/suite-runs?limit=1000"}));
}

TEST_F(SuiteCommand, RunShowWritesItsOutputsBeforePrinting) {
  // run-show reads the run, then the junit and report bodies, then a test run and its one evidence
  // item. Replies are queued only for tr 1, the test run of the failed login case.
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
  // Relative output paths land under home and are reported with their full shown path as
  // junit_file, report_file and evidence_files.
  want["junit_file"] = test::shown_path(home.path() / "out/junit.xml");
  want["report_file"] = test::shown_path(home.path() / "report.html");
  // The evidence goes into a folder named after the case's test, login, in a file named by its
  // kind. The .json ending follows from the media type application/json.
  want["evidence_files"] = {test::shown_path(home.path() / "ev/login/trace.json")};
  EXPECT_EQ(json::parse(r.out), want);
  EXPECT_EQ(home.read("out/junit.xml"), "<testsuites/>");
  EXPECT_EQ(home.read("report.html"), "<html/>");
  EXPECT_EQ(home.read("ev/login/trace.json"), "{}");

  server.enqueue("GET", "/api/v1/suite-runs/s%201", FakeReply::json(200, kRun));
  // Without -o json or output flags, only the run is read, and a detail view is printed that ends
  // with one row per case.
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
  // Cancel sends an empty JSON object as its body, and prints the returned run as a case table
  // followed by a one-line summary.
  EXPECT_EQ(server.requests().at(0).body, "{}");
  EXPECT_EQ(r.out, "TEST   RESULT  RUNNER  DURATION  MESSAGE\n"
                   "login  failed  -       -         -\n"
                   "pay    passed  -       -         -\n"
                   "\n"
                   "failed suite run s 1 (suite nightly, r4): 2 case(s), 1 passed, 1 failed\n");
}

// A Suite with a literal test name and a wildcard, one retry, a daily schedule in a named time
// zone, and one webhook notify on failure. Several tests use it, both as a listed document and as
// a working-copy file.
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
  bool tests_fail = false;
  // One route answers both listings, choosing by the kind in the query. tests_fail turns the Test
  // listing into a 403 problem reply.
  server.route("GET", suites_path, [&](const test::FakeRequest& r) {
    if (r.target.find("kind=Suite") != std::string::npos) return FakeReply::json(200, suites);
    return tests_fail ? FakeReply::json(403, {{"title", "denied"}}) : FakeReply::json(200, tests);
  });
  auto r = run({"suite", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // MATCHED is 1 for nightly: login matches, checkout-* matches no listed test, and search fits
  // neither pattern. The broken entry, whose content is not a Suite, prints only dashes.
  EXPECT_EQ(r.out, "NAME     OWNER  TESTS             MATCHED  SELECTOR\n"
                   "nightly  qa     login,checkout-*  1        each test's own\n"
                   "broken   -      -                 -        -\n");

  // In JSON mode the Test listing is fetched although not printed, and its
  // failure still fails the command.
  r = run({"suite", "list", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), suites);
  EXPECT_EQ(targets().back(), suites_path + "?kind=Test&include_content=true");
  tests_fail = true;
  r = run({"suite", "list", "-o", "json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(json::parse(r.out), json({{"title", "denied"}}));  // the problem body, not the Suites
  tests_fail = false;
  // Clearing here makes targets() start with the requests of the show commands below.
  server.clear_requests();

  server.enqueue("GET", "/api/v1/suite-runs", FakeReply::json(200, {{"items", json::array()}}));
  // show reads both listings and up to five recent runs of the suite. Its tests table lists only
  // the matched login, and the pattern that matched nothing is reported as a warning.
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
  // In JSON the tests keep only the matched entries, without their content, while the suite keeps
  // its whole document.
  EXPECT_EQ(shown["tests"], json::parse(R"({"revision": 12, "items": [
      {"name": "login", "owner": "qa", "path": "tests/login.toml"}]})"));
  EXPECT_EQ(shown["suite"]["content"], kNightly);

  r = run({"suite", "show", "other"});
  EXPECT_EQ(r.code, 1);
  // An unknown name is reported with the revision of the listing, r12.
  EXPECT_EQ(r.err, "error: suite other does not exist in r12\n");
  r = run({"suite", "show", "broken"});
  EXPECT_EQ(r.err, "error: suites/broken.toml: not a Suite\n");
  std::vector<std::string> got = targets();
  // The three checked targets come from the first show: both listings with content, then its
  // recent runs with limit=5.
  EXPECT_EQ(got.at(0), suites_path + "?kind=Suite&include_content=true");
  EXPECT_EQ(got.at(1), suites_path + "?kind=Test&include_content=true");
  EXPECT_EQ(got.at(2), "/api/v1/suite-runs?suite=nightly&limit=5");
}

// The Test listing is read for its names and, for a test selector, its
// documents' labels; JSON of another kind lists no Test, and an answer that
// is no JSON is refused in both modes, with nothing printed.
TEST_F(SuiteCommand, ListReadsTheTestListingAndRefusesOneThatIsNotJson) {
  const std::string auth =
      "apiVersion = \"v1\"\nkind = \"Suite\"\n\n[metadata]\nname = \"auth\"\nowner = \"qa\"\n\n"
      "[spec]\ntests = [\"a*\"]\ntestSelector = { matchLabels = { area = \"auth\" } }\n";
  auto test_doc = [](const std::string& name, const std::string& area) {
    return "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"" + name + "\"\nowner = \"qa\"\n" +
           "labels = { area = \"" + area + "\" }\n\n[spec]\ntimeout = \"1m\"\nscript = \"x\"\n" +
           "browser = { startUrl = \"https://a.example/\" }\n";
  };
  json suites = {{"items", {{{"name", "auth"}, {"path", "suites/auth.toml"}, {"content", auth}}}}};
  // The listing holds a1 twice, once with no content, plus b labelled area=auth and c labelled
  // pay.
  json tests = {{"items",
                 {{{"name", "a1"}},
                  {{"name", "b"}, {"path", "tests/b.toml"}, {"content", test_doc("b", "auth")}},
                  {{"name", "c"}, {"path", "tests/c.toml"}, {"content", test_doc("c", "pay")}},
                  {{"name", "a1"}, {"path", "tests/a1.toml"}, {"content", test_doc("a1", "auth")}}}}};
  const std::string path = "/api/v1/spec/revisions/latest/files";
  FakeReply tests_reply = FakeReply::json(200, tests);
  server.route("GET", path, [&](const test::FakeRequest& r) {
    return r.target.find("kind=Suite") != std::string::npos ? FakeReply::json(200, suites) : tests_reply;
  });
  auto r = run({"suite", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // MATCHED is 2: a1 matches the pattern a* and is counted once, and b matches its label
  // area=auth; c is left out. The header pads TESTS with 31 spaces to cover the 34-character cell
  // plus two spaces, since 5 + 31 = 36.
  EXPECT_EQ(r.out, "NAME  OWNER  TESTS" + std::string(31, ' ') + "MATCHED  SELECTOR\n"
                   "auth  -      a*,selector(matchLabels=area=auth)  2        each test's own\n");

  // A JSON array instead of the listing object names no Test, so MATCHED drops to 0 with no error.
  tests_reply = FakeReply::json(200, json::array({tests}));
  r = run({"suite", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME  OWNER  TESTS" + std::string(31, ' ') + "MATCHED  SELECTOR\n"
                   "auth  -      a*,selector(matchLabels=area=auth)  0        each test's own\n");

  tests_reply = FakeReply::text(200, "<html>");
  const std::string error = "error: unexpected answer from GET " + path + "?kind=Test&include_content=true: not JSON (";
  // The refusal holds both when -o json comes before the group and when it is absent.
  for (bool as_json : {false, true}) {
    r = run(as_json ? std::vector<std::string>{"-o", "json", "suite", "list"}
                    : std::vector<std::string>{"suite", "list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(error)) << r.err;
  }
}

TEST_F(SuiteCommand, RefusalsSendNothing) {
  // Each argv lacks a required argument, repeats --ref, or gives ".." as a run id. Each must exit
  // with 2 before any request is sent.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"suite"}, {"suite", "show"}, {"suite", "cancel"}, {"suite", "run-show"}, {"suite", "runs", "--ref", "a", "--ref", "b"},
           {"suite", "cancel", ".."}}) {
    auto r = run(argv);
    EXPECT_EQ(r.code, 2) << argv.back();
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(server.requests().empty());
}


// A folder the suite and test commands write evidence into is looked at before the
// run is started or fetched: a link there (or on its way) that leads to a
// named pipe, a process's descriptor, a file or nothing, or a file in its
// place, ends the command naming it, with nothing sent (not even the
// run-show's first GET), and the link stays. A link to a folder is written
// through.
TEST_F(SuiteCommand, EvidenceFoldersNoWriteMayTakeEndTheCommandFirst) {
  const fs::path ev = home.path() / "ev";
  // Each command, with the folder as typed and the entry the refusal names.
  struct Command {
    std::vector<std::string> argv;
    std::string typed;
  };
  const Command commands[] = {
      {{"suite", "run", "nightly", "--out", "ev"}, "ev"},
      {{"suite", "run", "--test", "login", "--out", "ev/login"}, "ev/login"},
      {{"suite", "run-show", "r1", "--evidence", "ev"}, "ev"},
      {{"suite", "run-show", "r1", "--evidence", "ev/deeper/still"}, "ev/deeper/still"},
      {{"test", "run-show", "r1", "--evidence", "ev"}, "ev"},
      {{"test", "run-show", "r1", "--evidence", "ev/deeper"}, "ev/deeper"},
      {{"test", "try", "tests/plain.toml", "--out", "ev"}, "ev"},
  };
  // refused builds the expected message from the folder as typed, turned into its shown full path
  // under home.
  const auto refused = [&](const Command& command, const std::string& why) {
    return "error: writing " + test::shown_path(home.path() / path_from_utf8(command.typed)) + ": " + why + "\n";
  };
  // refuse_all runs all seven commands. It checks that each ends with code 1, prints nothing and
  // fails with the given message, and then that none of them sent a request.
  const auto refuse_all = [&](const std::function<std::string(const Command&)>& error) {
    for (const Command& command : commands) {
      SCOPED_TRACE(command.argv[0] + " " + command.argv[1] + " " + command.typed);
      auto r = run(command.argv);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, error(command));
    }
    EXPECT_EQ(server.requests().size(), 0u);
  };

  // A file where the folder goes; for a folder below, it is named.
  home.write("ev", "keep");
  // When the typed folder is ev itself, the error is the bare ENOTDIR text. For a deeper folder it
  // is prefixed by the path of ev, the entry in the way.
  refuse_all([&](const Command& command) {
    const std::string no_folder = Error::from_errno(ENOTDIR).chain();
    return refused(command, command.typed == "ev" ? no_folder : test::shown_path(ev) + ": " + no_folder);
  });
  // The file standing in the folder's place is left untouched.
  EXPECT_EQ(home.read("ev"), "keep");
  fs::remove(ev);

#ifndef _WIN32
  ASSERT_TRUE(test::make_fifo(home.path() / "pipe"));
  home.write("file", "keep");
  const std::pair<std::string, std::string> links[] = {
      {(home.path() / "pipe").string(), "which is not a folder"},
      {"/proc/self/fd/1", "a process's descriptor"},
      {"/dev/stdout", ""},
      {(home.path() / "file").string(), "which is not a folder"},
      {(home.path() / "nowhere").string(), "which is not there"},
  };
  for (const auto& link : links) {
    const std::string& target = link.first;
    const std::string& why = link.second;
    SCOPED_TRACE(target);
    // /dev/stdout is tried only where the system makes it a symlink.
    if (target == "/dev/stdout" && !fs::is_symlink(target)) continue;
    test::make_link(target, ev);
    refuse_all([&](const Command& command) {
      // The system's own link names where it leads itself.
      if (why.empty()) return refused(command, "the link /dev/stdout leads to " + fs::read_symlink(target).string() +
                                                   ", a process's descriptor");
      return refused(command, "the link " + ev.string() + " leads to " + target + ", " + why);
    });
    // The refused link is kept pointing at its target, and only then removed for the next case.
    EXPECT_EQ(fs::read_symlink(ev), target);
    fs::remove(ev);
  }
  EXPECT_EQ(home.read("file"), "keep");

  // Through a link to a folder, as ever.
  fs::create_directories(home.path() / "real");
  test::make_directory_link(home.path() / "real", ev);
  // Replies are queued only for this one run-show, because the refusals above sent nothing.
  server.enqueue("GET", "/api/v1/test-runs/r1",
                 FakeReply::json(200, {{"evidence", {{{"idx", 0}, {"kind", "trace"}, {"media_type", "text/plain"}}}}}));
  server.enqueue("GET", "/api/v1/test-runs/r1/evidence/0", FakeReply::text(200, "trace"));
  auto r = run({"test", "run-show", "r1", "--evidence", "ev/deeper"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(home.read("real/deeper/trace.txt"), "trace");
  EXPECT_TRUE(fs::is_symlink(ev));
#endif
}

TEST_F(SuiteCommand, RunSendsItsBodyAndWithNoWaitPrintsTheStartedRun) {
  const json started = {{"id", "s 9"}, {"state", "queued"}, {"counts", {{"cases", 3}}}};
  struct Case {
    std::vector<std::string> argv;
    json body;
  };
  // The cases map flags to body fields. A name becomes suite, and repeated --test flags become a
  // tests list. --change-set CS-CS-7 becomes change_set "7", and --param=b=x=y splits at its first
  // '=' only. --no-fail-fast sends fail_fast false, and --timeout 0 adds nothing to the body.
  const std::vector<Case> cases = {
      {{"nightly"}, {{"suite", "nightly"}}},
      {{"--test", "login*", "--test", "checkout", "--change-set", "CS-CS-7"},
       {{"tests", {"login*", "checkout"}}, {"source", {{"change_set", "7"}}}}},
      {{"nightly", "--revision", "12", "--runner", "r1", "--ref", "v1", "--idempotency-key", "k", "--queue-timeout",
        "2h", "--env", "prod", "--evidence", "always", "--param", "a=1", "--param=b=x=y", "--retries", "2",
        "--max-parallel", "1", "--no-fail-fast", "--timeout", "0"},
       {{"suite", "nightly"}, {"source", {{"revision", 12}}}, {"runner", "r1"}, {"ref", "v1"},
        {"idempotency_key", "k"}, {"queue_timeout", "2h"}, {"environment", "prod"}, {"evidence", "always"},
        {"params", {{"a", "1"}, {"b", "x=y"}}}, {"retries", 2}, {"max_parallel", 1}, {"fail_fast", false}}},
  };
  for (const Case& c : cases) {
    server.clear_requests();
    server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, started));
    std::vector<std::string> argv = {"suite", "run", "--no-wait"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With --no-wait the started run is printed together with the command that follows it.
    EXPECT_EQ(r.out, "run:   s 9\nstate: queued\ncases: 3\n\nquillctl suite run-show s 9\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(json::parse(server.requests()[0].body), c.body) << c.argv.front();
  }
  // A 200 answer, rather than 201, is taken as an earlier run started with the same idempotency
  // key. This is noted on standard error, while the JSON goes to standard output.
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(200, started));
  auto r = run({"suite", "run", "nightly", "--no-wait", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), started);
  EXPECT_EQ(r.err, "the idempotency key started suite run s 9 before; following it\n");

  // Conflicting flags, out-of-range counts and an uppercase evidence mode are refused before
  // anything is sent.
  expect_refused_without_requests({{"suite", "run"},
                                   {"suite", "run", "n", "--test", "t"},
                                   {"suite", "run", "n", "--revision", "1", "--files"},
                                   {"suite", "run", "n", "--cancel-on-timeout"},
                                   {"suite", "run", "n", "--fail-fast", "--no-fail-fast"},
                                   {"suite", "run", "n", "--retries", "3"},
                                   {"suite", "run", "n", "--max-parallel", "0"},
                                   {"suite", "run", "n", "--evidence", "TRACE"},
                                   {"suite", "run", "n", "--ref", "a", "--ref", "b"}});
  // A timeout that does not parse and a parameter without '=' fail with code 1. They also fail
  // before any request, as the unchanged request count shows.
  size_t before = server.requests().size();
  r = run({"suite", "run", "n", "--no-wait", "--timeout", "soon"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: --timeout soon: ")) << r.err;
  r = run({"suite", "run", "n", "--param", "novalue"});
  EXPECT_EQ(r.err, "error: expected KEY=VALUE, got novalue\n");
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(SuiteCommand, RunIsFollowedOverLongPollsToItsResult) {
  json running = {{"id", "s1"}, {"suite", "nightly"}, {"state", "running"}, {"counts", {{"cases", 2}}},
                  {"source", {{"kind", "revision"}, {"revision", 4}}},
                  {"cases", {{{"test", "login"}, {"state", "queued"},
                              {"waiting", {{"reason", "runners"}, {"message", "all runners busy"},
                                           {"runners", {{{"runner", {{"name", "r1"}}}, {"state", "busy"}}}}}}},
                             {{"test", "pay"}, {"state", "running"}}}}};
  json finished = kRun;
  finished["id"] = "s1";
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, running));
  // Without --timeout, each poll asks the server to hold it for up to 60s. The second poll finds
  // the run finished, and only then is the JUnit file fetched.
  server.enqueue("GET", "/api/v1/suite-runs/s1?wait=60s", FakeReply::json(200, running));
  server.enqueue("GET", "/api/v1/suite-runs/s1?wait=60s", FakeReply::json(200, finished));
  server.enqueue("GET", "/api/v1/suite-runs/s1/junit", FakeReply::text(200, "<testsuites/>"));
  auto r = run({"suite", "run", "nightly", "--junit", "ci/junit.xml"});
  // A failed result ends with 4. The queued case's waiting message goes to standard error, and the
  // wrote line goes to standard output.
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.err, "login: all runners busy\n");
  EXPECT_EQ(home.read("ci/junit.xml"), "<testsuites/>");
  EXPECT_EQ(r.out, "TEST   RESULT  RUNNER  DURATION  MESSAGE\n"
                   "login  failed  -       -         -\n"
                   "pay    passed  -       -         -\n"
                   "wrote " + test::shown_path(home.path() / "ci/junit.xml") + "\n"
                   "failed suite run s1 (suite nightly, r4): 2 case(s), 1 passed, 1 failed\n");
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{"POST /api/v1/suite-runs", "GET /api/v1/suite-runs/s1?wait=60s",
                                                       "GET /api/v1/suite-runs/s1?wait=60s",
                                                       "GET /api/v1/suite-runs/s1/junit"}));

  // A run finished at the start is reported without a poll; JSON mode prints
  // the run alone and the summary on standard error.
  for (const auto& [result, code] : std::vector<std::pair<json, int>>{
           {"passed", 0}, {"failed", 4}, {"error", 5}, {"cancelled", 6}, {nullptr, 7}}) {
    // Results map to exit codes: passed 0, failed 4, error 5, cancelled 6, and no result 7. Each
    // case sends only the POST.
    server.clear_requests();
    json done = finished;
    done["result"] = result;
    server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, done));
    r = run({"suite", "run", "nightly", "-o", "json"});
    EXPECT_EQ(r.code, code) << result;
    EXPECT_EQ(json::parse(r.out), done);
    EXPECT_TRUE(r.err.ends_with(" suite run s1 (suite nightly, r4): 2 case(s), 1 passed, 1 failed\n")) << r.err;
    EXPECT_EQ(server.requests().size(), 1u) << result;
  }
}

TEST_F(SuiteCommand, RunTimesOutWithOrWithoutCancelling) {
  json running = {{"id", "s1"}, {"state", "running"}, {"cases", json::array()}};
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, running));
  // A zero timeout ends at once with 7 and no poll. A run with no suite and no source is summed up
  // with the placeholders tests, r- and -.
  auto r = run({"suite", "run", "nightly", "--timeout", "0"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "suite run s1 still running after 0; it goes on:\n  quillctl suite run-show s1\n"
                   "  quillctl suite cancel s1\n");
  EXPECT_TRUE(r.out.ends_with("running suite run s1 (tests, r-, - (unreviewed)): 0 case(s), 0 not ended\n")) << r.out;

  server.clear_requests();
  json cancelling = running;
  cancelling["state"] = "cancelling";
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, running));
  server.enqueue("POST", "/api/v1/suite-runs/s1/cancel", FakeReply::json(200, cancelling));
  // With --cancel-on-timeout the command posts an empty cancel and reports the cancelling state it
  // gets back. The timeout is echoed as typed, 0s here.
  r = run({"suite", "run", "nightly", "--timeout", "0s", "--cancel-on-timeout"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "cancelled suite run s1 at the timeout\nsuite run s1 still cancelling after 0s; it goes on:\n"
                   "  quillctl suite run-show s1\n  quillctl suite cancel s1\n");
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{"POST /api/v1/suite-runs", "POST /api/v1/suite-runs/s1/cancel"}));
  EXPECT_EQ(server.requests()[1].body, "{}");

  // A run id that would name another resource is never polled.
  server.clear_requests();
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, {{"id", ".."}, {"state", "running"}}));
  r = run({"suite", "run", "nightly"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(requests_sent(), std::vector<std::string>{"POST /api/v1/suite-runs"});

  // A short timeout asks the server to hold the poll at most a second.
  server.clear_requests();
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, running));
  // Every poll answers that the run is still running, so the command runs until its timeout. For a
  // 1500ms timeout the first poll asks for wait=1s instead of 60s.
  server.route("GET", "/api/v1/suite-runs/s1", [&](const test::FakeRequest&) { return FakeReply::json(200, running); });
  r = run({"suite", "run", "nightly", "--timeout", "1500ms"});
  EXPECT_EQ(r.code, 7);
  std::vector<std::string> got = targets();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], "/api/v1/suite-runs/s1?wait=1s");
}


// A Secret document with the given name, granted by the label tier=db.
std::string secret_file(const std::string& name) {
  return "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\nname = \"" + name +
         "\"\nowner = \"o\"\n[spec]\ngrant = { matchLabels = { tier = \"db\" } }\n";
}

// A Test document. extra is appended after the browser line, so it lands in the [spec] table.
std::string test_file(const std::string& name, const std::string& extra = "") {
  return "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"" + name + "\"\nowner = \"qa\"\n\n"
         "[spec]\ntimeout = \"1m\"\nscript = \"async function main(app) {}\"\n"
         "browser = { startUrl = \"https://app.example/\" }\n" + extra;
}

class SuiteRunFiles : public test::WorkCopy {};

TEST_F(SuiteRunFiles, SendsTheChangedTestFilesAndTheSecretsTheyName) {
  // The working copy is pulled at r3 with two tests. Removing one of them creates a deletion,
  // which the run does not send.
  pull("wc", 3, test::TarBuilder().file("tests/gone.toml", test_file("gone")).file("tests/kept.toml", test_file("kept")));
  fs::remove(home.path() / "wc/tests/gone.toml");
  // The files sent are the suite, the new test, tests/broken.toml despite its content, and
  // secrets/a.toml because new.toml names DB_Pass. The unreferenced Secret, the file under other,
  // and the unchanged kept.toml are not sent.
  const std::map<std::string, std::string> written = {
      {"suites/nightly.toml", kNightly},
      {"tests/new.toml", test_file("new", "secrets = { pw = { secretRef = \"DB_Pass\" }, x = { required = true } }\n")},
      {"secrets/a.toml", secret_file("DB_Pass")},
      {"secrets/b.toml", secret_file("Unused")},
      {"tests/broken.toml", "kind = 1"},
      {"other/broken.toml", "kind = 1"},
  };
  for (const auto& [path, text] : written) home.write("wc/" + path, text);
  // The head revision is read first, so the POST is the second request.
  server.enqueue("GET", "/api/v1/spec/revisions/latest", FakeReply::json(200, {{"revision", 5}}));
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, {{"id", "s1"}, {"state", "queued"}}));
  auto r = run({"suite", "run", "nightly", "--files", "--no-wait"}, home.path() / "wc");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "note: tests/gone.toml is deleted in the working copy; deletions are not sent, the head revision's "
                   "file stays\nnote: the files are overlaid on the head r5; the working copy is at r3 (quillctl "
                   "rebase)\n");
  json files = json::array();
  // The files go in path order, each with its text exactly as written.
  for (const char* path : {"secrets/a.toml", "suites/nightly.toml", "tests/broken.toml", "tests/new.toml"})
    files.push_back({{"path", path}, {"content", written.at(path)}});
  EXPECT_EQ(json::parse(server.requests().at(1).body), json({{"suite", "nightly"}, {"source", {{"files", files}}}}));

  // Only an unreferenced Secret changed: nothing to send, no note, no request.
  for (const char* path : {"suites/nightly.toml", "tests/new.toml", "secrets/a.toml", "tests/broken.toml"})
    fs::remove(home.path() / "wc" / path);
  server.clear_requests();
  r = run({"suite", "run", "nightly", "--files", "--no-wait"}, home.path() / "wc");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: --files: no Test, TestModule, Suite or Environment file changed in the working copy "
                   "(quillctl status)\n");
  EXPECT_TRUE(server.requests().empty());
  // Run outside the working copy, --files is refused.
  r = run({"suite", "run", "nightly", "--files"});
  EXPECT_EQ(r.err, "error: not in a working copy (run `quillctl spec pull` first)\n");
}


#ifndef _WIN32
// On a terminal the run is drawn live; Ctrl-C during a held long poll ends
// the wait with 130, writes nothing and leaves the run alone.
TEST_F(SuiteCommand, LiveOnATerminalAndInterruptedDuringAPoll) {
  json running = {{"id", "s1"}, {"state", "running"}, {"retries", 1}, {"counts", {{"cases", 1}}},
                  {"cases", {{{"test", "login"}, {"state", "running"}, {"try", 2},
                              {"tries", {{{"try", 1}, {"result", "failed"}, {"message", "boom"}}}}}}}};
  server.enqueue("POST", "/api/v1/suite-runs", FakeReply::json(201, running));
  // On a terminal the poll asks for wait=5s. It is held for 30 seconds so that the interrupt lands
  // while the command waits, and release_held frees it afterwards.
  FakeReply held = FakeReply::json(200, running);
  held.delay = std::chrono::seconds(30);
  server.enqueue("GET", "/api/v1/suite-runs/s1?wait=5s", held);
  int master = -1;
  // The child runs the binary on a pseudo-terminal, with home, server and token set in its
  // environment. _exit(127) marks a failed chdir or exec.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home.str().c_str(), 1);
    setenv("QUILLCTL_SERVER", (server.url() + "/").c_str(), 1);
    setenv("QUILLCTL_TOKEN", "qmt_e2e", 1);
    if (chdir(home.str().c_str()) != 0) _exit(127);
    execl(QM_QUILLCTL_PATH, "quillctl", "suite", "run", "nightly", "--junit", "j.xml", nullptr);
    _exit(127);
  }
  bool sent = false;
  test::RunResult r = test::read_terminal(master, pid, [&](const std::string&) {
    // Two requests mean the POST and the held poll have arrived. After 200ms the command is sent
    // SIGINT, once.
    if (!sent && server.requests().size() == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(pid, SIGINT);
      sent = true;
    }
  });
  close(master);
  const std::string& shown = r.out;
  server.release_held();
  ASSERT_TRUE(sent) << shown;
  EXPECT_EQ(r.code, 130) << shown;
  // Terminal output uses \r\n line ends. The retry row shows try 1 of 2 because the run allows one
  // retry.
  for (const std::string& text :
       {"suite run s1: 1 case(s), waiting\r\nfollow it at " + server.url() + "/testing/runs/s1\r\n",
        std::string("TEST   RESULT          TRY     RUNNER                DURATION  MESSAGE\r\n"
                    "login failed (try 1 of 2), retrying: boom\r\n"),
        std::string("interrupted; suite run s1 goes on:\r\n  quillctl suite run-show s1\r\n  quillctl suite cancel s1\r\n")})
    EXPECT_NE(shown.find(text), std::string::npos) << shown;
  // The interrupted wait writes no JUnit file and sends no cancel.
  EXPECT_FALSE(fs::exists(home.path() / "j.xml"));
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{"POST /api/v1/suite-runs", "GET /api/v1/suite-runs/s1?wait=5s"}));
}
#endif

}  // namespace
}  // namespace qm
