/*
 * Turns a loaded SpecObject back into the value tree that the canonical writer takes.
 * object_to_toml_value builds the four top keys, and spec_to_toml_value dispatches on the body
 * variant through BodyValue. Layer, Route and Template bodies are assembled key by key, leaving
 * out unset optionals and empty collections; every other body goes through write_record.
 */
#include "spec/canonical/object_value.h"

#include "core/selector.h"
#include "spec/records/instances.h"

namespace qm::spec {
namespace {

// The display name, e.g. "vector" for AgentKind::Vector.
Json agent_kind_value(AgentKind kind) { return std::string(agent_kind_display(kind)); }

template <class T>
void put_if_non_empty(Json& table, const char* key, const T& value) {
  // Empty collections leave their key out entirely.
  if (!value.empty()) table[key] = write_value(value);
}

void put_usable_by(Json& table, const UsableBy& usable_by) {
  if (!usable_by.teams.empty()) table["usableBy"] = Json{{"teams", usable_by.teams}};
}

Json layer_value(const Layer& layer) {
  Json out = Json::object();
  // Precedence, agentKind and selector are always written; the remaining keys only when set.
  out["precedence"] = layer.precedence;
  out["agentKind"] = agent_kind_value(layer.agent_kind);
  if (layer.agent_versions) out["agentVersions"] = layer.agent_versions->text;
  put_if_non_empty(out, "routes", layer.routes);
  out["selector"] = selector_to_json(layer.selector);
  put_if_non_empty(out, "tags", layer.tags);
  put_if_non_empty(out, "tagsFromLabels", layer.tags_from_labels);
  if (layer.upgrade_to) out["upgradeTo"] = *layer.upgrade_to;
  // Written only when tags or alert labels are present.
  if (!layer.use_defaults.tags.empty() || !layer.use_defaults.alert_labels.empty())
    out["useDefaults"] = write_record(layer.use_defaults);
  put_if_non_empty(out, "uses", layer.uses);
  if (!layer.instances.empty()) out["instances"] = instances_to_value(layer.instances);
  return out;
}

Json route_value(const Route& route) {
  Json out = Json::object();
  out["agentKind"] = agent_kind_value(route.agent_kind);
  put_usable_by(out, route.usable_by);
  // A non-table output is replaced by an empty table, so output is always a table.
  out["output"] = route.output.is_object() ? route.output : Json::object();
  return out;
}

// The instances are written without their forEach, which is then added to
// the instance tables that have one.
Json template_instances_value(const TemplateInstances& instances) {
  // The forEach is stripped so that instances_to_value can be reused; it is then set on the
  // matching instance tables only.
  Instances plain;
  for (const auto& [key, instance] : instances) plain.emplace(key, instance.instance);
  Json out = instances_to_value(plain);
  for (const auto& [key, instance] : instances) {
    if (!instance.for_each) continue;
    auto it = out.find(key);
    if (it != out.end() && it->is_object()) (*it)["forEach"] = write_record(*instance.for_each);
  }
  return out;
}

Json template_value(const Template& body) {
  Json out = Json::object();
  out["agentKind"] = agent_kind_value(body.agent_kind);
  put_usable_by(out, body.usable_by);
  if (body.use_tag) out["useTag"] = *body.use_tag;
  put_if_non_empty(out, "params", body.params);
  if (!body.instances.empty()) out["instances"] = template_instances_value(body.instances);
  put_if_non_empty(out, "alerts", body.alerts);
  return out;
}

struct BodyValue {
  Json operator()(const Layer& layer) const { return layer_value(layer); }
  Json operator()(const Route& route) const { return route_value(route); }
  Json operator()(const Template& body) const { return template_value(body); }
  Json operator()(const SettingsBody& settings) const {
    // The settings body is itself a variant, so it is visited once more.
    return std::visit([](const auto& section) { return write_record(section); }, settings);
  }
  template <class R>
  Json operator()(const R& record) const {
    return write_record(record);
  }
};

}  // namespace

Json spec_to_toml_value(const SpecObject& object) { return std::visit(BodyValue{}, object.spec); }

Json object_to_toml_value(const SpecObject& object) {
  Json out = Json::object();
  out["apiVersion"] = std::string(kApiVersion);
  out["kind"] = std::string(spec_kind_display(object.kind));
  out["metadata"] = write_record(object.metadata);
  out["spec"] = spec_to_toml_value(object);
  return out;
}

}  // namespace qm::spec
