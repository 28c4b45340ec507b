// The rules of a layer's template uses. The layer is judged by itself: the
// template a use names lives in another document, so `with` is not compared
// with its parameters here; the server does that.
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "core/selector.h"
#include "core/types.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/template_checks.h"
#include "spec/checks/use_tags.h"
#include "spec/target_format.h"

namespace qm::spec {
namespace {

// Allowed anywhere in a use name; the first and last characters must also pass is_lower_alnum.
bool is_use_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A use name is 1 to 63 characters and must start and end with a lowercase letter or digit. So a-b
// and 0 pass, while a-, _a and A fail.
bool is_use_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  for (char c : name)
    if (!is_use_name_char(c)) return false;
  return true;
}

// Two independent checks. A table holding only a string label has that key judged, and a value
// that parses as a target reference is judged as one.
void check_with_value(std::string_view file, std::string_view path, const std::string& param,
                      const Json& value, Diagnostics& out) {
  const auto bad_label = [&](std::string_view key) {
    if (check_label_key(key).ok()) return;
    report(out, file, "spec.invalid_label",
           fmt::format("with.{}: invalid label key {}", param, quoted(key)), path);
  };
  if (value.is_object() && value.size() == 1) {
    auto label = value.find("label");
    if (label != value.end() && label->is_string()) bad_label(label->get_ref<const std::string&>());
  }
  // No result means the value is no target reference. A failed parse gives a single targets.ref
  // finding, and its where labels are then not looked at.
  auto format = parse_target_format(value);
  if (!format) return;
  if (!format->ok()) {
    report(out, file, "targets.ref", fmt::format("with.{}: {}", param, format->error().message()),
           path);
    return;
  }
  // Only conditions that read a label are judged; literal values are not.
  for (const TargetCondition& condition : (*format)->where)
    if (condition.is_label) bad_label(condition.value);
}

}  // namespace

// The defaults are judged once under spec.useDefaults and again inside each merged use, so a
// faulty default is reported for every use that keeps it. Name findings do not stop the later
// steps.
void validate_template_uses(std::string_view file, const Layer& layer, Diagnostics& out) {
  const bool telegraf = layer.agent_kind == AgentKind::Telegraf;
  validate_use_tags({telegraf, file, "spec.useDefaults", layer.use_defaults.tags,
                     layer.use_defaults.alert_labels},
                    out);
  for (const auto& [name, use] : layer.uses) {
    const std::string path = "spec.uses." + name;
    if (!is_use_name(name))
      report(out, file, "template.use_name",
             fmt::format("use name {} must match [a-z0-9][a-z0-9_-]*, at most 63 characters",
                         quoted(name)),
             path);
    if (!is_valid_name(SpecKind::Template, use.template_))
      report(out, file, "spec.invalid_name",
             fmt::format("invalid template name {}", quoted(use.template_)), path);
    const TextTable tags = merge_use_tags_with_defaults(use, layer.use_defaults);
    const TextTable labels = merge_use_labels_with_defaults(use, layer.use_defaults);
    validate_use_tags({telegraf, file, path, tags, labels}, out);
    for (const auto& [param, value] : use.with) check_with_value(file, path, param, value, out);
  }
}

}  // namespace qm::spec
