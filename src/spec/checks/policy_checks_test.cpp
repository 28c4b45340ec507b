// Rollout policies and placements through the loader: codes, paths and
// texts of their findings, and what passes.
#include <string>

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

struct Case {
  std::string spec;
  std::string expected;
};

// Always writes bakeTime, so stage("") produces bakeTime = "", which is judged and fails.
std::string stage(std::string_view bake_time) {
  return "{ name = \"s\", selector = {}, bakeTime = \"" + std::string(bake_time) + "\" }";
}

TEST(RolloutPolicyRules, Findings) {
  // Prepended to every case so the appliesTo field is present.
  const std::string applies = "appliesTo = { agentKinds = [\"telegraf\"] }\n";
  const std::string one_stage = "stages = [" + stage("10m") + "]\n";
  const std::string range = "rollout.guardrail_range|spec.guardrails|guardrails are ratios "
                            "between 0 and 1";
  // The bake-time case's expected lines are sorted by message, so "" comes before "10 minutes",
  // while "1h" passes. Integer 0 and 1 are accepted as ratios like 0.0 and 1.0. The last case
  // keeps both the stage finding and the guardrail finding.
  const Case cases[] = {
      {"stages = []\n", "rollout.no_stages|spec.stages|a RolloutPolicy needs at least one stage"},
      {one_stage, ""},
      {"stages = [{ name = \"s\", selector = {} }]\n", ""},
      // Bake-time findings carry no path; each bad text is its own finding.
      {"stages = [" + stage("10 minutes") + ", " + stage("1h") + ", " + stage("") + "]\n",
       "spec.invalid_duration||invalid bakeTime \"\"\n"
       "spec.invalid_duration||invalid bakeTime \"10 minutes\""},
      {one_stage + "guardrails = { minInSyncRatio = 0, maxHealthRegression = 1, "
                   "maxNotReporting = 0.5 }\n",
       ""},
      {one_stage + "guardrails = { minInSyncRatio = 1.0, maxNotReporting = 0.0 }\n", ""},
      {one_stage + "guardrails = { minInSyncRatio = 1.5 }\n", range},
      {one_stage + "guardrails = { maxNotReporting = -0.1 }\n", range},
      {one_stage + "guardrails = { minInSyncRatio = 2, maxHealthRegression = -1, "
                   "maxNotReporting = 1.0001 }\n",
       range + "\n" + range + "\n" + range},
      {"stages = []\nguardrails = { minInSyncRatio = 7 }\n",
       "rollout.no_stages|spec.stages|a RolloutPolicy needs at least one stage\n" + range},
  };
  // Every document is loaded under policies/rollout/.
  for (const Case& c : cases)
    EXPECT_EQ(load_findings("policies/rollout/p.toml",
                            spec_document("RolloutPolicy", "p", applies + c.spec)),
              c.expected)
        << c.spec;
}

TEST(PlacementRules, Findings) {
  // Fields every placement needs. A count of 0 draws no finding from these rules.
  const std::string head = "among = {}\ncount = 0\n";
  const std::string one_key = "placement.label|spec.label|label sets exactly one key";
  // Per these cases, keys with dots and a slash pass, an empty value passes, and a 256-character
  // value passes while 257 fails. A tab in a value fails, named by its key. In the two-key case,
  // sorting puts "-app" before "App" and the count finding last.
  const Case cases[] = {
      {"label = { collector = \"true\" }\nspread = \"zone\"\ngrace = \"5m\"\n", ""},
      {"label = { \"app.example/name\" = \"\" }\n", ""},
      {"label = {}\n", one_key},
      {"label = { a = \"1\", b = \"2\" }\n", one_key},
      // Every entry is judged, also when the count is already wrong.
      {"label = { App = \"1\", \"-app\" = \"2\" }\n",
       "placement.label|spec.label|invalid label \"-app\"\n"
       "placement.label|spec.label|invalid label \"App\"\n" +
           one_key},
      // A bad value is named by its key only.
      {"label = { app = \"a\\tb\" }\n", "placement.label|spec.label|invalid label \"app\""},
      {"label = { app = \"" + std::string(257, 'v') + "\" }\n",
       "placement.label|spec.label|invalid label \"app\""},
      {"label = { app = \"" + std::string(256, 'v') + "\" }\n", ""},
      {"label = { app = \"x\" }\ngrace = \"soon\"\n",
       "spec.invalid_duration|spec.grace|invalid grace \"soon\""},
      {"label = { app = \"x\" }\nspread = \"Zone\"\n",
       "placement.spread|spec.spread|invalid spread key \"Zone\""},
      {"label = { app = \"x\" }\nspread = \"\"\n",
       "placement.spread|spec.spread|invalid spread key \"\""},
  };
  // Every document is loaded under placements/ with the shared head prepended.
  for (const Case& c : cases)
    EXPECT_EQ(load_findings("placements/p.toml", spec_document("Placement", "p", head + c.spec)),
              c.expected)
        << c.spec;
}

}  // namespace
}  // namespace qm::spec
