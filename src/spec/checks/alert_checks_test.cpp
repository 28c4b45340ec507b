// Template alerts through the loader.
#include <string>

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// A telegraf template with useTag and two parameters: maxCpu may appear in alerts, limit may not.
const std::string kTelegraf =
    "agentKind = \"telegraf\"\nuseTag = \"use\"\n"
    "[spec.params]\nmaxCpu = { type = \"number\", alert = true }\nlimit = { type = \"number\" "
    "}\n[spec.instances.\"inputs.cpu\"]\n";

// Opens the section spec.alerts.<name>; the body follows as written.
std::string alert(std::string_view name, std::string_view body) {
  return "[spec.alerts." + std::string(name) + "]\n" + std::string(body);
}

// A valid expr that references the alert parameter, with valid durations.
const std::string kGood = "expr = \"cpu > $param.maxCpu\"\nwindow = \"5m\"\nfor = \"1m\"\n";

// A wrong kind and a missing useTag each give exactly one diagnostic. The bad window and for of
// those alerts are never reported, because the checks stop first.
TEST(TemplateAlerts, KindAndUseTagStopTheRules) {
  expect_cases("Template", {
      {"templates/a.toml", kTelegraf + alert("HighCpu", kGood), ""},
      {"templates/a.toml",
       "agentKind = \"vector\"\n[spec.instances.\"sources.a.b\"]\n" + alert("bad", "window = "
       "\"x\"\nfor = \"y\"\n"),
       "template.alerts_telegraf|spec.alerts|alerts are for telegraf templates"},
      {"templates/a.toml",
       "agentKind = \"telegraf\"\n[spec.instances.\"inputs.cpu\"]\n" +
           alert("bad", "window = \"x\"\nfor = \"y\"\n"),
       "template.use_tag|spec.useTag|a template with alerts sets useTag: its alerts tell the uses "
       "apart by it"},
  });
}

// Expected lines read code|path|message and are listed by path, then code, then message, so
// spec.alerts.B comes before spec.alerts.a by byte order.
TEST(TemplateAlerts, PerAlertRules) {
  // 128 characters, the longest name accepted; one more b is rejected.
  const std::string longest = "A" + std::string(127, 'b');
  // Valid durations shared by the cases below.
  const std::string times = "window = \"5m\"\nfor = \"1m\"\n";
  // The first case expects an empty string, meaning no diagnostics.
  expect_cases("Template", {
      {"templates/a.toml", kTelegraf + alert(longest, kGood), ""},
      {"templates/a.toml", kTelegraf + alert(longest + "b", kGood),
       "template.alert_name|spec.alerts." + longest + "b|alert name \"" + longest +
           "b\" must match [A-Z][A-Za-z0-9_]*"},
      // Neither or both: the name rule, then nothing further.
      {"templates/a.toml",
       kTelegraf + alert("a", "window = \"x\"\nfor = \"y\"\n") +
           alert("B", "expr = \"up\"\nabsent = \"up\"\nwindow = \"x\"\nfor = \"y\"\n"),
       "template.alert|spec.alerts.B|alert B has either expr or absent\n"
       "template.alert|spec.alerts.a|alert a has either expr or absent\n"
       "template.alert_name|spec.alerts.a|alert name \"a\" must match [A-Z][A-Za-z0-9_]*"},
      {"templates/a.toml",
       kTelegraf + alert("A", "absent = \"up\"\nwindow = \"5m\"\nfor = \"soon\"\n") +
           alert("B", "absent = \"up\"\nwindow = \"5\"\nfor = \"x\"\n"),
       "spec.invalid_duration|spec.alerts.A.for|alert A: invalid for \"soon\"\n"
       "template.promql|spec.alerts.B|alert B: 1:92: parse error: missing unit character in "
       "duration\n"
       "spec.invalid_duration|spec.alerts.B.for|alert B: invalid for \"x\"\n"
       "spec.invalid_duration|spec.alerts.B.window|alert B: invalid window \"5\""},
      {"templates/a.toml",
       kTelegraf + alert("A", "absent = \"up\"\n" + times +
                                  "labels = { _ = \"\", host = \"x\", __x = \"\", 9x = \"\", "
                                  "a-b = \"\", \"\" = \"\" }\n"),
       "template.alert_label|spec.alerts.A|alert A: invalid label \"\"\n"
       "template.alert_label|spec.alerts.A|alert A: invalid label \"9x\"\n"
       "template.alert_label|spec.alerts.A|alert A: invalid label \"__x\"\n"
       "template.alert_label|spec.alerts.A|alert A: invalid label \"a-b\""},
      // Only expr is searched, with repeats; "$param." alone names "".
      {"templates/a.toml",
       kTelegraf +
           alert("A", "expr = \"x > $param.limit or y > $param.limit or z > $param. 1\"\n" +
                          times) +
           alert("B", "absent = \"$param.limit\"\n" + times),
       "template.alert_param|spec.alerts.A|alert A: $param. is no alert parameter\n"
       "template.alert_param|spec.alerts.A|alert A: $param.limit is no alert parameter\n"
       "template.alert_param|spec.alerts.A|alert A: $param.limit is no alert parameter\n"
       "template.promql|spec.alerts.A|alert A: 1:387: parse error: unexpected number \"1\"\n"
       "template.promql|spec.alerts.B|alert B: 2:37: parse error: unexpected character: \"$\""},
      {"templates/a.toml", kTelegraf + alert("A", "expr = \"rate(\"\n" + times),
       "template.promql|spec.alerts.A|alert A: 1:2: parse error: expected 1 argument(s) in call to "
       "\"rate\", got 0"},
  });
}

}  // namespace
}  // namespace qm::spec
