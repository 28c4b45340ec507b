// The rules of templates and of the layers that use them: use names and
// their tags, parameters, instances and the placeholders in their options,
// and alerts, which are assembled into PromQL rule expressions only so that
// the PromQL parser can judge them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "spec/records/bodies.h"
#include "spec/spec_file.h"

namespace qm::spec {

// A layer's useDefaults and each of its uses.
void validate_template_uses(std::string_view file, const Layer& layer, Diagnostics& out);

// Parameters, instances, forEach, useTag, then the alerts.
void validate_template(std::string_view file, const Template& tmpl, Diagnostics& out);

// The placeholder forms an instance option may take. Formats are carried,
// not judged.
struct ParamRef {
  std::string name;
  std::optional<std::string> format;
  bool operator==(const ParamRef&) const = default;
};
struct EachRef {
  std::optional<std::string> format;
  bool operator==(const EachRef&) const = default;
};
struct ComponentRef {
  std::string key;
  bool operator==(const ComponentRef&) const = default;
};
struct TagKeys {
  std::vector<std::string> keys;  // the string items; others are dropped
  bool operator==(const TagKeys&) const = default;
};
using TemplatePlaceholder = std::variant<ParamRef, EachRef, ComponentRef, TagKeys>;

// None unless `value` is a table of one of the forms exactly.
std::optional<TemplatePlaceholder> parse_template_placeholder(const Json& value);

struct PlaceholderContext {
  const Template& tmpl;
  std::string_view key;  // the instance's
  const TemplateInstance& instance;
  bool telegraf = false;
  std::vector<std::string>& messages;
};

// Walks an option value and appends a message for each placeholder that
// names something that is not there. A recognised placeholder is never
// looked into; lists and tables are walked to any depth (the loader caps it).
void check_placeholder_references(const Json& value, PlaceholderContext& context);

// An alert parameter's field in the marker series: maxCpu gives max_cpu.
std::string marker_field_name(std::string_view name);

// The names after each "$param." of the text, left to right, repeats kept;
// a name is the longest run of ASCII letters, digits and "_" (maybe empty).
std::vector<std::string> collect_param_refs(std::string_view text);

// A PromQL string literal: backslashes doubled, then quotes escaped. Line
// feeds stay as they are.
std::string quote_promql_string(std::string_view text);

// The rule expression an alert becomes for template `name` at `version`:
// its own expression (or the absence of `absent`) joined to the marker
// series of the template's uses. Never fails; bad input shows as bad PromQL.
std::string build_alert_rule_expr(std::string_view name, std::string_view version,
                                  const Template& tmpl, const Alert& alert);

// The alert rules, the last step of validate_template.
void check_template_alerts(std::string_view file, const Template& tmpl, Diagnostics& out);

}  // namespace qm::spec
