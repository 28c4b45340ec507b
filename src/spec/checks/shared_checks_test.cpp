// Environment and parameter checks of monitors and suites through the
// loader; the telemetry interval and the instance-key forms directly.
#include "spec/checks/shared_checks.h"

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// A monitor body with no findings of its own, as the first case below shows. Each case appends
// environment or params to it.
const std::string kMonitor = "test = \"login\"\nselector = {}\ninterval = \"1m\"\n";

TEST(EnvironmentAndParams, SameRulesUnderEachKindsCode) {
  // 251 letters plus ".b" make 253 characters. That length passes, and the 254-character name with
  // an extra "c" fails.
  const std::string a253 = std::string(251, 'a') + ".b";
  const char* value_form = ": a value is a string, number, boolean or list of them";
  // The first case shows that numbers, string lists and an empty list are allowed. The last shows
  // that a nested list, a list holding a table and a bare table each get a finding, while the
  // valid "ok" beside them does not.
  expect_cases("Monitor", {
      {"monitors/a.toml",
       kMonitor + "environment = \"eu-1.staging\"\n"
                  "[spec.params]\nretries = 3\nhosts = [\"a\", \"b\"]\nnone = []\n",
       ""},
      {"monitors/a.toml", kMonitor + "environment = \"" + a253 + "\"\n", ""},
      {"monitors/a.toml", kMonitor + "environment = \"" + a253 + "c\"\n",
       "monitor.environment|spec.environment|\"" + a253 + "c\" is not an environment name"},
      {"monitors/a.toml",
       kMonitor + "environment = \"Staging\"\n"
                  "[spec.params]\nnested = [[1]]\nmixed = [1, { a = 1 }]\nt = { a = 1 }\nok = 1\n",
       "monitor.environment|spec.environment|\"Staging\" is not an environment name\n"
       "monitor.params|spec.params.mixed|params.mixed" + std::string(value_form) + "\n"
       "monitor.params|spec.params.nested|params.nested" + std::string(value_form) + "\n"
       "monitor.params|spec.params.t|params.t" + std::string(value_form)},
  });
  // A dash at either end and an empty string are rejected as environment names, reported under the
  // "suite." code.
  for (const char* bad : {"-staging", "staging-", ""})
    expect_cases("Suite", {{"suites/a.toml",
                            "testSelector = {}\nenvironment = \"" + std::string(bad) + "\"\n",
                            "suite.environment|spec.environment|\"" + std::string(bad) +
                                "\" is not an environment name"}});
  // The same params rule reached through a suite, with "suite.params" as the code.
  expect_cases("Suite", {{"suites/a.toml", "testSelector = {}\n[spec.params]\nx = { a = 1 }\n",
                          "suite.params|spec.params.x|params.x" + std::string(value_form)}});
}

// Calls check_telemetry_interval directly instead of loading a settings file.
TEST(TelemetryInterval, WholeSecondsFrom15sTo5m) {
  const std::string finding =
      "settings.telemetry_interval|spec.telemetry.interval|telemetry.interval must be whole "
      "seconds from 15s to 5m";
  struct Case {
    const char* interval;
    bool passes;
  };
  // "300000ms" is exactly 300s and "1.5m" is 90s, so both pass. "15.5s" has a fraction of a
  // second, "0" and "14s" are below 15s, "301s" is above 5m and "soon" does not parse.
  for (const Case& c : {Case{"15s", true}, Case{"5m", true}, Case{"300000ms", true},
                        Case{"1.5m", true}, Case{"14s", false}, Case{"301s", false},
                        Case{"15.5s", false}, Case{"0", false}, Case{"soon", false}}) {
    Diagnostics out;
    check_telemetry_interval("settings/telegraf.toml", AgentTelemetry{.interval = c.interval, .selector = {}}, out);
    EXPECT_EQ(rule_test::lines_of(out), c.passes ? "" : finding) << c.interval;
  }
  // Both calls share one out, so a finding from either would fail the EXPECT_TRUE. A missing
  // telemetry block and a block without an interval are both skipped.
  Diagnostics out;
  check_telemetry_interval("settings/telegraf.toml", std::nullopt, out);
  check_telemetry_interval("settings/telegraf.toml", AgentTelemetry{}, out);
  EXPECT_TRUE(out.empty());
}

