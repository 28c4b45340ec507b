// Layer and route rules through the loader, and the route branch the
// reader never lets through, on an object.
#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

const std::string kTelegraf = "precedence = 1\nagentKind = \"telegraf\"\nselector = {}\n";
const std::string kElastic = "precedence = 1\nagentKind = \"elastic-agent\"\nselector = {}\n";

TEST(LayerRules, InstancesAndTags) {
  // "inputs.cpu" as raw passes under telegraf. In the elastic case, "inputs." breaks both the key
  // rule and the type rule, while "inputs.gone" is skipped because it is absent. "outputs.x" fails
  // only on its key, since the type rule needs the inputs. prefix. The same type = 5 under
  // telegraf passes.
  expect_cases("Layer", {
      {"layers/a.toml", kTelegraf + "tags = { site = \"eu\" }\n", ""},
      // Only a "settings." key is refused raw; the path keeps the dotted key whole.
      {"layers/a.toml",
       kTelegraf + "[spec.instances.\"settings.agent\"]\nraw = \"x\"\n"
                   "[spec.instances.\"settings.a\"]\nraw = \"x\"\n"
                   "[spec.instances.settings]\nraw = \"x\"\n"
                   "[spec.instances.\"inputs.cpu\"]\nraw = \"x\"\n",
       "spec.instance_key|spec.instances.\"settings\"|instance key \"settings\": settings keys "
       "are settings.agent[.<part>]\n"
       "spec.instance_key|spec.instances.\"settings.a\"|instance key \"settings.a\": settings "
       "keys are settings.agent[.<part>]\n"
       "spec.raw_settings|spec.instances.\"settings.a\"|settings instances cannot be raw\n"
       "spec.raw_settings|spec.instances.\"settings.agent\"|settings instances cannot be raw"},
      {"layers/a.toml",
       kElastic + "[spec.instances.\"inputs.logs\"]\noptions = { type = 5 }\n"
                  "[spec.instances.\"inputs.\"]\noptions = { type = [\"x\"] }\n"
                  "[spec.instances.\"inputs.gone\"]\nensure = \"absent\"\noptions = { type = 5 }\n"
                  "[spec.instances.\"inputs.untyped\"]\noptions = { id = 5 }\n"
                  "[spec.instances.\"inputs.ok\"]\noptions = { type = \"logfile\" }\n"
                  "[spec.instances.\"outputs.x\"]\noptions = { type = 5 }\n",
       "spec.instance_key|spec.instances.\"inputs.\"|instance key \"inputs.\": elastic-agent "
       "inputs are inputs.<id>\n"
       "spec.instance_key|spec.instances.\"outputs.x\"|instance key \"outputs.x\": section must "
       "be one of inputs, settings\n"
       "elastic.input_type|spec.instances.\"inputs.\"|options.type must be a string\n"
       "elastic.input_type|spec.instances.\"inputs.logs\"|options.type must be a string"},
      {"layers/a.toml", kTelegraf + "[spec.instances.\"inputs.logs\"]\noptions = { type = 5 }\n",
       ""},
      {"layers/a.toml", kTelegraf + "tags = { \"\" = \"x\", b = \"\" }\n",
       "spec.invalid_tag|spec.tags|empty tag key"},
      // Every rule runs; the loader sorts by message.
      {"layers/a.toml",
       kElastic + "tags = { \"\" = \"x\" }\n"
                  "[spec.instances.\"settings.agent\"]\nraw = \"x\"\n"
                  "[spec.instances.\"inputs.x\"]\noptions = { type = true }\n",
       "spec.invalid_tag|spec.tags|empty tag key\n"
       "elastic.input_type|spec.instances.\"inputs.x\"|options.type must be a string\n"
       "spec.raw_settings|spec.instances.\"settings.agent\"|settings instances cannot be raw"},
  });
}

// [spec.output] is the last table header, so every line of `output` becomes a key of the route's
// output.
std::string route(std::string_view kind, std::string_view output) {
  return "agentKind = \"" + std::string(kind) + "\"\nusableBy = { teams = [\"sre\"] }\n" +
         "[spec.output]\n" + std::string(output);
}

