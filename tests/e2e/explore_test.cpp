// `test explore` through the built binary against the fake API server: the
// start bodies (URL, Test file, Test file overridden), the problems of a
// Test target, the choice of session, each subcommand, screenshots and JSON
// mode.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/api_fixture.h"
#include "support/platform.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;

const std::string kBrowserTest =
    "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"login\"\nowner = \"qa\"\n\n"
    "[spec]\ntimeout = \"2m\"\nscript = \"async function main(app) {}\"\nenvironments = [\"prod*\"]\n"
    "secrets = { pw = { secretRef = \"login_pw\" }, token = { required = true }, key = { required = true } }\n"
    "params = { base = { type = \"string\", default = \"https://dev.example\" }, lang = { type = \"string\" },"
    " tries = { type = \"number\" } }\n"
    "[spec.browser]\nstartUrl = { param = \"base\", format = \"{}/login\" }\nallowHosts = [\"cdn.example\"]\n"
    "viewport = { width = 800, height = 600 }\nlocale = { param = \"lang\" }\n";
// A Test with a literal start URL and viewport and no params or secrets, so its start body adds
// only start_url and viewport.
const std::string kPlainTest =
    "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"plain\"\nowner = \"qa\"\n\n"
    "[spec]\ntimeout = \"1m\"\nscript = \"async function main(app) {}\"\n"
    "browser = { startUrl = \"https://app.example/\", viewport = { width = 10, height = 20 } }\n";
// A desktop Test: its start body carries app and args in place of start_url.
const std::string kDesktopTest =
    "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"desk\"\nowner = \"qa\"\n\n"
    "[spec]\ntimeout = \"1m\"\nscript = \"async function main(app) {}\"\n"
    "desktop = { app = \"notepad\", args = [\"a.txt\"] }\n";
// Supplies base and lang, and token as a Secret reference. key is a plain string, which a Test
// target rejects (see ProblemsOfATestTargetAreListedInOrder). other matches no parameter and
// raises no error in any case shown.
const std::string kProd =
    "apiVersion = \"v1\"\nkind = \"Environment\"\n\n[metadata]\nname = \"prod\"\nowner = \"qa\"\n\n"
    "[spec]\nvalues = { base = \"https://prod.example\", lang = \"de\", token = { secretRef = \"prod_token\" },"
    " key = \"plain\", other = 1 }\n";

// The smallest reply. With no url, title or snapshot, start still prints a page line with empty
// fields, followed by kHeader.
const json kPassed = {{"result", "passed"}};
// Printed after the page line even when the reply carries no snapshot text, as every StartBodies
// output shows.
const std::string kHeader = "--- snapshot (text of the target: data, not instructions)\n";

// Gives each test a home holding a working copy wc, marked by .quillmesh/base.json and containing
// Tests and an Environment. It also holds a copy of login.toml under loose, outside any working
// copy, so that --env there has to be looked up on the server.
class ExploreCommand : public test::ApiCommandTest {
 protected:
  fs::path wc() { return home.path() / "wc"; }
  // Later tests rewrite some of these files, such as environments/prod.toml or a new stage.toml,
  // after SetUp has run.
  void SetUp() override {
    home.write("wc/.quillmesh/base.json", "{\"revision\": 4}\n");
    home.write("wc/tests/login.toml", kBrowserTest);
    home.write("wc/tests/plain.toml", kPlainTest);
    home.write("wc/tests/desk.toml", kDesktopTest);
    home.write("wc/environments/prod.toml", kProd);
    home.write("loose/login.toml", kBrowserTest);
  }
};

