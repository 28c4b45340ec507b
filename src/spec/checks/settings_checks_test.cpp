// Settings objects through the loader, section by section: tap limits,
// duration settings, the length thresholds and the alerting label names.
#include <string>

#include <gtest/gtest.h>

#include "spec/checks/rule_sets.h"
#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

// One document per case: the section names both the document and its file, and expected holds the
// finding lines, or "" for a clean load.
struct Case {
  const char* section;
  std::string spec;
  std::string expected;
};

// Loads a Settings document named after the section from settings/<section>.toml and returns its
// finding lines, each checked to be a plain syntax error.
std::string settings_findings(std::string_view section, std::string_view spec) {
  return load_findings("settings/" + std::string(section) + ".toml",
                       spec_document("Settings", section, spec));
}

// Every case goes through the full loader, so findings arrive in the loader's order and carry the
// file path.
TEST(SettingsRules, Findings) {
  const Case cases[] = {
      // Tap limits, the code starting with the section's word; a disabled
      // tap is judged all the same, and only the first empty key counts.
      {"telegraf", "tap = { enabled = false, maxSeconds = 301, maxEvents = 0, "
                   "redact = [\"\", \"a\", \"\"] }\n",
       "telegraf.tap_events|spec.tap.maxEvents|tap.maxEvents must be 1 to 500\n"
       "telegraf.tap_seconds|spec.tap.maxSeconds|tap.maxSeconds must be 1 to 300\n"
       "telegraf.tap_redact|spec.tap.redact|tap.redact holds non-empty keys"},
      {"vector", "tap = { maxEvents = 501 }\n",
       "vector.tap_events|spec.tap.maxEvents|tap.maxEvents must be 1 to 500"},
      {"logstash", "tap = { redact = [\"\"] }\n",
       "logstash.tap_redact|spec.tap.redact|tap.redact holds non-empty keys"},
      {"alloy", "tap = { maxSeconds = 0 }\npollInterval = \"5s\"\n",
       "alloy.poll_interval|spec.pollInterval|pollInterval must be 10s or more (Alloy's "
       "minimum poll_frequency)\n"
       "alloy.tap_seconds|spec.tap.maxSeconds|tap.maxSeconds must be 1 to 300"},

      // The telemetry interval comes first, in whole seconds.
      {"telegraf", "telemetry = { interval = \"15.5s\" }\n",
       "settings.telemetry_interval|spec.telemetry.interval|telemetry.interval must be whole "
       "seconds from 15s to 5m"},
      {"vector", "telemetry = { interval = \"301s\" }\n",
       "settings.telemetry_interval|spec.telemetry.interval|telemetry.interval must be whole "
       "seconds from 15s to 5m"},
      {"vector", "telemetry = { interval = \"1.5m\" }\n", ""},
      // Durations at their own paths; an absent heartbeat table says nothing.
      {"telegraf", "watchInterval = \"soon\"\nheartbeat = { interval = \"later\" }\n",
       "spec.invalid_duration|spec.heartbeat.interval|invalid duration \"later\"\n"
       "spec.invalid_duration|spec.watchInterval|invalid duration \"soon\""},
      {"telegraf", "watchInterval = \"30s\"\nheartbeat = { logLevel = \"info\" }\n", ""},
      {"vector", "pollInterval = \"1 min\"\n",
       "spec.invalid_duration|spec.pollInterval|invalid duration \"1 min\""},
      {"logstash", "heartbeat = { interval = \"x\" }\n",
       "spec.invalid_duration|spec.heartbeat.interval|invalid duration \"x\""},
      {"elastic-agent", "pollTimeout = \"\"\n",
       "spec.invalid_duration|spec.pollTimeout|invalid duration \"\""},
      // An Alloy interval that does not parse is judged once, as a duration.
      {"alloy", "pollInterval = \"soon\"\nheartbeat = { interval = \"1s\" }\n",
       "spec.invalid_duration|spec.pollInterval|invalid duration \"soon\""},
      // Equal messages keep the table's order of the settings.
      {"retention",
       "statusEvents = \"x\"\nagentLogs = \"x\"\nsecretDeliveries = \"x\"\n"
       "artifactsUnreferenced = \"x\"\nsilentAgents = \"x\"\ndiagnostics = \"x\"\n",
       "spec.invalid_duration|spec.statusEvents|invalid duration \"x\"\n"
       "spec.invalid_duration|spec.agentLogs|invalid duration \"x\"\n"
       "spec.invalid_duration|spec.secretDeliveries|invalid duration \"x\"\n"
       "spec.invalid_duration|spec.artifactsUnreferenced|invalid duration \"x\"\n"
       "spec.invalid_duration|spec.silentAgents|invalid duration \"x\"\n"
       "spec.invalid_duration|spec.diagnostics|invalid duration \"x\""},

      // The upgrade source needs the exact scheme; nothing after it is judged.
      {"elastic-agent", "upgradeSourceUri = \"https://artifacts.example/downloads\"\n", ""},
      {"elastic-agent", "upgradeSourceUri = \"https://\"\n", ""},
      {"elastic-agent", "upgradeSourceUri = \"HTTPS://artifacts.example\"\n",
       "settings.upgrade_source|spec.upgradeSourceUri|upgradeSourceUri "
       "\"HTTPS://artifacts.example\" is not an https:// URL"},
      {"elastic-agent", "upgradeSourceUri = \"http://artifacts.example\"\n",
       "settings.upgrade_source|spec.upgradeSourceUri|upgradeSourceUri "
       "\"http://artifacts.example\" is not an https:// URL"},
      {"elastic-agent", "upgradeSourceUri = \"https:/x\"\n",
       "settings.upgrade_source|spec.upgradeSourceUri|upgradeSourceUri \"https:/x\" is not an "
       "https:// URL"},

      {"retention", "silentAgents = \"23h59m59s\"\n",
       "settings.silent_agents|spec.silentAgents|silentAgents \"23h59m59s\" is shorter than 1d"},
      {"retention", "silentAgents = \"soon\"\n",
       "spec.invalid_duration|spec.silentAgents|invalid duration \"soon\""},

      // One repeat finding however many repeats; each bad entry at "spec".
      {"alerting", "labels = [\"team\", \"team\", \"team\"]\n",
       "settings.alerting|spec.labels|labels must be distinct"},
      {"alerting", "labels = [\"a-b\", \"a-b\"]\n",
       "settings.alerting|spec|\"a-b\" is not a label name\n"
       "settings.alerting|spec|\"a-b\" is not a label name\n"
       "settings.alerting|spec.labels|labels must be distinct"},
      {"alerting",
       "labels = [\"_\", \"a1\", \"Job_Name\"]\nrequiredTags = [\"\"]\n"
       "requiredAnyTags = [\"1abc\", \"a.b\"]\nforbiddenTags = [\"__name__\", \"é\"]\n"
       "forbiddenAlertLabels = [\"__x\"]\n",
       "settings.alerting|spec|\"\" is not a label name\n"
       "settings.alerting|spec|\"1abc\" is not a label name\n"
       "settings.alerting|spec|\"__name__\" is not a label name\n"
       "settings.alerting|spec|\"__x\" is not a label name\n"
       "settings.alerting|spec|\"a.b\" is not a label name\n"
       "settings.alerting|spec|\"é\" is not a label name"},

      // Sections without rules.
      {"tests", "failedRunsKept = 0\nmetricLabels = [\"a-b\", \"a-b\"]\n", ""},
      {"usage", "metricLabels = [\"\", \"\"]\n", ""},
      {"assistant", "defaultModel = \"\"\n", ""},
  };
  // The section and spec are printed on failure so the failing row can be found.
  for (const Case& c : cases)
    EXPECT_EQ(settings_findings(c.section, c.spec), c.expected) << c.section << "\n" << c.spec;
}

