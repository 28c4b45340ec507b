/*
 * Unit tests, using gtest, for the suite command's helpers. They cover the evidence folders of
 * failed tries, the resolution of a suite's patterns and selector, the start request body, exit
 * codes, live progress drawing, waiting notes and row alignment. Runs and listings are inline JSON
 * fixtures. Test documents are built as TOML text, so a broken document can sit beside loadable
 * ones.
 */
#include "commands/testing/suite.h"

#include <gtest/gtest.h>

#include "core/selector.h"

namespace qm {
namespace {

// Each failed try is flattened to "folder test_run", so one vector comparison checks both the
// folders and their order.
std::vector<std::string> folders(const char* run) {
  std::vector<std::string> out;
  for (const FailedTry& t : collect_failed_tries(Json::parse(run))) out.push_back(t.folder + " " + t.test_run);
  return out;
}

TEST(SuiteOutputs, FailedTriesAndTheirFolders) {
  // A passed case still gives its failed, error and unknown tries, but only those with a test_run,
  // so the second try-2 entry is dropped. Unsafe or missing test names become "case", numbered on
  // reuse. The result "Failed" is not matched because the comparison is case-sensitive. A tab
  // becomes "_".
  EXPECT_EQ(folders(R"({"cases": [
      {"test": "login", "result": "failed", "test_run": "t1"},
      {"test": "pay", "result": "passed", "test_run": "t2", "try": 3,
       "tries": [{"try": 1, "result": "error", "test_run": "t3"}, {"try": 2, "result": "unknown", "test_run": "t4"},
                 {"try": 2, "result": "failed"}]},
      {"test": "../x", "result": "failed", "test_run": "t5"},
      {"test": "/etc", "result": "error", "test_run": "t6"},
      {"result": "failed", "test_run": "t7"},
      {"test": "a:b", "result": "Failed", "test_run": "t8"},
      {"test": "tab\there", "result": "failed", "test_run": "t9"}]})"),
            (std::vector<std::string>{"login t1", "pay/try-1 t3", "pay/try-2 t4", "case t5", "case-2 t6", "case-3 t7",
                                      "tab_here t9"}));
}

TEST(SuiteOutputs, VariantsAndEqualTriesKeepApart) {
  // A ".." variant becomes "variant", and an empty variant adds no part. The "same" case keeps its
  // own try (t5) and one tries entry (t6), both numbered 1. Both take "try-1", so the second gets
  // "-2" on its last part.
  EXPECT_EQ(folders(R"({"cases": [
      {"test": "login", "variant": "chrome", "result": "failed", "test_run": "t1"},
      {"test": "login", "variant": "firefox", "result": "failed", "test_run": "t2"},
      {"test": "login", "variant": "..", "result": "failed", "test_run": "t3"},
      {"test": "login", "variant": "", "result": "failed", "test_run": "t4"},
      {"test": "same", "result": "failed", "test_run": "t5", "tries": [{"result": "failed", "test_run": "t6"}]}]})"),
            (std::vector<std::string>{"login/chrome t1", "login/firefox t2", "login/variant t3", "login t4",
                                      "same/try-1 t5", "same/try-1-2 t6"}));
}

// Numbers go on from the last one a folder took, past names a test holds.
TEST(SuiteOutputs, NumberedFoldersSkipTakenNames) {
  // Trace: t1 takes "a". t2's own test takes "a-3". t3 gets "a-2". t4 skips the taken "a-3" and
  // gets "a-4". The test "a-2" is now taken, so t5 gets "a-2-2". t6 goes on to "a-5".
  EXPECT_EQ(folders(R"({"cases": [
      {"test": "a", "result": "failed", "test_run": "t1"},
      {"test": "a-3", "result": "failed", "test_run": "t2"},
      {"test": "a", "result": "failed", "test_run": "t3"},
      {"test": "a", "result": "error", "test_run": "t4"},
      {"test": "a-2", "result": "failed", "test_run": "t5"},
      {"test": "a", "result": "failed", "test_run": "t6"}]})"),
            (std::vector<std::string>{"a t1", "a-3 t2", "a-2 t3", "a-4 t4", "a-2-2 t5", "a-5 t6"}));
}

