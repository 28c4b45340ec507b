/*
 * Table-driven gtest checks of the suite views: each parses JSON text and compares the whole
 * output string. The expected strings fix the column widths and separators, so any change to a
 * header, a cell rule or the padding shows up here.
 */
#include "commands/testing/suite_views.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The first case is reviewed; the second has no source, so it shows "r-" and "- (unreviewed)" and
// omits the zero error count. The third has 10 cases with 3 finished, giving 7 not ended. The
// fourth's empty result makes an empty outcome. The fifth, a non-object, falls back to every
// default.
TEST(SuiteViews, Summary) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id": "17", "suite": "nightly", "state": "finished", "result": "failed",
           "source": {"kind": "revision", "revision": 42}, "counts": {"cases": 10, "passed": 9, "failed": 1}})",
       "failed suite run 17 (suite nightly, r42): 10 case(s), 9 passed, 1 failed"},
      {R"({"id": "17", "suite": "nightly", "result": "failed", "state": "finished",
           "counts": {"cases": 10, "passed": 9, "failed": 1, "error": 0}})",
       "failed suite run 17 (suite nightly, r-, - (unreviewed)): 10 case(s), 9 passed, 1 failed"},
      {R"({"id": 3, "state": "running", "trigger": "schedule", "environment": "prod", "ref": "abc",
           "source": {"kind": "change_set", "revision": 5}, "counts": {"cases": 10, "flaky": 1, "quarantined": 2},
           "cases": [{"state": "finished"}, {"state": "finished"}, {"state": "finished"}, {"state": "running"}],
           "excluded": [{"test": "x"}]})",
       "running suite run 3 (tests, r5, schedule, change_set (unreviewed), environment prod, ref abc): "
       "10 case(s), 1 flaky, 2 quarantined, 7 not ended, 1 excluded"},
      {R"({"state": "queued", "result": "", "cases": [{"state": "finished"}], "counts": {"cases": 1}})",
       " suite run - (tests, r-, - (unreviewed)): 1 case(s), 0 not ended"},
      {R"("not an object")", "- suite run - (tests, r-, - (unreviewed)): 0 case(s)"},
  };
  // On failure, the input JSON is printed alongside the mismatch.
  for (const auto& [run, want] : cases) EXPECT_EQ(print_suite_run_summary(Json::parse(run)), want) << run;
}

TEST(SuiteViews, CellRules) {
  // 1249 rounds down and 1250 rounds up, also when negative. A float, a string and a value above
  // int64 all give "-".
  const std::pair<const char*, const char*> durations[] = {
      {"1500", "1.5s"}, {"1234", "1.2s"}, {"1250", "1.3s"}, {"1249", "1.2s"}, {"0", "0.0s"},
      {"-1250", "-1.3s"}, {"1.5", "-"}, {"\"9\"", "-"}, {"18446744073709551615", "-"},
  };
  for (const auto& [ms, want] : durations)
    EXPECT_EQ(suite_duration_cell(Json::parse(std::string(R"({"duration_ms": )") + ms + "}")), want) << ms;

  // These cover both phase prefixes, an empty variant being dropped, an unknown phase and a
  // missing test name.
  const std::pair<const char*, const char*> labels[] = {
      {R"({"test": "login", "variant": "chrome", "phase": "setup"})", "[setup] login [chrome]"},
      {R"({"test": "login", "variant": "", "phase": "teardown"})", "[teardown] login"},
      {R"({"test": "login", "phase": "other"})", "login"},
      {R"({"variant": "v"})", " [v]"},
  };
  for (const auto& [c, want] : labels) EXPECT_EQ(suite_case_label(Json::parse(c)), want) << c;

  // The non-boolean "yes" adds no flag, and an empty result wins over the state.
  const std::pair<const char*, const char*> outcomes[] = {
      {R"({"result": "passed", "flaky": true, "quarantined": true})", "passed (flaky, quarantined)"},
      {R"({"result": "failed", "quarantined": true, "flaky": "yes"})", "failed (quarantined)"},
      {R"({"state": "running"})", "running"},
      {R"({"result": "", "state": "running"})", ""},
      {R"({})", "-"},
  };
  for (const auto& [c, want] : outcomes) EXPECT_EQ(suite_case_outcome(Json::parse(c)), want) << c;

  EXPECT_EQ(suite_try_label(Json::parse(R"({"try": 1})"), Json::parse(R"({"retries": 2})")), "1 of 3");
  EXPECT_EQ(suite_try_label(Json::parse(R"({})"), Json::parse(R"({"retries": "2"})")), "1 of 1");
  // Retries at INT64_MAX exercise the unsigned branch: 2^63 is printed in full.
  EXPECT_EQ(suite_try_label(Json::parse(R"({"try": 2})"), Json::parse(R"({"retries": 9223372036854775807})")),
            "2 of 9223372036854775808");

  // A display name wins over the schedule trigger.
  EXPECT_EQ(suite_run_requested_by(Json::parse(R"({"requested_by": {"display_name": "Ana"}, "trigger": "schedule"})")),
            "Ana");
  EXPECT_EQ(suite_run_requested_by(Json::parse(R"({"trigger": "schedule"})")), "schedule");
  EXPECT_EQ(suite_run_requested_by(Json::parse(R"({"requested_by": {}})")), "-");
}

