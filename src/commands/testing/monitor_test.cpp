/*
 * Tests two text helpers of the monitor command against parsed JSON records. The detail view must
 * print every field line even for an empty record. The pass check must accept only an array of
 * items whose every result is exactly "passed".
 */
#include "commands/testing/monitor.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

Json rec(const char* text) { return Json::parse(text); }

// These are the eleven field lines that a record without any of those keys must produce: each
// value is "-", and each label is padded to the widest one, "environment:".
constexpr const char* kEmptyFields =
    "name:        -\nowner:       -\npath:        -\ntest:        -\nenvironment: -\nparams:      -\n"
    "interval:    -\ntimeout:     -\nselector:    -\nrunners:     -\nlast run:    -\n";

TEST(MonitorViews, Detail) {
  Json monitor = rec(R"({
    "name": "login-check", "owner": "qa", "path": "monitors/login-check.toml", "test": "login",
    "environment": "staging", "params": {"user": "bot", "retries": 2}, "interval": "5m", "timeout": "1m",
    "selector": {"zone": "a"}, "runners": 3, "last_run_at": "2024-05-01T10:00:00.123456+00:00",
    "unplaced_reason": "no runner in zone b",
    "runner_states": [{"host": "web-1", "result": "passed", "stale": true, "started_at": "2024-05-01T09:59:00Z"}]
  })");
  // The params and selector objects come out as key=value pairs sorted by key and joined by
  // commas. The last-run time loses its fraction and its +00:00 offset and ends in "Z". A
  // runner_states array adds a blank line and then an aligned table.
  EXPECT_EQ(monitor_detail_text(monitor),
            "name:        login-check\n"
            "owner:       qa\n"
            "path:        monitors/login-check.toml\n"
            "test:        login\n"
            "environment: staging\n"
            "params:      retries=2,user=bot\n"
            "interval:    5m\n"
            "timeout:     1m\n"
            "selector:    zone=a\n"
            "runners:     3\n"
            "last run:    2024-05-01T10:00:00Z\n"
            "unplaced: no runner in zone b\n"
            "\n"
            "RUNNER  RESULT  STALE  LAST RUN              MESSAGE\n"
            "web-1   passed  yes    2024-05-01T09:59:00Z  -\n");

  // An empty runner_states array, a null reason and a runner_states object all add nothing. An
  // empty-string reason still adds its "unplaced: " line.
  EXPECT_EQ(monitor_detail_text(rec(R"({"runner_states": []})")), kEmptyFields);
  EXPECT_EQ(monitor_detail_text(rec(R"({"unplaced_reason": null, "runner_states": {"a": 1}})")), kEmptyFields);
  EXPECT_EQ(monitor_detail_text(rec(R"({"unplaced_reason": ""})")), std::string(kEmptyFields) + "unplaced: \n");
}

TEST(MonitorViews, RunPassesOnlyWhenEveryResultPassed) {
  struct Case {
    const char* answer;
    bool passed;
  };
  // The comparison is exact: "PASSED" fails, and so does an item without a result. Items that are
  // an object instead of an array, an answer without items, and a null answer all fail.
  const Case cases[] = {
      {R"({"items": []})", true},
      {R"({"items": [{"result": "passed"}, {"result": "passed"}]})", true},
      {R"({"items": [{"result": "passed"}, {"result": "failed"}]})", false},
      {R"({"items": [{"result": "PASSED"}]})", false},
      {R"({"items": [{}]})", false},
      {R"({"items": {"result": "passed"}})", false},
      {R"({})", false},
      {"null", false},
  };
  for (const Case& c : cases) EXPECT_EQ(monitor_runs_passed(rec(c.answer)), c.passed) << c.answer;
}

}  // namespace
}  // namespace qm