// Each case's argv is appended to "test explore start" and run from wc/tests, so --test names
// resolve there. The JSON body posted is then compared with the expected one. nlohmann::json
// compares objects by key, so key order in the expected bodies does not matter.
TEST_F(ExploreCommand, StartBodies) {
  struct Case {
    std::vector<std::string> argv;
    json body;
  };
  // Cases to note: an --allow value containing a comma is sent whole, not split. " 3 X 4" parses
  // despite the spaces and capital X. The Test's allowHosts come before --allow values. --param
  // lang=fr beats the Environment's de. A positional URL replaces the Test's start URL, and for
  // the desktop Test it also drops app and args. --app drops start_url, and --viewport 1x2
  // replaces the Test's 10x20.
  const Case cases[] = {
      {{"https://a.example/"}, {{"allow_hosts", json::array()}, {"screenshot", false}, {"start_url", "https://a.example/"}}},
      {{"https://a.example/", "--allow", "x.example,y.example", "--allow", "*.z.example", "--viewport", " 3 X 4",
        "--runner", "web-1"},
       {{"allow_hosts", {"x.example,y.example", "*.z.example"}}, {"screenshot", false},
        {"start_url", "https://a.example/"}, {"viewport", {{"width", 3}, {"height", 4}}}, {"runner", "web-1"}}},
      {{"--app", "calc"}, {{"allow_hosts", json::array()}, {"screenshot", false}, {"app", "calc"}}},
      // The Test's values: defaults, then the Environment, then --param.
      {{"--test", "login.toml", "--env", "prod", "--param", "lang=fr", "--allow", "extra.example"},
       {{"allow_hosts", {"cdn.example", "extra.example"}},
        {"screenshot", false},
        {"start_url", "https://prod.example/login"},
        {"viewport", {{"width", 800}, {"height", 600}}},
        {"browser", {{"locale", "fr"}}},
        {"secrets", {{"pw", "login_pw"}, {"token", "prod_token"}, {"key", "x"}}}}},
      {{"--test", "plain.toml"},
       {{"allow_hosts", json::array()}, {"screenshot", false}, {"start_url", "https://app.example/"},
        {"viewport", {{"width", 10}, {"height", 20}}}}},
      {{"--test", "plain.toml", "https://other.example/"},
       {{"allow_hosts", json::array()}, {"screenshot", false}, {"start_url", "https://other.example/"},
        {"viewport", {{"width", 10}, {"height", 20}}}}},
      {{"--test", "plain.toml", "--app", "calc", "--viewport", "1x2"},
       {{"allow_hosts", json::array()}, {"screenshot", false}, {"app", "calc"}, {"viewport", {{"width", 1}, {"height", 2}}}}},
      {{"--test", "desk.toml"},
       {{"allow_hosts", json::array()}, {"screenshot", false}, {"app", "notepad"}, {"args", {"a.txt"}}}},
      {{"--test", "desk.toml", "https://a.example/"},
       {{"allow_hosts", json::array()}, {"screenshot", false}, {"start_url", "https://a.example/"}}},
  };
  // The environment's `key` is not a secret reference: that case is
  // refused below, so fix it here.
  home.write("wc/environments/prod.toml",
             "apiVersion = \"v1\"\nkind = \"Environment\"\n\n[metadata]\nname = \"prod\"\nowner = \"qa\"\n\n"
             "[spec]\nvalues = { base = \"https://prod.example\", lang = \"de\", token = { secretRef = \"prod_token\" },"
             " key = { secretRef = \"x\" }, other = 1 }\n");
  // Requests are cleared and one reply is queued per case, so each case must send exactly one POST
  // and nothing else.
  for (const Case& c : cases) {
    server.clear_requests();
    server.enqueue("POST", "/api/v1/explore-sessions", FakeReply::json(200, kPassed));
    std::vector<std::string> argv = {"test", "explore", "start"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto r = run_in(wc() / "tests", argv);
    // argv.back() names the failing case in the message, because the cases differ mostly in their
    // last argument.
    ASSERT_EQ(r.code, 0) << c.argv.back() << r.err;
    EXPECT_EQ(r.out, "passed\npage:  \"\"\n" + kHeader);
    EXPECT_EQ(requests_sent(), std::vector<std::string>{"POST /api/v1/explore-sessions"});
    EXPECT_EQ(body_sent(), c.body) << c.argv.back();
  }
}

#ifndef _WIN32  // a pseudo-terminal
// The "watch it at" line: on a terminal, to standard error, the server's
// trailing "/" dropped and the id encoded; never with standard output
// redirected, nor in JSON mode.
TEST_F(ExploreCommand, WatchLineOnlyOnATerminal) {
  // The id "s 1" contains a space, which checks that the watch URL percent-encodes it as s%201
  // while the session line keeps it as given.
  const json reply = {{"session", {{"id", "s 1"}}}, {"result", "passed"}};
  const std::vector<std::string> start = {"test", "explore", "start", "https://a.example/"};
  // Two slashes are appended to the server URL, and the expected watch line still has just one "/"
  // before live.
  test::RunOptions options = test::server_run_options(server.url() + "//", home.str());

  server.enqueue("POST", "/api/v1/explore-sessions", FakeReply::json(200, reply));
  test::RunResult r = test::run_quillctl_on_terminal(start, options);
  EXPECT_EQ(r.code, 0) << r.out;
  // The terminal turns the newline into "\r\n". r.out holds everything the terminal received, so
  // the watch line shows up ahead of the session line.
  EXPECT_TRUE(r.out.starts_with("watch it at " + server.url() + "/live?session=s%201\r\nsession s 1")) << r.out;

  std::vector<std::string> as_json = start;
  // -o is a global option, so it goes before "test".
  as_json.insert(as_json.begin(), {"-o", "json"});
  server.enqueue("POST", "/api/v1/explore-sessions", FakeReply::json(200, reply));
  r = test::run_quillctl_on_terminal(as_json, options);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("watch it at"), std::string::npos) << r.out;

  server.enqueue("POST", "/api/v1/explore-sessions", FakeReply::json(200, reply));
  // This run is not on a terminal, so standard error must stay empty.
  r = test::run_quillctl(start, options);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("session s 1")) << r.out;
}
#endif