// The bounds of every length rule, on both sides. Lengths compare whole
// seconds, so a fraction below the bound does not reach it.
TEST(SettingsRules, Thresholds) {
  // Each case holds one setting, so at most one finding is expected.
  const struct {
    const char* section;
    const char* setting;
    const char* code;  // "" when the value passes
  } cases[] = {
      {"alloy", "pollInterval = \"9s\"", "alloy.poll_interval"},
      {"alloy", "pollInterval = \"9.9s\"", "alloy.poll_interval"},
      {"alloy", "pollInterval = \"0\"", "alloy.poll_interval"},
      {"alloy", "pollInterval = \"10s\"", ""},
      {"alloy", "pollInterval = \"1m\"", ""},
      {"retention", "silentAgents = \"86399.5s\"", "settings.silent_agents"},
      {"retention", "silentAgents = \"1d\"", ""},
      {"retention", "silentAgents = \"24h\"", ""},
      {"telegraf", "tap = { maxSeconds = 0 }", "telegraf.tap_seconds"},
      {"telegraf", "tap = { maxSeconds = 1 }", ""},
      {"telegraf", "tap = { maxSeconds = 300 }", ""},
      {"telegraf", "tap = { maxSeconds = 301 }", "telegraf.tap_seconds"},
      {"vector", "tap = { maxEvents = 0 }", "vector.tap_events"},
      {"vector", "tap = { maxEvents = 1 }", ""},
      {"vector", "tap = { maxEvents = 500 }", ""},
      {"vector", "tap = { maxEvents = 501 }", "vector.tap_events"},
  };
  // Only the code is compared here; messages and paths are covered by the Findings test.
  for (const auto& c : cases) {
    // The trailing newline ends the one-line TOML body.
    std::string lines = settings_findings(c.section, std::string(c.setting) + "\n");
    // With no findings, find returns npos and substr yields "", which matches a passing case's
    // empty code.
    EXPECT_EQ(lines.substr(0, lines.find('|')), c.code) << c.section << " " << c.setting;
    // Fails if a case produced more than one finding.
    EXPECT_EQ(lines.find('\n'), std::string::npos) << lines;
  }
}

