/*
 * Checks that the hand-read bodies produce the exact messages users see. Each table of cases feeds
 * parse_spec_body a JSON text, with an empty expected message meaning the body must parse. Several
 * cases pin the order in which keys are checked, since only the first failure is reported. After
 * each table, one full body is parsed and its fields, merges or plugin are read back, covering
 * values as well as messages.
 */
#include "spec/records/bodies.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "spec/test_json.h"

namespace qm::spec {
namespace {

// Collapses a result to its message, with "" standing for success, so one table can hold both
// passing and failing cases.
std::string body_message(SpecKind kind, std::string_view body, std::string_view name = "") {
  auto r = parse_spec_body(kind, name, J(body));
  return r.ok() ? "" : r.error().message();
}

// The smallest valid telegraf layer. layer() appends extra keys after it.
constexpr const char* kLayerHead = R"("precedence":1,"agentKind":"telegraf","selector":{})";

std::string layer(std::string_view rest) {
  // The doubled braces are fmt escapes for literal braces. A comma is added only when rest is
  // non-empty: layer("") gives {"precedence":1,"agentKind":"telegraf","selector":{}}.
  return fmt::format("{{{}{}{}}}", kLayerHead, rest.empty() ? "" : ",", rest);
}

TEST(Bodies, LayerMessages) {
  struct Case {
    std::string body;
    const char* want;
  };
  // The cases run in the reader's check order: keys, precedence, agentKind, selector, then the
  // optional keys.
  const Case cases[] = {
      {layer(""), ""},
      {R"({"precedence":-5,"agentKind":"vector","selector":{}})", ""},
      {"[]", "expected a table"},
      {R"({"useTag":"x"})", R"(unknown field "useTag")"},
      {R"({"agentKind":"vector","selector":{},"zz":1})", R"(unknown field "zz")"},
      {R"({"agentKind":"vector","selector":{}})", "missing or non-integer precedence"},
      {R"({"precedence":1.0,"agentKind":"vector","selector":{}})",
       "missing or non-integer precedence"},
      {R"({"precedence":9223372036854775808,"agentKind":"vector","selector":{}})",
       "missing or non-integer precedence"},
      {R"({"precedence":1,"selector":{}})", "missing agentKind"},
      {R"({"precedence":1,"agentKind":3,"selector":{}})", "missing agentKind"},
      {R"({"precedence":1,"agentKind":"Vector","selector":{}})", R"(unknown AgentKind "Vector")"},
      {R"({"precedence":1,"agentKind":"quillmesh-agent","selector":{}})",
       "agentKind quillmesh-agent is configured by Test, Monitor and Usage objects"},
      {R"({"precedence":1,"agentKind":"vector"})",
       "missing selector (use selector = {} for every host)"},
      {R"({"precedence":1,"agentKind":"vector","selector":"a=b"})",
       "selector: selector must be a table"},
      {layer(R"("agentVersions":1)"), "agentVersions must be a string"},
      {layer(R"("agentVersions":">=1.2, <2")"), ""},
      {layer(R"("tags":[])"), "tags must be a table"},
      {layer(R"("tags":{"b":1,"a":2})"), "tags.a must be a string"},
      {layer(R"("tagsFromLabels":{"a":1})"),
       "tagsFromLabels: a: invalid type: integer `1`, expected a string (a table of tag name = "
       "label key)"},
      {layer(R"("tagsFromLabels":"x")"),
       "tagsFromLabels: invalid type: string \"x\", expected a map (a table of tag name = label "
       "key)"},
      {layer(R"("tags":{"env":"p","app":"x"},"tagsFromLabels":{"env":"e","app":"a"})"),
       "tag app is both in tags and tagsFromLabels"},
      {layer(R"("upgradeTo":9)"), "upgradeTo must be a string"},
      {layer(R"("upgradeTo":"9.5.6")"), "upgradeTo is for elastic-agent layers"},
      {R"({"precedence":1,"agentKind":"elastic-agent","selector":{},"upgradeTo":"9.5"})",
       R"(upgradeTo "9.5" is not a version like 9.5.6)"},
      {R"({"precedence":1,"agentKind":"elastic-agent","selector":{},"upgradeTo":"9.5.6-rc.1"})",
       ""},
      {layer(R"("useDefaults":{"labels":{}})"),
       "useDefaults: labels: unknown field `labels`, expected `tags` or `alertLabels`"},
      {layer(R"("useDefaults":[])"), ""},
      {layer(R"("uses":{"a":{"with":{}}})"), "uses: a: missing field `template`"},
      {layer(R"("routes":["a",1])"), "routes: [1]: invalid type: integer `1`, expected a string"},
      {layer(R"("routes":"a")"), "routes: invalid type: string \"a\", expected a sequence"},
      {layer(R"("instances":{"a":{"ensure":"gone"}})"),
       R"(instances."a".ensure must be "present" or "absent")"},
      // The uses are read before the routes.
      {layer(R"("uses":{"a":{}},"routes":1)"), "uses: a: missing field `template`"},
  };
  // The body is streamed on failure so a mismatch shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(body_message(SpecKind::Layer, c.body), c.want) << c.body;

  // Exercises every optional part at once, so each reader's success path is reached in a single
  // parse.
  auto full = parse_spec_body(SpecKind::Layer, "",
                              J(layer(R"("agentVersions":"~1.2","routes":["out"],
      "tags":{"a":"1"},"useDefaults":{"tags":{"team":"a","tier":"1"}},
      "uses":{"u":{"template":"t","tags":{"team":"b"}}},"instances":{"i":{}})")));
  ASSERT_TRUE(full.ok()) << full.error().message();
  const Layer& l = std::get<Layer>(*full);
  EXPECT_EQ(l.agent_versions->text, "~1.2");
  EXPECT_EQ(l.routes, std::vector<std::string>{"out"});
  // The use's team b overrides the default team a, while tier 1 comes from the defaults.
  EXPECT_EQ(merge_use_tags_with_defaults(l.uses.at("u"), l.use_defaults),
            (TextTable{{"team", "b"}, {"tier", "1"}}));
  // Neither the defaults nor the use set alert labels, so the merge is empty.
  EXPECT_TRUE(merge_use_labels_with_defaults(l.uses.at("u"), l.use_defaults).empty());
  EXPECT_EQ(l.instances.size(), 1u);
}

TEST(Bodies, RouteAndTemplateMessages) {
  struct Case {
    SpecKind kind;
    const char* body;
    const char* want;
  };
  // The Route cases also cover usableBy: an empty table passes, while an unknown key or a
  // non-table fails.
  const Case cases[] = {
      {SpecKind::Route, R"({"agentKind":"vector","output":{}})", ""},
      {SpecKind::Route, R"({"agentKind":"vector"})", "route needs an [spec.output] table"},
      {SpecKind::Route, R"({"agentKind":"vector","output":"x"})",
       "route needs an [spec.output] table"},
      {SpecKind::Route, R"({"agentKind":"vector","output":{},"usableBy":{}})", ""},
      {SpecKind::Route, R"({"agentKind":"vector","output":{},"usableBy":{"groups":[]}})",
       R"(unknown field "groups")"},
      {SpecKind::Route, R"({"agentKind":"vector","output":{},"usableBy":[]})", "expected a table"},
      {SpecKind::Route, R"({"agentKind":"vector","output":{},"usableBy":{"teams":[1]}})",
       "usableBy.teams: [0]: invalid type: integer `1`, expected a string"},
      {SpecKind::Route, R"({"output":{},"precedence":1})", R"(unknown field "precedence")"},
      {SpecKind::Template, R"({"agentKind":"alloy"})", ""},
      {SpecKind::Template, R"({"agentKind":"alloy","precedence":1})",
       R"(unknown field "precedence")"},
      {SpecKind::Template, R"({"agentKind":"alloy","useTag":true})", "useTag must be a string"},
      {SpecKind::Template, R"({"agentKind":"alloy","params":{"p":{"type":"float"}}})",
       "params: p.type: unknown variant `float`, expected one of `string`, `integer`, `number`, "
       "`boolean`, `duration`, `list`, `table`, `secret`"},
      {SpecKind::Template, R"({"agentKind":"alloy","alerts":{"a":{"window":"5m"}}})",
       "alerts: a: missing field `for`"},
      {SpecKind::Template,
       R"({"agentKind":"alloy","alerts":{"a":{"window":"5m","for":"1m","labels":{"x":1}}}})",
       "alerts: a.labels.x: invalid type: integer `1`, expected a string"},
      {SpecKind::Template, R"({"agentKind":"alloy","instances":{"i":{"ensure":"present"}}})",
       R"(instances."i": template instances take no ensure)"},
      // The alerts are read before usableBy.
      {SpecKind::Template, R"({"agentKind":"alloy","alerts":{"a":{}},"usableBy":1})",
       "alerts: a: missing field `window`"},
  };
  // Kind is taken per case, so Route and Template share one loop.
  for (const auto& c : cases) EXPECT_EQ(body_message(c.kind, c.body), c.want) << c.body;

  // The list default mixes a number and a string and must be kept as written, as the check on
  // default_ shows.
  auto t = parse_spec_body(SpecKind::Template, "", J(R"({"agentKind":"alloy","useTag":"svc",
      "usableBy":{"teams":["ops"]},"params":{"p":{"type":"list","default":[1,"a"]}},
      "alerts":{"down":{"expr":"up == 0","window":"5m","for":"1m"}},
      "instances":{"i":{"forEach":{"param":"p","tag":"svc"}}}})"));
  ASSERT_TRUE(t.ok()) << t.error().message();
  const Template& tpl = std::get<Template>(*t);
  EXPECT_EQ(tpl.usable_by.teams, std::vector<std::string>{"ops"});
  EXPECT_EQ(tpl.params.at("p").default_, J(R"([1,"a"])"));
  EXPECT_EQ(tpl.alerts.at("down").for_, "1m");
  EXPECT_EQ(tpl.instances.at("i").for_each, (ForEach{"p", "svc"}));

  // A route with a text plugin gives that text back.
  auto r = parse_spec_body(SpecKind::Route, "", J(R"({"agentKind":"vector","output":{"plugin":"s3"}})"));
  EXPECT_EQ(route_output_plugin(std::get<Route>(*r)), "s3");
}

TEST(Bodies, SettingsByName) {
  struct Case {
    const char* name;
    const char* body;
    const char* want;
  };
  // An unknown name lists every entry of kSettingsNames in order. "Telegraf" with body [1] still
  // fails on the name, showing the name is checked first.
  const Case cases[] = {
      {"usage", "{}", ""},
      {"telegraf", R"({"hostTag":"agent","tap":{"enabled":true}})", ""},
      {"test", "{}",
       R"(unknown Settings object "test"; expected one of telegraf, elastic-agent, vector, )"
       "logstash, alloy, tests, usage, retention, assistant, alerting"},
      {"Telegraf", "[1]",
       R"(unknown Settings object "Telegraf"; expected one of telegraf, elastic-agent, vector, )"
       "logstash, alloy, tests, usage, retention, assistant, alerting"},
      {"alloy", R"({"stabilityLevel":"beta"})",
       "stabilityLevel: unknown variant `beta`, expected one of `experimental`, `public-preview`, "
       "`generally-available`"},
      {"vector", R"({"watchInterval":"1s"})",
       "watchInterval: unknown field `watchInterval`, expected one of `pollInterval`, "
       "`heartbeat`, `projectedLabels`, `telemetry`, `tap`"},
      {"logstash", R"({"heartbeat":{"logLevel":"x"}})",
       "heartbeat.logLevel: unknown field `logLevel`, expected `interval` or `caFile`"},
      {"tests", R"({"failedRunsKept":-1})",
       "failedRunsKept: invalid value: integer `-1`, expected u32"},
  };
  // Each body is read with its case's name, which picks the Settings record.
  for (const auto& c : cases)
    EXPECT_EQ(body_message(SpecKind::Settings, c.body, c.name), c.want) << c.name;

  // Empty telemetry and tap tables are read with different defaults: the test expects telemetry
  // enabled and tap not.
  auto t = parse_spec_body(SpecKind::Settings, "telegraf", J(R"({"telemetry":{},"tap":{}})"));
  const auto& telegraf = std::get<TelegrafSettings>(std::get<SettingsBody>(*t));
  EXPECT_TRUE(telegraf.telemetry->enabled);
  EXPECT_FALSE(telegraf.tap->enabled);
}

}  // namespace
}  // namespace qm::spec