// With retries 1 the TRY column appears. Case a's earlier try of 900 ms shows as 0.9s on its own
// row. Case b has no tries and takes its message from `waiting`.
TEST(SuiteViews, CasesTableWithAndWithoutTries) {
  const char* run = R"({"retries": 1, "cases": [
      {"test": "a", "result": "passed", "flaky": true, "try": 2, "runner": {"name": "r1"}, "duration_ms": 1500,
       "tries": [{"try": 1, "result": "failed", "message": "boom", "duration_ms": 900}]},
      {"test": "b", "state": "queued", "waiting": {"message": "no runner"}}]})";
  EXPECT_EQ(print_suite_cases_table(Json::parse(run)),
            "TEST  RESULT          TRY     RUNNER  DURATION  MESSAGE\n"
            "a     failed          1 of 2  -       0.9s      boom\n"
            "a     passed (flaky)  2 of 2  r1      1.5s      -\n"
            "b     queued          1 of 2  -       -         no runner\n");
  // With retries 0 the TRY column disappears from both the headers and the rows.
  EXPECT_EQ(print_suite_cases_table(Json::parse(R"({"retries": 0, "cases": [{"test": "a", "result": "passed"}]})")),
            "TEST  RESULT  RUNNER  DURATION  MESSAGE\n"
            "a     passed  -       -         -\n");
}

// The created cell drops the fractional seconds of the timestamp, and a scheduled run without a
// requester shows "schedule".
TEST(SuiteViews, RunsTable) {
  EXPECT_EQ(print_suite_runs_table(Json::parse(R"({"items": [
      {"id": "7", "suite": "nightly", "state": "running", "source": {"kind": "revision", "revision": 4},
       "counts": {"cases": 3, "flaky": 0}, "trigger": "schedule", "created_at": "2026-12-14T06:00:00.123Z"}]})")),
            "RUN  SUITE    RESULT   ENV  SOURCE    REVISION  REF  CASES  FLAKY  BY        CREATED\n"
            "7    nightly  running  -    revision  r4        -    3      0      schedule  2026-12-14T06:00:00Z\n");
  // An empty reply still renders the header row.
  EXPECT_EQ(print_suite_runs_table(Json::parse("{}")),
            "RUN  SUITE  RESULT  ENV  SOURCE  REVISION  REF  CASES  FLAKY  BY  CREATED\n");
}

// The counts include the excluded entry. The null result of b shows "-". The number 3 in
// new_failures is skipped. With retries 0, every try label reads "of 1".
TEST(SuiteViews, Detail) {
  // A suite or ref holding "): " must not shift the counts.
  const char* run = R"({"id": "9", "suite": "a): b", "state": "finished", "result": "failed", "retries": 0,
      "source": {"kind": "revision", "revision": 4, "files": ["tests/a.toml", "tests/b.toml"]},
      "counts": {"cases": 1, "failed": 1},
      "cases": [{"test": "a", "state": "finished", "result": "failed", "try": 2, "duration_ms": 1500,
                 "test_run": "tr2", "attempt": 3,
                 "tries": [{"try": 1, "result": "error", "test_run": "tr1"}]},
                {"test": "b", "state": "queued", "result": null}],
      "excluded": [{"test": "c", "reason": "quarantined"}],
      "compared_with": {"run": "8", "new_failures": ["a", 3], "fixed": []}})";
  EXPECT_EQ(print_suite_run_detail(Json::parse(run)),
            "run:          9\n"
            "suite:        a): b\n"
            "state:        finished\n"
            "result:       failed\n"
            "environment:  -\n"
            "params:       -\n"
            "retries:      0\n"
            "max parallel: no limit\n"
            "fail fast:    -\n"
            "evidence:     -\n"
            "source:       revision\n"
            "revision:     4\n"
            "ref:          -\n"
            "trigger:      manual\n"
            "by:           -\n"
            "created:      -\n"
            "finished:     -\n"
            "counts:       1 case(s), 1 failed, 1 excluded\n"
            "files: tests/a.toml,tests/b.toml\n"
            "\n"
            "TEST  STATE     RESULT  TRY     RUNNER  ATTEMPT  MS    RUN  MESSAGE\n"
            "a     finished  error   1 of 1  -       -        -     tr1  -\n"
            "a     finished  failed  2 of 1  -       3        1500  tr2  -\n"
            "b     queued    -       1 of 1  -       -        -     -    -\n"
            "excluded: c (quarantined)\n"
            "compared with suite run 8: new failures: a; fixed: -; still failing: -\n");
  const std::string bare = print_suite_run_detail(Json::parse("{}"));
  // A bare run still ends with a blank line and the table header.
  EXPECT_TRUE(bare.ends_with("\n\nTEST  STATE  RESULT  TRY  RUNNER  ATTEMPT  MS  RUN  MESSAGE\n")) << bare;
}

}  // namespace
}  // namespace qm