// Before the loader sorts them: tap limits, then the section's own rule,
// then the durations.
TEST(SettingsRules, RuleOrder) {
  // Reading the object and validating it directly shows the findings before the loader sorts them.
  SpecObject alloy = read_object(spec_document(
      "Settings", "alloy",
      "tap = { maxSeconds = 0 }\npollInterval = \"5s\"\nheartbeat = { interval = \"x\" }\n"));
  std::string codes;
  // Only codes are collected, each followed by a space, so the order is all that is compared.
  for (const Diagnostic& d : validate_spec_object("settings/alloy.toml", alloy))
    codes += d.code + " ";
  // Tap limits first, then the Alloy length rule on "5s", then the duration rule's finding for the
  // heartbeat interval "x".
  EXPECT_EQ(codes, "alloy.tap_seconds alloy.poll_interval spec.invalid_duration ");
}

TEST(TapLimits, NothingWithoutATap) {
  // check_tap_limits is called directly here, without a document.
  Diagnostics out;
  // An absent tap returns before any check, whatever the word.
  check_tap_limits(out, "alloy", std::nullopt, "settings/alloy.toml");
  EXPECT_TRUE(out.empty());
  // A default Tap with only max_seconds set, to 0, which is below the range.
  Tap tap;
  tap.max_seconds = 0;
  // Any word is accepted as the code prefix; only max_seconds is out of range, so one finding
  // results.
  check_tap_limits(out, "anything", tap, "settings/x.toml");
  EXPECT_EQ(finding_lines(out),
            "anything.tap_seconds|spec.tap.maxSeconds|tap.maxSeconds must be 1 to 300");
  // The finding names the file passed in.
  EXPECT_EQ(out[0].file, "settings/x.toml");
}

}  // namespace
}  // namespace qm::spec