TEST(InstanceKey, FormsPerAgentKind) {
  const std::string telegraf_sections =
      "section must be one of inputs, outputs, processors, aggregators, secretstores, settings";
  const std::string plugin_form = " must be <section>.<plugin>[.<name>]";
  const std::string alloy_form =
      ": alloy keys are component ids, <namespace>.<type>.<label> with a label of "
      "[a-z_][a-z0-9_]*";
  struct Case {
    AgentKind kind;
    std::string key;
    std::string fault;  // after "instance key <key quoted>", or "" when valid
  };
  // The cases cover each branch of validate_instance_key in turn: plugin sections, settings,
  // Elastic Agent ids, Vector's "global" word, Logstash sections, QuillmeshAgent's empty list, and
  // Alloy component ids.
  const Case cases[] = {
      {AgentKind::Telegraf, "inputs.cpu", ""},
      {AgentKind::Telegraf, "inputs.cpu.main-2", ""},
      {AgentKind::Telegraf, "settings.agent", ""},
      {AgentKind::Telegraf, "settings.agent.x.y", ""},
      {AgentKind::Telegraf, "inputs", plugin_form},
      {AgentKind::Telegraf, "inputs.cpu-x", plugin_form},
      {AgentKind::Telegraf, "inputs.cpu.a.b", plugin_form},
      {AgentKind::Telegraf, "settings", ": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.global", ": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "settings.agent..x", ": settings keys are settings.agent[.<part>]"},
      {AgentKind::Telegraf, "metrics.cpu", ": " + telegraf_sections},
      {AgentKind::ElasticAgent, "inputs.system-1", ""},
      {AgentKind::ElasticAgent, "settings.agent", ""},
      {AgentKind::ElasticAgent, "inputs.a.b", ": elastic-agent inputs are inputs.<id>"},
      {AgentKind::ElasticAgent, "inputs.", ": elastic-agent inputs are inputs.<id>"},
      {AgentKind::ElasticAgent, "outputs.x", ": section must be one of inputs, settings"},
      {AgentKind::Vector, "sources.kafka_in", ""},
      {AgentKind::Vector, "sinks.out.2", ""},
      {AgentKind::Vector, "settings.global", ""},
      {AgentKind::Vector, "settings.agent", ": settings keys are settings.global[.<part>]"},
      {AgentKind::Logstash, "input.beats", ""},
      {AgentKind::Logstash, "settings.x", ": section must be one of input, filter, output"},
      {AgentKind::QuillmeshAgent, "inputs.cpu", ": section must be one of "},
      {AgentKind::Alloy, "prometheus.scrape.default", ""},
      {AgentKind::Alloy, "loki.source.file.logs", ""},
      {AgentKind::Alloy, "prometheus.scrape._x", ""},
      {AgentKind::Alloy, "prometheus.scrape", alloy_form},
      {AgentKind::Alloy, "prometheus.scrape.1x", alloy_form},
      {AgentKind::Alloy, "prometheus..x", alloy_form},
      {AgentKind::Alloy, "Prometheus.scrape.x", alloy_form},
  };
  // A valid key yields nullopt, and value_or("") turns that into "" so it compares equal to an
  // empty fault.
  for (const Case& c : cases) {
    auto fault = validate_instance_key(c.kind, c.key);
    EXPECT_EQ(fault.value_or(""), c.fault.empty() ? "" : "instance key \"" + c.key + "\"" + c.fault)
        << c.key;
  }
  // The key is quoted with escapes, as it may hold anything.
  EXPECT_EQ(validate_instance_key(AgentKind::Logstash, "a\"b").value_or(""),
            "instance key \"a\\\"b\": section must be one of input, filter, output");
}

// Here the key comes from a layer file, so the finding carries "spec.instance_key" and the
// instance's path. The valid "sources.in" beside it adds nothing.
TEST(InstanceKey, ReportedAtTheInstanceOfALayer) {
  expect_cases("Layer", {
      {"layers/a.toml",
       "precedence = 1\nagentKind = \"vector\"\nselector = {}\n"
       "[spec.instances.\"sources.in\"]\n[spec.instances.\"metrics.x\"]\n",
       "spec.instance_key|spec.instances.\"metrics.x\"|instance key \"metrics.x\": section must "
       "be one of sources, transforms, sinks, enrichment_tables, settings"},
  });
}

}  // namespace
}  // namespace qm::spec
