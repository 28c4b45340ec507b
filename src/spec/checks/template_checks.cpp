// The rules of a template's parameters, instances and the placeholders in
// their options. Placeholders are recognised and what they name is looked
// up; they are never expanded here.
#include "spec/checks/template_checks.h"

#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/shared_checks.h"
#include "spec/checks/use_tags.h"

namespace qm::spec {
namespace {

// ASCII-only tests, independent of locale.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 63 bytes with a letter first. Unlike column names, uppercase is allowed.
bool is_param_name(std::string_view name) {
  if (name.empty() || name.size() > 63 || !is_ascii_letter(name.front())) return false;
  for (char c : name)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  return true;
}

bool is_valid_template_tag(std::string_view name) {
  return is_tag_name(name) && !is_reserved_tag(name);
}

// Only these kinds need three-part instance names and may use component references.
bool is_component_kind(AgentKind kind) {
  return kind == AgentKind::Vector || kind == AgentKind::Logstash;
}

// Whether every key of the table is `a` or `b`.
bool has_only_keys(const Json::object_t& table, std::string_view a, std::string_view b) {
  for (const auto& [key, value] : table)
    if (key != a && key != b) return false;
  return true;
}

// Counts dot-separated parts: "a.b.c" gives 3 and a key without dots gives 1.
size_t count_dot_parts(std::string_view key) {
  size_t parts = 1;
  for (char c : key) parts += c == '.';
  return parts;
}

// Only called when the key has exactly three parts, so both dots exist: "inputs.cpu.main" gives
// "main".
std::string_view third_dot_part(std::string_view key) {
  const size_t second = key.find('.', key.find('.') + 1);
  return key.substr(second + 1);
}

// Runs all rules of one template in a single pass and reports through report. Across parameters
// and instances it accumulates the alert marker fields and the tagged forEach pairs.
class TemplateRules {
 public:
  TemplateRules(std::string_view file, const Template& tmpl, Diagnostics& out)
      : file_(file), tmpl_(tmpl), out_(out), telegraf_(tmpl.agent_kind == AgentKind::Telegraf) {}

  // Parameters run first so marker_fields_ is filled before the instances. The forEach pair count
  // can only be judged after every instance.
  void run() {
    for (const auto& [name, param] : tmpl_.params) check_param(name, param);
    if (tmpl_.instances.empty())
      add("template.no_instances", "a template needs at least one instance", "spec.instances");
    for (const auto& [key, instance] : tmpl_.instances) check_instance(key, instance);
    // The set merges repeats, so this is reported once, and only when the (parameter, tag) pairs
    // actually differ.
    if (for_each_pairs_.size() > 1)
      add("template.for_each",
          "every tagged forEach of a template names the same parameter and tag",
          "spec.instances");
    if (tmpl_.use_tag) {
      if (!telegraf_)
        add("template.tags_telegraf", "useTag is for telegraf templates", "spec.useTag");
      if (!is_valid_template_tag(*tmpl_.use_tag))
        add("template.tag", fmt::format("invalid or reserved useTag {}", quoted(*tmpl_.use_tag)),
            "spec.useTag");
    }
    if (!tmpl_.alerts.empty()) check_template_alerts(file_, tmpl_, out_);
  }

 private:
  void add(std::string_view code, std::string message, std::string_view path) {
    report(out_, file_, code, std::move(message), path);
  }

  void check_param(const std::string& name, const Param& param) {
    const std::string path = "spec.params." + name;
    if (!is_param_name(name))
      add("template.param_name",
          fmt::format("parameter name {} must match [A-Za-z][A-Za-z0-9_]*", quoted(name)), path);
    if (param.default_) {
      if (auto fault = check_param_value(param, *param.default_))
        add("template.param_default", fmt::format("default of {}: {}", name, *fault), path);
      if (param.required)
        add("template.param_default",
            fmt::format("parameter {} is required and has a default", name), path);
    }
    if (!param.values.empty() && param.type != ParamType::String)
      add("template.param_values", fmt::format("values are for string parameters ({})", name),
          path);
    // Everything below applies only to alert parameters.
    if (!param.alert) return;
    if (param.type != ParamType::Integer && param.type != ParamType::Number)
      add("template.alert_param",
          fmt::format("alert parameter {} must be an integer or number", name), path);
    if (!telegraf_)
      add("template.alerts_telegraf", "alert parameters are for telegraf templates", path);
    // The insert fails when another alert parameter already maps to the same field, or when the
    // name maps to the preset "applied". For example, maxLoad and max_load both give "max_load".
    if (!marker_fields_.insert(marker_field_name(name)).second)
      add("template.alert_param",
          fmt::format("alert parameter {} repeats or reserves a marker field", name), path);
  }

  void check_instance(const std::string& key, const TemplateInstance& instance) {
    // A key may hold dots, so the whole key is one quoted element.
    const std::string path = "spec.instances." + quoted(key);
    // An invalid key stops the instance's other checks, which depend on its dot parts.
    if (auto fault = validate_instance_key(tmpl_.agent_kind, key)) {
      add("spec.instance_key", std::move(*fault), path);
      return;
    }
    // A key without a dot compares whole, since find returns npos and substr takes everything.
    if (std::string_view(key).substr(0, key.find('.')) == "settings")
      add("template.settings", "templates hold no settings instances", path);
    const size_t parts = count_dot_parts(key);
    if (is_component_kind(tmpl_.agent_kind) && parts != 3)
      add("template.vector_name",
          fmt::format("{}: {} template instances are named (<section>.<type>.<name>), the name "
                      "joins the component id",
                      key, agent_kind_display(tmpl_.agent_kind)),
          path);
    // For every agent kind, a three-part name's last part may not be marker or start with marker-.
    if (parts == 3) {
      const std::string_view name = third_dot_part(key);
      if (name == "marker" || name.starts_with("marker-"))
        add("template.reserved_name",
            fmt::format("{}: instance names marker and marker-\u2026 are reserved", key), path);
    }
    if (instance.for_each) check_for_each(key, *instance.for_each, path);

    // Placeholder problems are collected first, then reported under this instance's path.
    std::vector<std::string> messages;
    PlaceholderContext context{tmpl_, key, instance, telegraf_, messages};
    check_placeholder_references(instance.instance.options, context);
    for (std::string& message : messages) add("template.reference", std::move(message), path);
  }