// The labels text is spliced into the [metadata] table, so "" gives a document with no labels.
std::string test_doc(const std::string& name, const std::string& labels) {
  return "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"" + name + "\"\nowner = \"qa\"\n" + labels +
         "\n[spec]\ntimeout = \"1m\"\nscript = \"x\"\nbrowser = { startUrl = \"https://a.example/\" }\n";
}

// A Test listing item with both the metadata fields and the document text that resolution reads.
Json test_entry(const std::string& name, const std::string& labels = "") {
  return {{"name", name}, {"path", "tests/" + name + ".toml"}, {"owner", "qa"}, {"content", test_doc(name, labels)}};
}

// The selector text gets " notin (x)" appended, so "area" means "area notin (x)". That holds for
// any area other than x, and also for a missing area label. value() throws if the text does not
// parse.
spec::Suite suite_of(std::vector<std::string> tests, std::optional<std::string> selector_text = std::nullopt) {
  spec::Suite suite;
  suite.tests = std::move(tests);
  if (selector_text) suite.test_selector = parse_selector_short_form(*selector_text + " notin (x)").value();
  return suite;
}

TEST(SuiteResolution, PatternsFirstThenTheSelector) {
  // Five items: login labelled area=auth, logout, pay, an item with no name, and one whose content
  // is not valid TOML.
  Json listing = {{"items", Json::array({test_entry("login", "labels = { area = \"auth\" }\n"), test_entry("logout"),
                                        test_entry("pay"), Json{{"owner", "x"}},
                                        Json{{"name", "broken"}, {"content", "not toml ["}}})}};
  spec::Suite suite = suite_of({"log*", "login", "nothing*", "pay"});
  SuiteResolution r = resolve_suite_tests(suite, listing);
  std::vector<std::string> got;
  for (const SuiteTestEntry& t : r.tests) got.push_back(t.file.value("name", "") + "<" + t.label);
  // "login" matches "log*" first and keeps that label, so the later "login" pattern adds nothing.
  // The results come out sorted by name.
  EXPECT_EQ(got, (std::vector<std::string>{"login<log*", "logout<log*", "pay<pay"}));
  EXPECT_EQ(r.unmatched, std::vector<std::string>{"nothing*"});

  // "*" takes the nameless entry as the empty name; a selector that holds
  // for an absent label takes the document that does not load.
  got.clear();
  for (const SuiteTestEntry& t : resolve_suite_tests(suite_of({"pay"}, "area"), listing).tests)
    got.push_back(t.file.value("name", "") + "<" + t.label);
  // The selector takes every item its pattern did not: the nameless one, the broken one, login and
  // logout. "pay" keeps its pattern. The selector's label text shows the expression in long form.
  EXPECT_EQ(got, (std::vector<std::string>{"<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "broken<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "login<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "logout<testSelector(matchExpressions=key=area,operator=NotIn,values=x)",
                                           "pay<pay"}));
  // "*" matches all five items, the nameless one included.
  EXPECT_EQ(resolve_suite_tests(suite_of({"*"}), listing).tests.size(), 5u);
}