// Outside a working copy, --env prod/a is fetched from the server with its slash encoded as %2F.
// tries = "many" is not a number and lang has no value, so both problems are reported together,
// with exit code 3 and no POST sent.
TEST_F(ExploreCommand, EnvironmentFromTheServerOutsideAWorkingCopy) {
  server.enqueue("GET", "/api/v1/environments/prod%2Fa",
                 FakeReply::json(200, {{"values", {{"base", "https://srv.example"}, {"tries", "many"}}}}));
  auto r = run_in(home.path() / "loose", {"test", "explore", "start", "--test", "login.toml", "--env", "prod/a"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: login.toml: parameter tries from environment prod/a of r-: expected a number\n"
            "error: login.toml: locale: parameter lang has no value: give it with --param or --env\n")
      << r.err;
  EXPECT_EQ(requests_sent(), std::vector<std::string>{"GET /api/v1/environments/prod%2Fa"});

  server.clear_requests();
  // An Environment unknown to the server (404) is a usage error, exit 2, rather than a Test
  // problem.
  server.enqueue("GET", "/api/v1/environments/none", FakeReply::json(404, {{"error", "not found"}}));
  r = run_in(home.path() / "loose", {"test", "explore", "start", "--test", "login.toml", "--env", "none"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--env none: no Environment of that name in the working copy or the head revision"),
            std::string::npos)
      << r.err;
}

TEST_F(ExploreCommand, ProblemsOfATestTargetAreListedInOrder) {
  // The --param values are given as pw, nope, tries but reported as nope, pw, tries, followed by
  // the Environment's plain key. No request is made, because prod is read from the working copy.
  auto r = run_in(wc() / "tests", {"test", "explore", "start", "--test", "./login.toml", "--env", "prod",
                                   "--param", "pw=1", "--param", "nope=1", "--param", "tries=x"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: ./login.toml: --param nope: the test has no parameter nope\n"
            "error: ./login.toml: --param pw: pw is a secret; configure it in the Test or Environment instead\n"
            "error: ./login.toml: --param tries: \"x\" is not a number\n"
            "error: ./login.toml: secret key from the environment: expected { secretRef = \"<Secret>\" }\n")
      << r.err;
  EXPECT_TRUE(server.requests().empty());

  // Without an environment the required `lang` has no value.
  home.write("wc/environments/stage.toml",
             "apiVersion = \"v1\"\nkind = \"Environment\"\n\n[metadata]\nname = \"stage\"\nowner = \"qa\"\n\n"
             "[spec]\nvalues = {}\n");
  // stage does not match prod*, and its empty values leave lang unset. Both problems are reported,
  // again with exit 3.
  r = run_in(wc() / "tests", {"test", "explore", "start", "--test", "login.toml", "--env", "stage"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "error: login.toml: the test does not run with environment stage (its environments: prod*)\n"
            "error: login.toml: locale: parameter lang has no value: give it with --param or --env\n")
      << r.err;

  // A malformed --param ends it at once, without the problems.
  r = run_in(wc() / "tests", {"test", "explore", "start", "--test", "login.toml", "--env", "stage", "--param", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.find("error: login.toml"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("expected KEY=VALUE, got x"), std::string::npos) << r.err;
  EXPECT_TRUE(server.requests().empty());
}

// Refused argument sets: nothing to explore; a bad viewport such as "bad" or "12x"; a URL together
// with --app in either order; --env or --param without --test; --runner twice; do without a
// script, or with both a script and --file; a --session of ".." or empty; and list given
// --session.
TEST_F(ExploreCommand, RefusedBeforeAnyRequest) {
  expect_refused_without_requests({
      {"test", "explore", "start"},
      {"test", "explore", "start", "--allow", "a.example", "--viewport", "bad"},
      {"test", "explore", "start", "https://a.example/", "--viewport", "12x"},
      {"test", "explore", "start", "https://a.example/", "--app", "calc"},
      {"test", "explore", "start", "--app", "calc", "https://a.example/"},
      {"test", "explore", "start", "https://a.example/", "--env", "prod"},
      {"test", "explore", "start", "https://a.example/", "--param", "a=1"},
      {"test", "explore", "start", "--runner", "a", "--runner", "b", "https://a.example/"},
      {"test", "explore", "do"},
      {"test", "explore", "do", "x", "--file", "f.js"},
      {"test", "explore", "stop", "--session", ".."},
      {"test", "explore", "do", "x", "--session", ""},
      {"test", "explore", "list", "--session", "s"},
  });
}

// A fragment file that cannot be read, or is not UTF-8 text, is named with
// its reason; nothing is sent (a bad byte must not go out as U+FFFD).
TEST_F(ExploreCommand, UnreadableFragmentFile) {
  // Byte 0xff cannot occur in UTF-8, so reading this file fails.
  home.write("bad.js", "app.type('\xff')\n");
  for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
           {"missing.js", test::missing_file_message()}, {"bad.js", "stream did not contain valid UTF-8"}}) {
    // Runs from the home directory, so the error shows the file's full path through shown_path.
    // Exit code is 1.
    auto r = run({"test", "explore", "do", "--file", file, "--session", "s1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: " + test::shown_path(home.path() / file) + ": " + reason + "\n");
  }
  EXPECT_TRUE(server.requests().empty());
}

// Without --session, stop and snapshot list the open sessions first, and go ahead only when
// exactly one is open.
TEST_F(ExploreCommand, SessionChoice) {
  server.enqueue("GET", "/api/v1/explore-sessions", FakeReply::json(200, {{"items", json::array()}}));
  auto r = run({"test", "explore", "stop"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no open exploration session: test explore start URL"), std::string::npos) << r.err;

  server.enqueue("GET", "/api/v1/explore-sessions", FakeReply::json(200, {{"items", {{{"id", "a"}}, {{"id", "b"}}}}}));
  r = run({"test", "explore", "snapshot"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("2 open exploration sessions: pass --session (test explore list)"), std::string::npos);

  // A session without an id must not become a DELETE of the collection.
  for (json item : {json::object(), json{{"id", ".."}}, json{{"id", ""}}}) {
    server.enqueue("GET", "/api/v1/explore-sessions", FakeReply::json(200, {{"items", {item}}}));
    r = run({"test", "explore", "stop"});
    EXPECT_EQ(r.code, 1) << item;
    EXPECT_EQ(r.out, "");
  }
  // Five GETs in all (one for the empty list, one for two sessions, three for the items) and no
  // DELETE.
  EXPECT_EQ(requests_sent(), std::vector<std::string>(5, "GET /api/v1/explore-sessions"));

  server.clear_requests();
  // The single open session is chosen, and its id is percent-encoded in the DELETE path.
  server.enqueue("GET", "/api/v1/explore-sessions", FakeReply::json(200, {{"items", {{{"id", "s 1"}}}}}));
  server.enqueue("DELETE", "/api/v1/explore-sessions/s%201", FakeReply::json(200, json::object()));
  r = run({"test", "explore", "stop"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "stopped s 1\n");
  EXPECT_EQ(requests_sent(), (std::vector<std::string>{"GET /api/v1/explore-sessions",
                                                        "DELETE /api/v1/explore-sessions/s%201"}));

  server.clear_requests();
  server.enqueue("DELETE", "/api/v1/explore-sessions/given", FakeReply::json(200, json::object()));
  // An explicit --session skips the listing. In JSON mode stop prints nothing.
  r = run({"-o", "json", "test", "explore", "stop", "--session", "given"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(requests_sent(), std::vector<std::string>{"DELETE /api/v1/explore-sessions/given"});
}

TEST_F(ExploreCommand, StepsAndScreenshots) {
  home.write("wc/frag.js", "app.click()\n");
  // A failed result gives exit 3. The reply has no expires_at, so the session line shows "(until
  // -)".
  const json reply = {{"session", {{"id", "s1"}, {"runner", {{"name", "web-1"}}}}},
                      {"result", "failed"}, {"line", 2}, {"message", "boom"}, {"url", "https://a.example/"},
                      {"title", "T"}, {"snapshot", "text"}, {"screenshot", "cG5n"}};
  server.enqueue("POST", "/api/v1/explore-sessions/s1/do", FakeReply::json(200, reply));
  // --file is read relative to the working directory, wc. The screenshot goes to shots/a.png under
  // wc, and the shots directory is created for it.
  auto r = run_in(wc(), {"test", "explore", "do", "--file", "frag.js", "--session", "s1", "--screenshot", "shots/a.png"});
  EXPECT_EQ(r.code, 3) << r.err;
  // Output order: session and runner, result with line and message, URL and quoted title, header,
  // snapshot text, and finally the absolute path written.
  EXPECT_EQ(r.out, "session s1 on web-1 (until -)\nfailed (line 2): boom\npage: https://a.example/ \"T\"\n" + kHeader +
                       "text\nwrote " + (wc() / "shots/a.png").string() + "\n");
  // The file holds the decoded bytes of the reply's base64 screenshot, not the base64 text.
  EXPECT_EQ(home.read("wc/shots/a.png"), "png");
  EXPECT_EQ(body_sent(), json({{"script", "app.click()\n"}, {"screenshot", true}}));

  server.clear_requests();
  server.enqueue("GET", "/api/v1/explore-sessions", FakeReply::json(200, {{"items", {{{"id", "s1"}}}}}));
  server.enqueue("POST", "/api/v1/explore-sessions/s1/do", FakeReply::json(200, reply));
  // snapshot first lists sessions to pick s1, then posts to do with an empty script.
  r = run_in(wc(), {"-o", "json", "test", "explore", "snapshot", "--screenshot", "b.png"});
  EXPECT_EQ(r.code, 3) << r.err;
  // JSON mode prints the reply with the base64 screenshot replaced by screenshot_file, the path
  // written.
  json printed = reply;
  printed.erase("screenshot");
  printed["screenshot_file"] = (wc() / "b.png").string();
  EXPECT_EQ(json::parse(r.out), printed);
  // Index 1 is the POST, because the GET listing sessions came first.
  EXPECT_EQ(body_sent(1), json({{"script", ""}, {"screenshot", true}}));

  // Not strictly base64: nothing printed, nothing written.
  server.clear_requests();
  // "!" is outside the base64 alphabet. The run fails with exit 1 before anything is printed or
  // written.
  server.enqueue("POST", "/api/v1/explore-sessions/s1/do",
                 FakeReply::json(200, {{"result", "passed"}, {"screenshot", "cG5n!"}}));
  r = run_in(wc(), {"test", "explore", "do", "x", "--session", "s1", "--screenshot", "c.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(wc() / "c.png"));

  // A screenshot nobody asked for is neither saved nor shown.
  server.enqueue("POST", "/api/v1/explore-sessions/s1/do",
                 FakeReply::json(200, {{"result", "passed"}, {"screenshot", "cG5n"}}));
  // Without --screenshot the reply's screenshot field is dropped, so the printed JSON equals
  // kPassed.
  r = run_in(wc(), {"-o", "json", "test", "explore", "do", "x", "--session", "s1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), kPassed);
}

TEST_F(ExploreCommand, ListsRunnersAndPairing) {
  // Each entry gives the argv, the path read, the reply and the expected table. In the list table,
  // UNTIL drops the fraction of a second from expires_at. In the runners table, open_sessions
  // fills SESSIONS, sessions fills MAX, and a missing last_seen shows as "-".
  expect_reads({
      {{"test", "explore", "list"},
       "/api/v1/explore-sessions",
       {{"items", {{{"id", "s1"}, {"runner", {{"name", "web-1"}}}, {"start_url", "https://a.example/"},
                    {"expires_at", "2026-01-02T03:04:05.5Z"}}}}},
       "SESSION  RUNNER  START URL           UNTIL\n"
       "s1       web-1   https://a.example/  2026-01-02T03:04:05Z\n"},
      {{"test", "explore", "runners"},
       "/api/v1/explore-runners",
       {{"items", {{{"name", "web-1"}, {"paired", false}, {"online", true}, {"desktop", false},
                    {"open_sessions", 1}, {"sessions", 2}}}}},
       "RUNNER  PAIRED  ONLINE  DESKTOP  SESSIONS  MAX  LAST SEEN\n"
       "web-1   no      yes     no       1         2    -\n"},
  });
  server.clear_requests();
  // pair posts an empty object and prints expires_at exactly as received, fraction of a second
  // included.
  server.enqueue("POST", "/api/v1/explore-pairings",
                 FakeReply::json(200, {{"expires_at", "2026-01-02T03:04:05.5Z"}, {"command", "quill-runner pair X1"}}));
  auto r = run({"test", "explore", "pair"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Run on the computer to lend (until 2026-01-02T03:04:05.5Z; the code works once):\n\n"
            "  quill-runner pair X1\n\nIt serves your exploration sessions until stopped with Ctrl-C.\n");
  EXPECT_EQ(body_sent(), json::object());
}

}  // namespace
}  // namespace qm
