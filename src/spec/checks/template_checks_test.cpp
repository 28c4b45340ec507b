// Template parameters, instances and placeholders through the loader, and
// the small text functions the template and alert rules are built from.
#include "spec/checks/template_checks.h"

#include <string>

#include <gtest/gtest.h>

#include "spec/checks/rule_test_util.h"

namespace qm::spec {
namespace {

using rule_test::expect_cases;

// Each case below gives a file path, the TOML text and the expected findings, one per line as
// code|path|message, with an empty string for none. These header fragments set the agent kind,
// which several rules depend on.
const std::string kTelegraf = "agentKind = \"telegraf\"\n";
const std::string kVector = "agentKind = \"vector\"\n";
// A bare instance, added where a case is about something else, because a template without one gets
// template.no_instances (second case below).
const std::string kCpu = "[spec.instances.\"inputs.cpu\"]\n";

// The key is quoted so its dots stay in one TOML key, and the body's lines fall into that
// instance's table.
std::string instance(std::string_view key, std::string_view body = "") {
  return "[spec.instances.\"" + std::string(key) + "\"]\n" + std::string(body);
}

TEST(TemplateRules, Parameters) {
  // 63 characters, which passes. With a trailing c the 64-character name is rejected under the
  // same pattern message, which does not mention length.
  const std::string longest = "a" + std::string(62, 'b');
  const auto name_fault = [](std::string_view name) {
    return "template.param_name|spec.params." + std::string(name) + "|parameter name \"" +
           std::string(name) + "\" must match [A-Za-z][A-Za-z0-9_]*";
  };
  // _a and 1a fail because a name must start with a letter. Parameter p shows that one parameter
  // can collect both default findings. In the last case maxCpu and max_cpu both map to field
  // max_cpu, and the finding lands on max_cpu only.
  expect_cases("Template", {
      {"templates/a.toml", kTelegraf + kCpu, ""},
      {"templates/a.toml", kTelegraf,
       "template.no_instances|spec.instances|a template needs at least one instance"},
      {"templates/a.toml",
       kTelegraf + "[spec.params]\n" + longest + " = { type = \"string\" }\nx_1 = { type = "
                   "\"list\", default = [{ a = 1 }] }\n" + kCpu,
       ""},
      {"templates/a.toml",
       kTelegraf + "[spec.params]\n" + longest + "c = { type = \"string\" }\n" + kCpu,
       name_fault(longest + "c")},
      {"templates/a.toml", kTelegraf + "[spec.params]\n_a = { type = \"string\" }\n" + kCpu,
       name_fault("_a")},
      {"templates/a.toml", kTelegraf + "[spec.params]\n1a = { type = \"string\" }\n" + kCpu,
       name_fault("1a")},
      {"templates/a.toml",
       kTelegraf + "[spec.params]\np = { type = \"integer\", required = true, default = \"x\" }\n"
                   "q = { type = \"integer\", values = [\"1\"] }\n" + kCpu,
       "template.param_default|spec.params.p|default of p: expected a integer\n"
       "template.param_default|spec.params.p|parameter p is required and has a default\n"
       "template.param_values|spec.params.q|values are for string parameters (q)"},
      // "applied" is the marker field every template has.
      {"templates/a.toml",
       kVector + "[spec.params]\napplied = { type = \"string\", alert = true }\n" +
           instance("sources.in.x"),
       "template.alert_param|spec.params.applied|alert parameter applied must be an integer or "
       "number\n"
       "template.alert_param|spec.params.applied|alert parameter applied repeats or reserves a "
       "marker field\n"
       "template.alerts_telegraf|spec.params.applied|alert parameters are for telegraf templates"},
      {"templates/a.toml",
       kTelegraf + "[spec.params]\nmaxCpu = { type = \"number\", alert = true }\n"
                   "max_cpu = { type = \"integer\", alert = true }\n" + kCpu,
       "template.alert_param|spec.params.max_cpu|alert parameter max_cpu repeats or reserves a "
       "marker field"},
  });
}

// The reserved-name rule takes marker and marker-x but not markers. In the last case no
// template.for_each finding arises, although the bogus pair (nope, __) differs from (l, svc). Its
// unknown parameter and its option placeholder are not reported either.
TEST(TemplateRules, InstanceKeys) {
  expect_cases("Template", {
      {"templates/a.toml", kTelegraf + instance("settings.agent"),
       "template.settings|spec.instances.\"settings.agent\"|templates hold no settings instances"},
      {"templates/a.toml", kVector + instance("sources.in") + instance("sources.in.x"),
       "template.vector_name|spec.instances.\"sources.in\"|sources.in: vector template instances "
       "are named (<section>.<type>.<name>), the name joins the component id"},
      {"templates/a.toml",
       kTelegraf + instance("inputs.cpu.marker") + instance("inputs.cpu.marker-x") +
           instance("inputs.cpu.markers"),
       "template.reserved_name|spec.instances.\"inputs.cpu.marker-x\"|inputs.cpu.marker-x: "
       "instance names marker and marker-\u2026 are reserved\n"
       "template.reserved_name|spec.instances.\"inputs.cpu.marker\"|inputs.cpu.marker: instance "
       "names marker and marker-\u2026 are reserved"},
      // A key that is no key gets that finding alone, and its forEach
      // pair is not recorded.
      {"templates/a.toml",
       kTelegraf + "[spec.params]\nl = { type = \"list\" }\n" +
           instance("bogus.x", "forEach = { param = \"nope\", tag = \"__\" }\n"
                               "options = { a = { param = \"nope\" } }\n") +
           instance("inputs.cpu", "forEach = { param = \"l\", tag = \"svc\" }\n"),
       "spec.instance_key|spec.instances.\"bogus.x\"|instance key \"bogus.x\": section must be "
       "one of inputs, outputs, processors, aggregators, secretstores, settings"},
  });
}

TEST(TemplateRules, ForEachAndUseTag) {
  const std::string params = "[spec.params]\nl = { type = \"list\" }\ns = { type = \"string\" }\n";
  // Leaves the tag out of the forEach table when it is empty, giving an untagged forEach.
  const auto each = [](std::string_view key, std::string_view param, std::string_view tag) {
    return instance(key, "forEach = { param = \"" + std::string(param) + "\"" +
                             (tag.empty() ? "" : ", tag = \"" + std::string(tag) + "\"") +
                             " }\n");
  };
  // Reported once at spec.instances, not at an instance, however many pairs differ.
  const std::string two_pairs =
      "template.for_each|spec.instances|every tagged forEach of a template names the same "
      "parameter and tag";
  // The untagged forEach of inputs.c does not count against the shared pair (l, svc). With tags
  // use and host, both the differing pairs and each tag are reported, use being the template's own
  // useTag. The vector case reports the forEach tag and the useTag as telegraf-only, and it also
  // refuses template as a useTag.
  expect_cases("Template", {
      {"templates/a.toml",
       kTelegraf + "useTag = \"use\"\n" + params + each("inputs.a", "l", "svc") +
           each("inputs.b", "l", "svc") + each("inputs.c", "l", ""),
       ""},
      {"templates/a.toml",
       kTelegraf + params + each("inputs.a", "s", "") + each("inputs.b", "gone", ""),
       "template.for_each|spec.instances.\"inputs.a\"|inputs.a: forEach parameter s is not a "
       "list\n"
       "template.unknown_param|spec.instances.\"inputs.b\"|inputs.b: forEach names no parameter "
       "\"gone\""},
      // Pairs of faulty forEach entries count as well; three pairs, one finding.
      {"templates/a.toml",
       kTelegraf + params + each("inputs.a", "l", "svc") + each("inputs.b", "l", "port") +
           each("inputs.c", "gone", "svc"),
       two_pairs + "\n" +
           "template.unknown_param|spec.instances.\"inputs.c\"|inputs.c: forEach names no "
           "parameter \"gone\""},
      {"templates/a.toml",
       kTelegraf + "useTag = \"use\"\n" + params + each("inputs.a", "l", "use") +
           each("inputs.b", "l", "host"),
       two_pairs + "\n" +
           "template.tag|spec.instances.\"inputs.a\"|inputs.a: invalid or reserved forEach tag "
           "\"use\"\n"
           "template.tag|spec.instances.\"inputs.b\"|inputs.b: invalid or reserved forEach tag "
           "\"host\""},
      {"templates/a.toml",
       kVector + "useTag = \"template\"\n" + params + each("sources.a.b", "l", "svc"),
       "template.tags_telegraf|spec.instances.\"sources.a.b\"|forEach tags are for telegraf "
       "templates\n"
       "template.tag|spec.useTag|invalid or reserved useTag \"template\"\n"
       "template.tags_telegraf|spec.useTag|useTag is for telegraf templates"},
  });
}

TEST(TemplateRules, PlaceholderReferences) {
  const std::string params = "[spec.params]\np = { type = \"string\" }\nl = { type = \"list\" }\n";
  const std::string at = "template.reference|spec.instances.\"inputs.cpu\"|inputs.cpu: ";
  const std::string vat = "template.reference|spec.instances.\"sources.a.b\"|sources.a.b: ";
  // In the first case c, d and e are no placeholders (two keys, each = false, an extra key), so
  // gone is never looked up. In the vector case sources.a.b passes as a component. sources.e.f
  // fails because it has forEach, and sources.x.y fails because no such instance exists; both get
  // one message. { each = true } passes there because sources.e.f has forEach.
  expect_cases("Template", {
      {"templates/a.toml",
       kTelegraf + params + kCpu +
           "options = { a = { param = \"p\", format = \"x{}\" }, b = { tagKeys = [\"a\", 1] }, "
           "c = { param = \"gone\", each = true }, d = { each = false }, "
           "e = { component = \"x\", other = 1 } }\n",
       ""},
      // Found at any depth; a placeholder is never looked into.
      {"templates/a.toml",
       kTelegraf + params + kCpu +
           "options = { a = { param = \"gone\" }, b = [[{ x = { each = true } }]], "
           "c = { component = \"sources.a.b\" }, d = { tagKeys = [{ param = \"gone2\" }] } }\n",
       at + "component references are for vector and logstash templates\n" + at +
           "no parameter \"gone\"\n" + at + "{ each = true } needs forEach"},
      {"templates/a.toml",
       kVector + params + instance("sources.a.b", "options = { tagKeys = [] }\n") +
           instance("sources.e.f", "forEach = { param = \"l\" }\n"
                                   "options = { a = { component = \"sources.a.b\" }, "
                                   "b = { component = \"sources.e.f\" }, "
                                   "c = { component = \"sources.x.y\" }, d = { each = true } }\n"),
       vat + "tagKeys is for telegraf templates\n" +
           "template.reference|spec.instances.\"sources.e.f\"|sources.e.f: component "
           "\"sources.e.f\" is no instance of the template without forEach\n"
           "template.reference|spec.instances.\"sources.e.f\"|sources.e.f: component "
           "\"sources.x.y\" is no instance of the template without forEach"},
  });
}

// A value is a placeholder only in exactly one form. A format that is not a string is dropped, yet
// the value still yields ParamRef. each must be true, and component takes no format. tagKeys keeps
// only strings, so numbers and nested lists are dropped alike.
TEST(TemplatePlaceholder, Forms) {
  struct Case {
    std::string json;
    std::optional<TemplatePlaceholder> expected;
  };
  const Case cases[] = {
      {R"("param")", std::nullopt},
      {R"([{"param":"p"}])", std::nullopt},
      {R"({"param":"p"})", ParamRef{"p", std::nullopt}},
      {R"({"param":"p","format":"<{}>"})", ParamRef{"p", "<{}>"}},
      {R"({"param":"p","format":5})", ParamRef{"p", std::nullopt}},
      {R"({"param":5})", std::nullopt},
      {R"({"param":"p","x":1})", std::nullopt},
      {R"({"param":"p","each":true})", std::nullopt},
      {R"({"each":true})", EachRef{std::nullopt}},
      {R"({"each":true,"format":"{}s"})", EachRef{"{}s"}},
      {R"({"each":false})", std::nullopt},
      {R"({"each":1})", std::nullopt},
      {R"({"component":"a.b.c"})", ComponentRef{"a.b.c"}},
      {R"({"component":"a.b.c","format":"x"})", std::nullopt},
      {R"({"component":1})", std::nullopt},
      {R"({"tagKeys":["a",1,"b",["c"]]})", TagKeys{{"a", "b"}}},
      {R"({"tagKeys":"a"})", std::nullopt},
      {R"({"tagKeys":[],"format":"x"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  // The JSON text is printed with a failing case so it can be told apart.
  for (const Case& c : cases)
    EXPECT_EQ(parse_template_placeholder(Json::parse(c.json)), c.expected) << c.json;
}

// Each ASCII capital becomes an underscore and its lower case, but a capital at the start gets no
// underscore, so CPU gives c_p_u. In a_B the existing underscore stays beside the new one.
// Non-ASCII capitals such as É pass unchanged.
TEST(TemplateText, MarkerFieldNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"maxCpu", "max_cpu"}, {"CPU", "c_p_u"}, {"Max", "max"}, {"a_B", "a__b"},
      {"applied", "applied"}, {"\u00c9t\u00c9", "\u00c9t\u00c9"}, {"", ""}};
  for (const auto& [name, field] : cases) EXPECT_EQ(marker_field_name(name), field) << name;
}

// A name stops at the first other character, so a_1 ends at the -. A bare $param. yields an empty
// name, and so does é, which is not ASCII. $params.x contains no $param. and yields nothing.
TEST(TemplateText, ParamRefsAndPromqlStrings) {
  const std::pair<std::string, std::vector<std::string>> refs[] = {
      {"", {}},
      {"a > $param.maxCpu and b < $param.maxCpu", {"maxCpu", "maxCpu"}},
      {"$param.a_1-$param.", {"a_1", ""}},
      {"$param.$param.x", {"", "x"}},
      {"$param.\u00e9", {""}},
      {"$params.x", {}},
  };
  for (const auto& [text, names] : refs) EXPECT_EQ(collect_param_refs(text), names) << text;

  // A line feed stays raw inside the literal, as the last case shows.
  const std::pair<std::string, std::string> quotes[] = {
      {"t", "\"t\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      // The backslash is doubled before the quote gets its own.
      {"\\\"", "\"\\\\\\\"\""},
      {"a\nb", "\"a\nb\""},
  };
  for (const auto& [text, literal] : quotes) EXPECT_EQ(quote_promql_string(text), literal);
}

// The only parameter, maxCpu, is an alert parameter. There are no instances, so in the worked
// example the grouping labels are just host and the useTag.
Template alert_template(std::optional<std::string> use_tag) {
  Template tmpl;
  tmpl.use_tag = std::move(use_tag);
  tmpl.params["maxCpu"].alert = true;
  return tmpl;
}

// The selector carries the template name t and version v. $param.maxCpu becomes the windowed max
// of series quillmesh_use_max_cpu, joined on (host, use), where use is the useTag. The expression
// is wrapped in parentheses and multiplied on the same labels by the applied marker series.
TEST(AlertRuleExpr, WorkedExample) {
  const std::string selector = "{template=\"t\",template_version=\"v\"}";
  const std::string applied =
      "max by (host, use) (max_over_time(quillmesh_use_applied" + selector + "[5m]))";
  Template tmpl = alert_template("use");
  Alert alert;
  alert.expr = "cpu_usage > $param.maxCpu";
  alert.window = "5m";
  EXPECT_EQ(build_alert_rule_expr("t", "v", tmpl, alert),
            "(cpu_usage > on (host, use) group_left () max by (host, use) "
            "(max_over_time(quillmesh_use_max_cpu" + selector + "[5m])))\n"
            "* on (host, use) group_left ()\n" + applied);

  // With only absent set, the applied series comes first and the absent expression follows unless,
  // taken over the 5m window. $window inside absent is left as written.
  alert.expr.reset();
  alert.absent = "up{job=\"$window\"}";
  EXPECT_EQ(build_alert_rule_expr("t", "v", tmpl, alert),
            applied + "\nunless on (host, use) max_over_time(up{job=\"$window\"}[5m])");
}

// The grouping labels become host and port, since only inputs.b has a tagged forEach. The untagged
// forEach and the plain instance add nothing.
TEST(AlertRuleExpr, WindowsRepeatsTrimmingAndGrouping) {
  Template tmpl = alert_template(std::nullopt);
  TemplateInstance tagged;
  tagged.for_each = ForEach{"l", "port"};
  TemplateInstance untagged;
  untagged.for_each = ForEach{"l", std::nullopt};
  tmpl.instances = {{"inputs.a", untagged}, {"inputs.b", tagged}, {"inputs.c", TemplateInstance{}}};
  Alert alert;
  alert.window = "1h";
  // Leading spaces, the ideographic one included, and the trailing line feed are trimmed, and
  // $window becomes 1h. $param.a is replaced at each use, and $param.ab becomes field ab rather
  // than a followed by b. Neither a nor ab is a parameter of this template, yet both are replaced.
  alert.expr = "\u3000 rate(x[$window]) > $param.a + $param.a - $param.ab\n";
  // The name n" and the version \v appear inside the selector as escaped PromQL literals.
  const std::string sel = "{template=\"n\\\"\",template_version=\"\\\\v\"}";
  const auto term = [&](std::string_view field) {
    return "on (host, port) group_left () max by (host, port) (max_over_time(quillmesh_use_" +
           std::string(field) + sel + "[1h]))";
  };
  EXPECT_EQ(build_alert_rule_expr("n\"", "\\v", tmpl, alert),
            "(rate(x[1h]) > " + term("a") + " + " + term("a") + " - " + term("ab") +
                ")\n* on (host, port) group_left ()\n"
                "max by (host, port) (max_over_time(quillmesh_use_applied" + sel + "[1h]))");

  // No expr at all still gives the three lines around an empty expression.
  alert.expr.reset();
  // The first 38 characters cover the empty parentheses and the join line, so the applied series
  // is checked only up to its first word.
  EXPECT_EQ(build_alert_rule_expr("t", "v", tmpl, alert).substr(0, 38),
            "()\n* on (host, port) group_left ()\nmax");
}

}  // namespace
}  // namespace qm::spec
