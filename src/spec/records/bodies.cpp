/*
 * Reads the bodies of the Layer, Route, Template and Settings kinds from a JSON value into the
 * HandReadBody variant. parse_spec_body switches on the kind and hands the body to one reader,
 * whose result as_body wraps into the variant. Each reader first lets check_table_keys reject a
 * non-table or an unknown key, then reads keys one by one in a fixed order and returns at the
 * first failure, so a body with several faults reports only the earliest check. A Settings body is
 * picked by the object's name and read whole by the path-tracked readers. The merge helpers
 * overlay a use's tags or alert labels on the layer's defaults.
 */
#include "spec/records/bodies.h"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "core/semver.h"

namespace qm::spec {
namespace {

// The pointer aims into `table` and lives only as long as it; nullptr means only that the key is
// absent, since a key holding JSON null still yields a pointer.
const Json* find(const Json::object_t& table, const char* key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// Reads a key's value with the path-tracked readers; a failure becomes
// "<prefix><path: message><suffix>".
template <class T>
Result<T> read_key(const Json& value, std::string_view prefix, std::string_view suffix = {}) {
  // For example, tagsFromLabels {"a":1} with the prefix and suffix used below gives
  // "tagsFromLabels: a: invalid type: integer `1`, expected a string (a table of tag name = label
  // key)".
  Result<T> read = read_value_with_path<T>(value);
  if (!read.ok())
    return Error(fmt::format("{}{}{}", prefix, read.error().message(), suffix));
  return read;
}

Result<Layer> read_layer(const Json& body) {
  // Keys are checked before any value is read, so {"useTag":"x"} reports the unknown field
  // "useTag" rather than the missing precedence.
  const Json::object_t& table =
      *TRY(check_table_keys(body, {"precedence", "agentKind", "agentVersions", "routes", "selector",
                                   "tags", "tagsFromLabels", "upgradeTo", "useDefaults", "uses",
                                   "instances"}));
  Layer out;
  // A float such as 1.0 fails is_number_integer. An unsigned value above the int64 maximum, such
  // as 9223372036854775808, is refused so get<int64_t> cannot wrap it. Negative precedences pass.
  const Json* precedence = find(table, "precedence");
  if (!precedence || !precedence->is_number_integer() ||
      (precedence->is_number_unsigned() &&
       precedence->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
    return Error("missing or non-integer precedence");
  out.precedence = precedence->get<int64_t>();
  out.agent_kind = TRY(read_agent_kind(table));

  if (const Json* versions = find(table, "agentVersions")) {
    if (!versions->is_string()) return Error("agentVersions must be a string");
    out.agent_versions = TRY(parse_agent_version_req(versions->get_ref<const std::string&>()));
  }

  const Json* selector = find(table, "selector");
  // The selector is required even when it matches every host; an empty table is the explicit form
  // for that.
  if (!selector) return Error("missing selector (use selector = {} for every host)");
  Result<Selector> parsed = parse_selector_table(*selector);
  if (!parsed.ok()) return Error("selector: " + parsed.error().message());
  out.selector = std::move(parsed).value();

  if (const Json* tags = find(table, "tags")) {
    if (!tags->is_object()) return Error("tags must be a table");
    // Keys arrive in ascending order, so the end hint is always right. {"b":1,"a":2} reports
    // tags.a, the first bad key in that order.
    for (const auto& [key, value] : tags->get_ref<const Json::object_t&>()) {
      if (!value.is_string()) return Error("tags." + key + " must be a string");
      out.tags.emplace_hint(out.tags.end(), key, value.get<std::string>());
    }
  }
  if (const Json* from_labels = find(table, "tagsFromLabels"))
    out.tags_from_labels = TRY(read_key<TextTable>(*from_labels, "tagsFromLabels: ",
                                                   " (a table of tag name = label key)"));
  // Runs only after both tables are read. The name reported is the first key of tags_from_labels
  // that tags also holds: with env and app in both, "app" is reported.
  if (auto common = first_common_key(out.tags_from_labels, out.tags))
    return Error("tag " + *common + " is both in tags and tagsFromLabels");

  if (const Json* upgrade = find(table, "upgradeTo")) {
    if (!upgrade->is_string()) return Error("upgradeTo must be a string");
    // The type is checked before the kind, so a non-string upgradeTo gives the type message on any
    // layer.
    if (out.agent_kind != AgentKind::ElasticAgent)
      return Error("upgradeTo is for elastic-agent layers");
    const std::string& text = upgrade->get_ref<const std::string&>();
    // The text is kept as written once parse_semver accepts it: "9.5" is refused and "9.5.6-rc.1"
    // is kept.
    if (!parse_semver(text).ok())
      return Error("upgradeTo " + quoted(text) + " is not a version like 9.5.6");
    out.upgrade_to = text;
  }
  if (const Json* defaults = find(table, "useDefaults"))
    out.use_defaults = TRY(read_key<UseDefaults>(*defaults, "useDefaults: "));
  // Uses are read before routes, so a bad use hides a bad routes value.
  if (const Json* uses = find(table, "uses"))
    out.uses = TRY(read_key<std::map<std::string, Use>>(*uses, "uses: "));
  out.routes = TRY(read_routes(table));
  out.instances = TRY(parse_instances(find(table, "instances")));
  return out;
}

// Route keeps its output table whole. Only the check that it is a table happens here.
Result<Route> read_route(const Json& body) {
  const Json::object_t& table = *TRY(check_table_keys(body, {"agentKind", "usableBy", "output"}));
  Route out;
  out.agent_kind = TRY(read_agent_kind(table));
  out.usable_by = TRY(read_usable_by_teams(table));
  const Json* output = find(table, "output");
  // A missing output and a non-table output share this message.
  if (!output || !output->is_object()) return Error("route needs an [spec.output] table");
  out.output = *output;
  return out;
}

// Alerts are read before usableBy, so a bad alert hides a bad usableBy.
Result<Template> read_template(const Json& body) {
  const Json::object_t& table = *TRY(check_table_keys(
      body, {"agentKind", "usableBy", "useTag", "params", "instances", "alerts"}));
  Template out;
  out.agent_kind = TRY(read_agent_kind(table));
  if (const Json* tag = find(table, "useTag")) {
    if (!tag->is_string()) return Error("useTag must be a string");
    out.use_tag = tag->get<std::string>();
  }
  if (const Json* params = find(table, "params"))
    out.params = TRY(read_key<std::map<std::string, Param>>(*params, "params: "));
  if (const Json* alerts = find(table, "alerts"))
    out.alerts = TRY(read_key<std::map<std::string, Alert>>(*alerts, "alerts: "));
  out.usable_by = TRY(read_usable_by_teams(table));
  out.instances = TRY(parse_template_instances(find(table, "instances")));
  return out;
}

template <size_t I = 0>
Result<SettingsBody> read_settings_at(size_t index, const Json& body) {
  if constexpr (I < std::variant_size_v<SettingsBody>) {
    if (index != I) return read_settings_at<I + 1>(index, body);
    using Record = std::variant_alternative_t<I, SettingsBody>;
    Result<Record> read = read_value_with_path<Record>(body);
    // The message keeps the reader's path but gains no prefix, e.g. "failedRunsKept: invalid
    // value: integer `-1`, expected u32".
    if (!read.ok()) return Error(read.error().message());
    return SettingsBody(std::in_place_index<I>, std::move(read).value());
  } else {
    return Error("no such settings record");
  }
}

Result<SettingsBody> read_settings(std::string_view name, const Json& body) {
  // Matching is exact, so "Telegraf" and "test" are unknown. The name is checked before the body,
  // so a bad name masks a bad body.
  const size_t index = find_name(kSettingsNames, name);
  if (index == std::size(kSettingsNames))
    return Error(fmt::format("unknown Settings object {}; expected one of {}", quoted(name),
                             fmt::join(kSettingsNames, ", ")));
  return read_settings_at(index, body);
}

// g++ 12 sees the Json inside a Route as maybe uninitialised when a body
// variant holding another alternative is destroyed; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T>
Result<HandReadBody> as_body(Result<T> read) {
  // The error passes through unchanged, so the messages built by the readers are what callers see.
  if (!read.ok()) return std::move(read).error();
  return HandReadBody(std::in_place_type<T>, std::move(read).value());
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Entries of `own` replace same-key defaults. Defaults {team:a, tier:1} with own {team:b} give
// {team:b, tier:1}.
TextTable overlay(const TextTable& defaults, const TextTable& own) {
  TextTable out = defaults;
  for (const auto& [key, value] : own) out.insert_or_assign(key, value);
  return out;
}

}  // namespace

Result<AgentKind> read_agent_kind(const Json::object_t& table) {
  const Json* value = find(table, "agentKind");
  // An absent agentKind and a non-string one give the same message.
  if (!value || !value->is_string()) return Error("missing agentKind");
  AgentKind kind = TRY(parse_agent_kind(value->get_ref<const std::string&>()));
  // Refused even though parse_agent_kind accepts the name.
  if (kind == AgentKind::QuillmeshAgent)
    return Error("agentKind quillmesh-agent is configured by Test, Monitor and Usage objects");
  return kind;
}

// If usableBy or its teams key is absent, the result is an empty UsableBy. usableBy must be a
// table whose only key is teams.
Result<UsableBy> read_usable_by_teams(const Json::object_t& table) {
  const Json* value = find(table, "usableBy");
  if (!value) return UsableBy{};
  const Json::object_t& usable = *TRY(check_table_keys(*value, {"teams"}));
  const Json* teams = find(usable, "teams");
  if (!teams) return UsableBy{};
  return UsableBy{TRY(read_key<std::vector<std::string>>(*teams, "usableBy.teams: "))};
}

Result<std::vector<std::string>> read_routes(const Json::object_t& table) {
  const Json* value = find(table, "routes");
  // An absent routes key means no routes, not an error.
  if (!value) return std::vector<std::string>{};
  return read_key<std::vector<std::string>>(*value, "routes: ");
}

std::optional<std::string> first_common_key(const TextTable& a, const TextTable& b) {
  // Walks `a` in its own order and looks each key up in `b`, so the result depends on which table
  // is passed first.
  for (const auto& [key, value] : a)
    if (b.count(key)) return key;
  return std::nullopt;
}

Result<HandReadBody> parse_spec_body(SpecKind kind, std::string_view name, const Json& body) {
  switch (kind) {
    case SpecKind::Layer:
      return as_body(read_layer(body));
    case SpecKind::Route:
      return as_body(read_route(body));
    case SpecKind::Template:
      return as_body(read_template(body));
    case SpecKind::Settings:
      return as_body(read_settings(name, body));
    // Every other kind gets an error naming the kind rather than a body.
    default:
      return Error(fmt::format("{} is not read by hand", spec_kind_display(kind)));
  }
}

std::optional<std::string> route_output_plugin(const Route& route) {
  auto it = route.output.find("plugin");
  // A missing plugin and a non-text plugin both give nullopt.
  if (it == route.output.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

TextTable merge_use_tags_with_defaults(const Use& use, const UseDefaults& defaults) {
  return overlay(defaults.tags, use.tags);
}

TextTable merge_use_labels_with_defaults(const Use& use, const UseDefaults& defaults) {
  return overlay(defaults.alert_labels, use.alert_labels);
}

}  // namespace qm::spec
