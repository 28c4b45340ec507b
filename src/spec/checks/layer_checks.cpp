// The rules of layers and routes.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/shared_checks.h"
#include "spec/checks/template_checks.h"

namespace qm::spec {
namespace {

// Only lower-case letters, digits and underscore are allowed, so "outputs.File" and
// "Prometheus.remote_write" fail.
bool is_plugin_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_plugin_word(std::string_view text) {
  // An empty word fails, which is what refuses "outputs." and "prometheus..write".
  return !text.empty() && std::all_of(text.begin(), text.end(), is_plugin_char);
}

// Only `plugin` and `options`: anything else would be dropped on the way to
// the agent without a word.
bool has_only_plugin_keys(const Json& output) {
  if (!output.is_object()) return false;
  // Any key besides plugin and options fails the shape, while the contents of options are never
  // looked at.
  for (const auto& [key, value] : output.get_ref<const Json::object_t&>())
    if (key != "plugin" && key != "options") return false;
  return true;
}

// "<prefix>.<word>", one word only.
bool has_plugin_prefix(const std::optional<std::string>& plugin, std::string_view prefix) {
  if (!plugin || !plugin->starts_with(prefix)) return false;
  std::string_view rest = std::string_view(*plugin).substr(prefix.size());
  // The text after the prefix must be a dot followed by one word. Logstash's "output" prefix on
  // "outputs.elasticsearch" leaves "s.elasticsearch", which fails, and "outputs.a.b" fails because
  // "a.b" holds a dot.
  return rest.starts_with('.') && is_plugin_word(rest.substr(1));
}

// Two or more dot-separated words, as Alloy names its component types.
bool is_component_type(const std::optional<std::string>& plugin) {
  if (!plugin) return false;
  size_t parts = 0;
  std::string_view rest = *plugin;
  while (true) {
    // On the last segment find returns npos, and substr(0, npos) takes the rest. For example,
    // "prometheus.remote_write" gives two parts and passes, while "loki" gives one part and fails.
    const size_t dot = rest.find('.');
    if (!is_plugin_word(rest.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts >= 2;
}

// The message when the route's output does not suit its agent kind, or none.
std::optional<std::string> route_output_fault(const Route& route) {
  const Json& output = route.output;
  std::string_view prefix;
  // Telegraf, Vector and Logstash only set a prefix and fall through to the shared check after the
  // switch. Every other kind returns inside it.
  switch (route.agent_kind) {
    case AgentKind::Telegraf:
      prefix = "outputs";
      break;
    case AgentKind::Vector:
      prefix = "sinks";
      break;
    case AgentKind::Logstash:
      prefix = "output";
      break;
    case AgentKind::ElasticAgent:
    // Both kinds need only a string "type", other keys are allowed, and both share the
    // elastic-agent message.
    case AgentKind::QuillmeshAgent: {
      auto type = output.find("type");
      if (type != output.end() && type->is_string()) return std::nullopt;
      return "an elastic-agent route's output needs a type";
    }
    case AgentKind::Alloy:
      if (has_only_plugin_keys(output) && is_component_type(route_output_plugin(route)))
        return std::nullopt;
      return "an alloy route's output is { plugin = \"<component type>\", options = { \u2026 } }";
  }
  if (has_only_plugin_keys(output) && has_plugin_prefix(route_output_plugin(route), prefix))
    return std::nullopt;
  // Only the alloy message, built above, opens with "an".
  return "a " + std::string(agent_kind_display(route.agent_kind)) +
         " route's output is { plugin = \"" + std::string(prefix) +
         ".<plugin>\", options = { \u2026 } }";
}

}  // namespace

void check_layer(std::string_view file, const SpecObject& object, Diagnostics& out) {
  const Layer& layer = std::get<Layer>(object.spec);
  for (const auto& [key, instance] : layer.instances) {
    // A key may hold dots, so the whole key is one quoted element.
    const std::string path = "spec.instances." + quoted(key);
    // validate_instance_key returns the message for a malformed key, and the key is still checked
    // further below.
    if (auto fault = validate_instance_key(layer.agent_kind, key))
      report(out, file, "spec.instance_key", std::move(*fault), path);
    // Only keys with "settings." are refused raw. A bare "settings" key fails the key rule alone.
    if (instance.raw && key.starts_with("settings."))
      report(out, file, "spec.raw_settings", "settings instances cannot be raw", path);
    // Only present elastic-agent inputs are checked, and a missing type passes. Any other agent
    // kind, or an absent instance, may carry any type.
    if (layer.agent_kind == AgentKind::ElasticAgent && key.starts_with("inputs.") &&
        instance.ensure == Ensure::Present) {
      auto type = instance.options.find("type");
      if (type != instance.options.end() && !type->is_string())
        report(out, file, "elastic.input_type", "options.type must be a string", path);
    }
  }
  validate_template_uses(file, layer, out);
  // Only an empty key is refused; an empty tag value passes.
  if (layer.tags.contains(""))
    report(out, file, "spec.invalid_tag", "empty tag key", "spec.tags");
}

void check_route(std::string_view file, const SpecObject& object, Diagnostics& out) {
  if (auto fault = route_output_fault(std::get<Route>(object.spec)))
    report(out, file, "spec.invalid_route", std::move(*fault), "spec.output");
}

}  // namespace qm::spec
