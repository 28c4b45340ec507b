// The alerts of a telegraf template. Each alert becomes a PromQL rule
// expression joined to the marker series of the template's uses; the text
// is built here only to be parsed, never evaluated or sent.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "core/duration.h"
#include "promql/promql.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/template_checks.h"
#include "spec/checks/use_tags.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// Marker series names are this prefix, an underscore and a field, such as quillmesh_use_applied.
constexpr std::string_view kMarkerSeries = "quillmesh_use";
constexpr std::string_view kParamPrefix = "$param.";

// ASCII letters, digits and underscore only; bytes of any other script fail.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// 1 to 128 characters with an ASCII capital first, so "A" followed by 127 more name characters is
// the longest name accepted.
bool is_alert_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() < 'A' || name.front() > 'Z') return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

// host, the use tag, then the tag of the first instance with a tagged
// forEach: the labels every series of the rule is grouped by.
std::string grouping_text(const Template& tmpl) {
  // Only the first instance, in the map's order, that has a tagged forEach adds its tag. Example:
  // useTag "use" and such an instance tagged "cpu" give "host, use, cpu".
  std::string text = "host";
  if (tmpl.use_tag) text += ", " + *tmpl.use_tag;
  for (const auto& [key, instance] : tmpl.instances) {
    if (instance.for_each && instance.for_each->tag) {
      text += ", " + *instance.for_each->tag;
      break;
    }
  }
  return text;
}

// The highest value of one marker series per group over the window.
std::string marker_term(std::string_view group, std::string_view field,
                        std::string_view selector, std::string_view window) {
  // With group "host, use", field "applied" and window "5m" this yields max by (host, use)
  // (max_over_time(quillmesh_use_applied{...}[5m])), with the selector text right after the series
  // name.
  return fmt::format("max by ({}) (max_over_time({}_{}{}[{}]))", group, kMarkerSeries, field,
                     selector, window);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text,
  // as doubling backslashes does, is not rescanned and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// Gives one entry per occurrence, in order of appearance and with repeats. Each name is the run of
// name characters after the prefix and may be empty, so "$param. 1" yields "".
std::vector<std::string> collect_param_refs(std::string_view text) {
  std::vector<std::string> names;
  for (size_t at = text.find(kParamPrefix); at != std::string_view::npos;
       at = text.find(kParamPrefix, at + kParamPrefix.size())) {
    size_t end = at + kParamPrefix.size();
    while (end < text.size() && is_name_char(text[end])) ++end;
    names.emplace_back(text.substr(at + kParamPrefix.size(), end - at - kParamPrefix.size()));
  }
  return names;
}

std::string quote_promql_string(std::string_view text) {
  std::string escaped(text);
  // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes stay
  // single: a"b becomes "a\"b".
  replace_all(escaped, "\\", "\\\\");
  replace_all(escaped, "\"", "\\\"");
  return "\"" + escaped + "\"";
}

// name and version only fill the marker selector; both rule shapes are tied to the applied marker
// of the template's uses.
std::string build_alert_rule_expr(std::string_view name, std::string_view version,
                                  const Template& tmpl, const Alert& alert) {
  const std::string group = grouping_text(tmpl);
  // Doubled braces are literal braces in fmt, giving for example
  // {template="t",template_version="v"}.
  const std::string selector = fmt::format("{{template={},template_version={}}}",
                                           quote_promql_string(name),
                                           quote_promql_string(version));
  const std::string applied = marker_term(group, "applied", selector, alert.window);
  // An absent alert keeps the applied groups for which the absent expression has no sample within
  // the window, by PromQL's unless on the grouping labels.
  if (alert.absent)
    return fmt::format("{}\nunless on ({}) max_over_time({}[{}])", applied, group, *alert.absent,
                       alert.window);

  std::string expr = alert.expr.value_or("");
  // Every $window in the expression takes the alert's window text, so rate(x[$window]) becomes
  // rate(x[5m]).
  replace_all(expr, "$window", alert.window);
  // Each collected occurrence replaces the first remaining reference with that parameter's marker
  // term, joined on the group, so each repeated reference is replaced in turn.
  for (const std::string& param : collect_param_refs(expr)) {
    const std::string reference = std::string(kParamPrefix) + param;
    const size_t at = expr.find(reference);
    if (at == std::string::npos) continue;
    const std::string term = marker_term(group, marker_field_name(param), selector, alert.window);
    expr.replace(at, reference.size(), fmt::format("on ({}) group_left () {}", group, term));
  }
  // The trimmed expression is joined to the applied marker per group, so the rule yields results
  // only for groups where the template is applied.
  return fmt::format("({})\n* on ({}) group_left ()\n{}", trim_white_space(expr), group,
                     applied);
}

// A wrong agent kind or a missing useTag yields one diagnostic and ends the checks for every
// alert.
void check_template_alerts(std::string_view file, const Template& tmpl, Diagnostics& out) {
  if (tmpl.agent_kind != AgentKind::Telegraf) {
    report(out, file, "template.alerts_telegraf", "alerts are for telegraf templates",
           "spec.alerts");
    return;
  }
  if (!tmpl.use_tag) {
    report(out, file, "template.use_tag",
           "a template with alerts sets useTag: its alerts tell the uses apart by it",
           "spec.useTag");
    return;
  }
  for (const auto& [name, alert] : tmpl.alerts) {
    const std::string path = "spec.alerts." + name;
    if (!is_alert_name(name))
      report(out, file, "template.alert_name",
             fmt::format("alert name {} must match [A-Z][A-Za-z0-9_]*", quoted(name)), path);
    // Exactly one of expr and absent must be set; neither or both skips this alert's remaining
    // checks, though its name check has already run.
    if (alert.expr.has_value() == alert.absent.has_value()) {
      report(out, file, "template.alert", fmt::format("alert {} has either expr or absent", name),
             path);
      continue;
    }
    // Pairs each duration with its field name, so a failure points at spec.alerts.<name>.window or
    // .for.
    const std::pair<std::string_view, const std::string&> durations[] = {
        {"window", alert.window}, {"for", alert.for_}};
    for (const auto& [field, text] : durations)
      if (!parse_duration(text))
        report(out, file, "spec.invalid_duration",
               fmt::format("alert {}: invalid {} {}", name, field, quoted(text)),
               path + "." + std::string(field));
    for (const auto& [label, value] : alert.labels)
      if (!is_tag_name(label))
        report(out, file, "template.alert_label",
               fmt::format("alert {}: invalid label {}", name, quoted(label)), path);
    if (alert.expr) {
      // Only expr is scanned, and each reference must name a declared parameter with alert set. A
      // reference in absent is left to the PromQL parse below.
      for (const std::string& param : collect_param_refs(*alert.expr)) {
        auto found = tmpl.params.find(param);
        if (found == tmpl.params.end() || !found->second.alert)
          report(out, file, "template.alert_param",
                 fmt::format("alert {}: {}{} is no alert parameter", name, kParamPrefix, param),
                 path);
      }
    }
    // The name t and version v only fill the selector. Positions in a parse fault count within the
    // built rule text, not within the author's expression.
    if (auto fault = check_promql(build_alert_rule_expr("t", "v", tmpl, alert)))
      report(out, file, "template.promql", fmt::format("alert {}: {}", name, *fault), path);
  }
}

}  // namespace qm::spec
