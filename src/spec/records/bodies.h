// The bodies of the Layer, Route, Template and Settings kinds, read by hand
// key by key with their own checks and messages (the envelope puts
// "spec: " in front of each).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/selector.h"
#include "core/types.h"
#include "spec/records/instances.h"
#include "spec/records/settings.h"
#include "spec/records/template_parts.h"
#include "spec/records/usable_by.h"
#include "spec/records/use_rollout.h"
#include "spec/value_forms.h"

namespace qm::spec {

struct Layer {
  int64_t precedence = 0;
  AgentKind agent_kind = AgentKind::Telegraf;
  std::optional<AgentVersionReq> agent_versions;
  std::vector<std::string> routes;
  Selector selector;
  TextTable tags;
  TextTable tags_from_labels;  // tag name to host-label key
  std::optional<std::string> upgrade_to;  // a semantic version, as written
  UseDefaults use_defaults;
  std::map<std::string, Use> uses;
  Instances instances;
  bool operator==(const Layer&) const = default;
};

struct Route {
  AgentKind agent_kind = AgentKind::Telegraf;
  UsableBy usable_by;
  Json output = Json::object();  // kept as written; validation reads it
  bool operator==(const Route&) const = default;
};

struct Template {
  AgentKind agent_kind = AgentKind::Telegraf;
  UsableBy usable_by;
  std::optional<std::string> use_tag;
  std::map<std::string, Param> params;
  TemplateInstances instances;
  std::map<std::string, Alert> alerts;
  bool operator==(const Template&) const = default;
};

// One record per Settings object name, in the order of kSettingsNames.
using SettingsBody =
    std::variant<TelegrafSettings, ElasticSettings, VectorSettings, LogstashSettings,
                 AlloySettings, TestSettings, UsageSettings, RetentionSettings, AssistantSettings,
                 AlertingSettings>;

inline constexpr std::string_view kSettingsNames[] = {
    "telegraf", "elastic-agent", "vector",    "logstash",  "alloy",
    "tests",    "usage",         "retention", "assistant", "alerting"};

using HandReadBody = std::variant<Layer, Route, Template, SettingsBody>;

// For the four hand-read kinds only; `name` is the object's metadata name,
// which picks the Settings record.
Result<HandReadBody> parse_spec_body(SpecKind kind, std::string_view name, const Json& body);

// The pieces the readers share.
Result<AgentKind> read_agent_kind(const Json::object_t& table);
Result<UsableBy> read_usable_by_teams(const Json::object_t& table);
Result<std::vector<std::string>> read_routes(const Json::object_t& table);
// The first key of `a`, in byte order, that `b` also holds.
std::optional<std::string> first_common_key(const TextTable& a, const TextTable& b);

// The `plugin` text of a route's output table, if it is a text.
std::optional<std::string> route_output_plugin(const Route& route);
// The layer's defaults overlaid with the use's own entries.
TextTable merge_use_tags_with_defaults(const Use& use, const UseDefaults& defaults);
TextTable merge_use_labels_with_defaults(const Use& use, const UseDefaults& defaults);

}  // namespace qm::spec