TEST(RouteRules, OutputShapeByAgentKind) {
  const std::string telegraf =
      "spec.invalid_route|spec.output|a telegraf route's output is { plugin = "
      "\"outputs.<plugin>\", options = { \u2026 } }";
  const std::string alloy =
      "spec.invalid_route|spec.output|an alloy route's output is { plugin = "
      "\"<component type>\", options = { \u2026 } }";
  const std::string elastic =
      "spec.invalid_route|spec.output|an elastic-agent route's output needs a type";
  // The telegraf failures cover an empty word, a capital letter, two words, the wrong prefix, a
  // non-string plugin, a missing plugin and an extra key beside plugin and options.
  expect_cases("Route", {
      {"routes/a.toml", route("telegraf", "plugin = \"outputs.file\"\noptions = { a = 1 }\n"), ""},
      {"routes/a.toml", route("telegraf", "plugin = \"outputs.influxdb_v2\"\n"), ""},
      {"routes/a.toml", route("telegraf", "plugin = \"outputs.\"\n"), telegraf},
      {"routes/a.toml", route("telegraf", "plugin = \"outputs.File\"\n"), telegraf},
      {"routes/a.toml", route("telegraf", "plugin = \"outputs.a.b\"\n"), telegraf},
      {"routes/a.toml", route("telegraf", "plugin = \"output.file\"\n"), telegraf},
      {"routes/a.toml", route("telegraf", "plugin = 5\n"), telegraf},
      {"routes/a.toml", route("telegraf", "options = { a = 1 }\n"), telegraf},
      {"routes/a.toml", route("telegraf", "plugin = \"outputs.file\"\nfiles = [\"x\"]\n"),
       telegraf},
      {"routes/a.toml", route("logstash", "plugin = \"output.elasticsearch\"\n"), ""},
      {"routes/a.toml", route("logstash", "plugin = \"outputs.elasticsearch\"\n"),
       "spec.invalid_route|spec.output|a logstash route's output is { plugin = "
       "\"output.<plugin>\", options = { \u2026 } }"},
      {"routes/a.toml", route("vector", "plugin = \"sinks.console\"\n"), ""},
      {"routes/a.toml", route("vector", "plugin = \"console\"\n"),
       "spec.invalid_route|spec.output|a vector route's output is { plugin = "
       "\"sinks.<plugin>\", options = { \u2026 } }"},
      {"routes/a.toml", route("elastic-agent", "type = \"elasticsearch\"\nhosts = [\"h\"]\n"), ""},
      {"routes/a.toml", route("elastic-agent", "hosts = [\"h\"]\n"), elastic},
      {"routes/a.toml", route("elastic-agent", "type = 1\n"), elastic},
      {"routes/a.toml", route("alloy", "plugin = \"prometheus.remote_write\"\n"), ""},
      {"routes/a.toml", route("alloy", "plugin = \"loki\"\n"), alloy},
      {"routes/a.toml", route("alloy", "plugin = \"prometheus..write\"\n"), alloy},
      {"routes/a.toml", route("alloy", "plugin = \"Prometheus.remote_write\"\n"), alloy},
      {"routes/a.toml", route("alloy", "plugin = \"loki.write\"\nendpoint = \"x\"\n"), alloy},
  });
}

// The Route reader refuses quillmesh-agent routes; the rule still holds for
// objects built otherwise.
TEST(RouteRules, QuillmeshAgentNeedsAType) {
  // The route object is built directly so that this agent kind, which the reader refuses, still
  // reaches validate_spec_object.
  SpecObject object{SpecKind::Route, {"a", "o", {}, {}}, Route{}};
  Route& r = std::get<Route>(object.spec);
  r.agent_kind = AgentKind::QuillmeshAgent;
  // A plugin alone, with no type, draws the elastic-agent message.
  r.output = Json::object({{"plugin", "outputs.file"}});
  EXPECT_EQ(rule_test::lines_of(validate_spec_object("routes/a.toml", object)),
            "spec.invalid_route|spec.output|an elastic-agent route's output needs a type");
  // A string type makes it pass while plugin is still present, so extra keys are not refused for
  // this kind.
  r.output["type"] = "otlp";
  EXPECT_EQ(rule_test::lines_of(validate_spec_object("routes/a.toml", object)), "");
}

}  // namespace
}  // namespace qm::spec