TEST(SuiteRun, BodyKeysFromTheArguments) {
  SuiteRunArgs named;
  named.name = "nightly";
  named.change_set = "CS-CS-7";
  named.label = "abc";
  named.queue_timeout = "2h";
  named.params = {"b=2", "a=x=y"};
  named.retries = 0;
  named.max_parallel = 4294967295u;
  named.no_fail_fast = true;
  named.evidence = "trace";
  // "CS-CS-7" loses both prefixes. Params come out as an object with sorted keys, split at the
  // first "=". retries 0 and the largest uint32 are sent as given. no_fail_fast alone gives false.
  EXPECT_EQ(*suite_run_body(named), Json::parse(R"({"suite": "nightly", "source": {"change_set": "7"}, "ref": "abc",
      "queue_timeout": "2h", "params": {"a": "x=y", "b": "2"}, "retries": 0, "max_parallel": 4294967295,
      "fail_fast": false, "evidence": "trace"})"));

  SuiteRunArgs tests;
  tests.tests = {"login*", "checkout"};
  tests.revision = -3;
  tests.fail_fast = true;
  // A negative revision is passed through unchecked, and only fail_fast among the flags appears.
  EXPECT_EQ(*suite_run_body(tests),
            Json::parse(R"({"tests": ["login*", "checkout"], "source": {"revision": -3}, "fail_fast": true})"));

  tests.params = {"novalue"};
  Result<Json> bad = suite_run_body(tests);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "expected KEY=VALUE, got novalue");
}

TEST(SuiteRun, ExitCodeByResult) {
  // Non-string results, a missing result, and a non-object run all give 7.
  const std::pair<const char*, int> cases[] = {
      {R"({"result": "passed"})", 0},    {R"({"result": "failed"})", 4}, {R"({"result": "cancelled"})", 6},
      {R"({"result": "error"})", 5},     {R"({"result": "Passed"})", 5}, {R"({"result": null})", 7},
      {R"({"state": "finished"})", 7},   {R"({"result": 0})", 7},        {"[]", 7}};
  for (const auto& [run, code] : cases) EXPECT_EQ(suite_run_exit_code(Json::parse(run)), code) << run;
}

TEST(SuiteRun, LiveProgressDrawsEachTryAndFinishedCaseOnce) {
  Json run = Json::parse(R"({"retries": 2, "cases": [
      {"test": "login", "state": "running", "try": 2,
       "tries": [{"try": 1, "result": "failed", "message": "timeout"}]},
      {"test": "a-long-test-name", "variant": "de", "state": "queued"}]})");
  LiveProgress progress{live_column_widths(run), {}};
  // With retries 2 the columns are TEST 21, RESULT 14, TRY 6 ("3 of 3"), RUNNER 20, DURATION 8 and
  // MESSAGE 7.
  EXPECT_EQ(progress.widths, (std::vector<size_t>{21, 14, 6, 20, 8, 7}));
  EXPECT_EQ(live_progress_text(run, progress),
            "TEST                   RESULT          TRY     RUNNER                DURATION  MESSAGE\n"
            "login failed (try 1 of 3), retrying: timeout\n");
  // Nothing new on a second call: the header and the try are already in seen.
  EXPECT_EQ(live_progress_text(run, progress), "");
  run["cases"][0]["state"] = "finished";
  run["cases"][0]["result"] = "passed";
  run["cases"][0]["duration_ms"] = 1250;
  run["cases"][0]["flaky"] = true;
  run["cases"][0]["runner"] = {{"name", "web-1"}};
  // The finished case draws one aligned row. Try 2 of 3 is shown, and 1250 ms appears as "1.3s".
  EXPECT_EQ(live_progress_text(run, progress),
            "login                  passed (flaky)  2 of 3  web-1                 1.3s      -\n");
  EXPECT_EQ(live_progress_text(run, progress), "");
  // Cells wider than their column once the widths are fixed are cut, so the
  // columns stay aligned under the header drawn earlier; the message is not.
  run["cases"].push_back({{"test", "a-test-added-later-with-a-long-name"}, {"state", "finished"},
                          {"result", "failed"}, {"quarantined", true}, {"try", 3}, {"duration_ms", 5},
                          {"runner", {{"name", "runner-in-a-far-away-zone-7"}}}, {"message", "a long message"}});
  // A case added after the widths were fixed has its test, result and runner cells cut to 21, 14
  // and 20 characters with an ellipsis. The last cell, the message, stays whole.
  EXPECT_EQ(live_progress_text(run, progress),
            "a-test-added-later-w\u2026  failed (quara\u2026  3 of 3  runner-in-a-far-awa\u2026  0.0s      a long message\n");

  // Runner names the run shows at the start widen the column.
  Json known = Json::parse(R"({"cases": [{"test": "t", "runner": {"name": "a-runner-named-at-the-start"}},
      {"test": "u", "tries": [{"runner": {"name": "a-runner-named-by-an-earlier-try"}}]}]})");
  // Without retries there is no TRY column, so the runner column is index 2. It widens to 32, the
  // length of the longest runner name seen.
  EXPECT_EQ(live_column_widths(known), (std::vector<size_t>{4, 14, 32, 8, 7}));

  Json single = Json::parse(R"({"cases": [{"test": "é", "state": "finished", "result": "error", "try": 2,
      "tries": [{"state": "running"}]}]})");
  LiveProgress once{live_column_widths(single), {}};
  // "é" counts as one character. The tries entry with no try shows as "try 1 of 1". The finished
  // case, at try 2, still gets its own row.
  EXPECT_EQ(live_progress_text(single, once),
            "TEST  RESULT          RUNNER                DURATION  MESSAGE\n"
            "é running (try 1 of 1), retrying\n"
            "é     error           -                     -         -\n");
}