  void check_for_each(const std::string& key, const ForEach& for_each, const std::string& path) {
    auto param = tmpl_.params.find(for_each.param);
    if (param == tmpl_.params.end())
      add("template.unknown_param",
          fmt::format("{}: forEach names no parameter {}", key, quoted(for_each.param)), path);
    else if (param->second.type != ParamType::List)
      add("template.for_each",
          fmt::format("{}: forEach parameter {} is not a list", key, for_each.param), path);
    // An untagged forEach never enters the pair set.
    if (!for_each.tag) return;
    const std::string& tag = *for_each.tag;
    if (!telegraf_) add("template.tags_telegraf", "forEach tags are for telegraf templates", path);
    // Comparing with the optional useTag is only true when useTag is set and equal.
    if (!is_valid_template_tag(tag) || tag == tmpl_.use_tag)
      add("template.tag", fmt::format("{}: invalid or reserved forEach tag {}", key, quoted(tag)),
          path);
    // Recorded even when the tag was just reported.
    for_each_pairs_.emplace(for_each.param, tag);
  }

  std::string_view file_;
  const Template& tmpl_;
  Diagnostics& out_;
  const bool telegraf_;
  // Preset so no alert parameter's marker field can be "applied".
  std::set<std::string> marker_fields_{"applied"};
  std::set<std::pair<std::string, std::string>> for_each_pairs_;
};

// Gives nullopt when the key is missing or its value is not a string.
std::optional<std::string> string_entry(const Json::object_t& table, const std::string& key) {
  auto found = table.find(key);
  if (found == table.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

void check_placeholder(const TemplatePlaceholder& placeholder, PlaceholderContext& context) {
  const Template& tmpl = context.tmpl;
  const std::string_view key = context.key;
  std::vector<std::string>& messages = context.messages;
  if (const auto* ref = std::get_if<ParamRef>(&placeholder)) {
    if (!tmpl.params.contains(ref->name))
      messages.push_back(fmt::format("{}: no parameter {}", key, quoted(ref->name)));
  } else if (std::holds_alternative<EachRef>(placeholder)) {
    if (!context.instance.for_each)
      messages.push_back(fmt::format("{}: {{ each = true }} needs forEach", key));
  } else if (const auto* component = std::get_if<ComponentRef>(&placeholder)) {
    if (!is_component_kind(tmpl.agent_kind)) {
      messages.push_back(
          fmt::format("{}: component references are for vector and logstash templates", key));
      return;
    }
    auto named = tmpl.instances.find(component->key);
    // The component must name an instance of this template that has no forEach.
    if (named == tmpl.instances.end() || named->second.for_each)
      messages.push_back(fmt::format("{}: component {} is no instance of the template without "
                                     "forEach",
                                     key, quoted(component->key)));
  } else if (!context.telegraf) {
    messages.push_back(fmt::format("{}: tagKeys is for telegraf templates", key));
  }
}

}  // namespace

void validate_template(std::string_view file, const Template& tmpl, Diagnostics& out) {
  TemplateRules(file, tmpl, out).run();
}

// Forms are tried in this order: param with an optional format, each = true with an optional
// format, then a single-key component or tagKeys. Any other table is not a placeholder.
std::optional<TemplatePlaceholder> parse_template_placeholder(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& table = value.get_ref<const Json::object_t&>();
  std::optional<std::string> format = string_entry(table, "format");
  if (auto name = string_entry(table, "param"); name && has_only_keys(table, "param", "format"))
    return ParamRef{std::move(*name), std::move(format)};
  auto each = table.find("each");
  if (each != table.end() && each->second.is_boolean() && each->second.get<bool>() &&
      has_only_keys(table, "each", "format"))
    return EachRef{std::move(format)};
  // component and tagKeys must be the table's only key.
  if (table.size() != 1) return std::nullopt;
  if (auto key = string_entry(table, "component")) return ComponentRef{std::move(*key)};
  auto list = table.find("tagKeys");
  if (list == table.end() || !list->second.is_array()) return std::nullopt;
  TagKeys keys;
  // Items that are not strings are skipped.
  for (const Json& item : list->second)
    if (item.is_string()) keys.keys.push_back(item.get<std::string>());
  return keys;
}

// A recognised placeholder is checked and not descended into. Otherwise arrays and objects are
// walked and scalars ignored.
void check_placeholder_references(const Json& value, PlaceholderContext& context) {
  if (auto placeholder = parse_template_placeholder(value)) {
    check_placeholder(*placeholder, context);
    return;
  }
  if (value.is_array() || value.is_object())
    for (const Json& item : value) check_placeholder_references(item, context);
}

// Each capital letter becomes lowercase with an underscore before it, except at the start:
// "maxLoad" gives "max_load", "Load" gives "load" and "CPUMax" gives "c_p_u_max".
std::string marker_field_name(std::string_view name) {
  std::string field;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) field += '_';
      field += static_cast<char>(c - 'A' + 'a');
    } else {
      field += c;
    }
  }
  return field;
}

}  // namespace qm::spec