TEST(SuiteRun, WaitingNotesOncePerSituation) {
  std::set<std::string> seen;
  auto lines = [&](const char* cases) {
    return suite_waiting_lines(Json::parse(std::string(R"({"cases": )") + cases + "}"), seen);
  };
  const char* busy = R"([
      {"test": "a", "waiting": {"reason": "runners", "message": "all runners busy",
                                "runners": [{"runner": {"name": "r1"}, "state": "busy"}]}},
      {"test": "b", "waiting": {"reason": "runners", "message": "all runners busy",
                                "runners": [{"runner": {"name": "r1"}, "state": "busy"}]}},
      {"test": "c", "waiting": {"reason": "runners", "message": "one is ready",
                                "runners": [{"state": "busy"}, {"state": "ready"}]}},
      {"test": "d", "waiting": {"reason": "claimed", "message": "claimed"}},
      {"test": "e", "runner_note": "slow", "waiting": {"reason": "claimed", "message": "claimed by r2"}},
      {"test": "f", "waiting": {"reason": "hook", "message": "setup runs"}},
      {"test": "g", "waiting": {"reason": 3}}])";
  // a and b share the key of r1 being busy, so they form one line. c has a ready runner and d has
  // no runner_note, so both are skipped, as is g, whose reason is not a string.
  EXPECT_EQ(lines(busy), (std::vector<std::string>{"2 cases all runners busy", "e: claimed by r2", "f: setup runs"}));
  // The same situations a second time give no lines.
  EXPECT_EQ(lines(busy), std::vector<std::string>{});
  // A changed runner state gives a new key and a new line. An unknown reason with no message shows
  // "-".
  EXPECT_EQ(lines(R"([{"test": "a", "waiting": {"reason": "runners", "message": "r1 offline",
                          "runners": [{"runner": {"name": "r1"}, "state": "offline"}]}},
                      {"test": "h", "waiting": {"reason": "quota"}}])"),
            (std::vector<std::string>{"a: r1 offline", "h: -"}));
}

TEST(SuiteRun, AlignedRowsPadByCharactersAndTrimTheEnd) {
  // "ä" is padded as one character. The empty last cell is dropped, so the row does not end in
  // spaces.
  EXPECT_EQ(format_aligned_row({"ä", "b", ""}, {3, 0}), "ä    b\n");
  EXPECT_EQ(format_aligned_row({"long", "x"}, {2}), "long  x\n");
}

}  // namespace
}  // namespace qm
