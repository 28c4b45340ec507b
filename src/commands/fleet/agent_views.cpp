/*
 * Turns the replies of the agent inspection subcommands into printed text. Each column list pairs
 * a header with the reply key its cells read. Each print_agent_* function hands print_reply either
 * a text builder or an items table built from those columns. The builders read values through
 * member, string_member and cell_text, so a missing or mistyped value shows as "-" rather than
 * failing. live_components works on its own copy of the components array and adds the received,
 * sent and outs keys that kLiveColumns reads.
 */
#include "commands/fleet/agent_views.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "commands/common.h"
#include "output/output.h"

namespace qm {
namespace {

// Each entry is a header and the key its cells are read from, in left-to-right column order.
constexpr Column kTopologyComponentColumns[] = {
    {"ID", "id"}, {"SECTION", "section"}, {"TYPE", "component_type"}, {"INSTANCE", "instance_key"}};
constexpr Column kEdgeColumns[] = {{"SOURCE", "source"}, {"OUTPUT", "output"}, {"TARGET", "target"}};
// RECEIVED, SENT and OUTPUTS read keys that only live_components adds, so these columns suit only
// its output, not the raw reply.
constexpr Column kLiveColumns[] = {
    {"ID", "component_id"}, {"TYPE", "on_type"}, {"RECEIVED", "received"}, {"SENT", "sent"}, {"OUTPUTS", "outs"}};
constexpr Column kLogColumns[] = {
    {"TIME", "ts"}, {"LEVEL", "level"}, {"SOURCE", "source"}, {"INSTANCE", "instance_key"}, {"MESSAGE", "message"}};
constexpr Column kComponentStateColumns[] = {
    {"COMPONENT", "component_id"}, {"UNIT", "unit_id"},        {"TYPE", "unit_type"},
    {"STATE", "state"},            {"UPDATED", "updated_at"}, {"MESSAGE", "message"}};
constexpr Column kEventColumns[] = {
    {"TIME", "ts"}, {"FIELD", "field"}, {"FROM", "from"}, {"TO", "to"}, {"DETAIL", "detail"}};

// The first `n` scalar values of a text; never splits a character.
std::string first_scalars(const std::string& text, size_t n) {
  // pos moves one whole UTF-8 character per step and stops after n characters or at the end. For
  // example, fourteen "ä" (two bytes each) with n = 12 stop at byte 24.
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) (void)decode_utf8(text, pos);
  return text.substr(0, pos);
}

// True only for an object whose key is present and not JSON null, so a row whose value is null is
// left out rather than shown as "-".
bool has_value(const Json& object, std::string_view key) {
  return object.is_object() && object.contains(key) && !object.at(std::string(key)).is_null();
}

// Builds "id=sent" pairs joined by single spaces. A missing id gives an empty name, a string count
// is used as is, and any other count is dumped as JSON. For example, {out,7}, {dlq,null} and
// {5,"12"} give "out=7 dlq=null =12". A non-array gives an empty string.
std::string output_counts(const Json& outputs) {
  if (!outputs.is_array()) return {};
  std::string out;
  for (const Json& output : outputs) {
    if (!out.empty()) out += ' ';
    const std::string* id = string_member(output, "output_id");
    const Json& sent = member(output, "sent_events_total");
    out += fmt::format("{}={}", id ? *id : "", sent.is_string() ? sent.get_ref<const std::string&>() : json::dump(sent));
  }
  return out;
}

}  // namespace

// The hash is cut to 12 characters, or is "-" when it is not a string. The "r{n} " prefix is added
// only when int64_member yields a value, so 42.5, "42" and a value above the int64 range get no
// prefix.
std::string config_state_text(const Json& state) {
  const std::string* hash = string_member(state, "hash");
  std::string hash_part = hash ? first_scalars(*hash, 12) : "-";
  if (std::optional<int64_t> revision = int64_member(state, "revision"))
    return fmt::format("r{} {}", *revision, hash_part);
  return hash_part;
}

// The message and reason are appended only when they are strings, so null or a number leaves the
// bare value, while an empty string still adds ": ".
std::string print_agent_detail(const Json& agent) {
  std::string health = cell_text(agent, "health");
  if (const std::string* message = string_member(agent, "health_message")) health += ": " + *message;
  std::string sync = cell_text(agent, "sync");
  if (const std::string* reason = string_member(agent, "sync_reason")) sync += " (" + *reason + ")";
  // Only a JSON boolean true counts; the string "true" or a missing key shows "no".
  const Json& quarantined = member(agent, "quarantined");
  std::string quarantine = quarantined.is_boolean() && quarantined.get<bool>()
                               ? "yes: " + cell_text(agent, "quarantine_reason")
                               : "no";
  // The order of this list is the order of the printed rows.
  Fields fields = {
      {"host", cell_text(agent, "host_name")},
      {"kind", cell_text(agent, "kind")},
      {"version", cell_text(agent, "version")},
      {"id", cell_text(agent, "id")},
      {"external id", cell_text(agent, "external_id")},
      {"health", std::move(health)},
      {"sync", std::move(sync)},
      {"desired", config_state_text(member(agent, "desired"))},
      {"served", config_state_text(member(agent, "served"))},
      {"applied", config_state_text(member(agent, "applied"))},
      {"assurance", cell_text(agent, "assurance")},
      {"identity", cell_text(agent, "identity_subject")},
      {"pending approval", cell_text(agent, "pending_approval")},
      {"quarantined", std::move(quarantine)},
      {"last seen", time_cell_text(agent, "last_seen_at")},
      {"source ip", cell_text(agent, "last_source_ip")},
  };
  // The pin and rollout rows follow the fixed rows and appear only when has_value holds.
  if (has_value(agent, "pin_id")) fields.emplace_back("pin", cell_text(agent, "pin_id"));
  if (has_value(agent, "rollout_id")) fields.emplace_back("rollout", cell_text(agent, "rollout_id"));
  // Flags get a row only when they are a non-empty object or array, so a string or an empty
  // container adds nothing.
  if (const Json& flags = member(agent, "flags"); (flags.is_object() || flags.is_array()) && !flags.empty())
    fields.emplace_back("flags", value_to_cell(flags));
  return format_fields(fields);
}

// Joins the header fields, the components table, a blank line with "edges:", and the edges table,
// in that order.
std::string agent_topology_text(const Json& reply) {
  const Json& topology = member(reply, "topology");
  return format_fields({{"artifact", cell_text(reply, "artifact_hash")},
                        {"history", cell_text(reply, "history_status")},
                        {"latest sample", cell_text(reply, "latest_sample_at")}}) +
         table_from_items(member(topology, "components"), kTopologyComponentColumns) + "\nedges:\n" +
         table_from_items(member(topology, "edges"), kEdgeColumns);
}

Json live_components(const Json& reply) {
  // Initialising a Json by value makes a copy, so the additions below never change the caller's
  // reply.
  Json components = member(member(reply, "result"), "components");
  if (!components.is_array()) return Json::array();
  for (Json& component : components) {
    // A null entry becomes an empty object, so it also gets the three keys and prints a row of
    // "-".
    if (component.is_null()) component = Json::object();
    // Any other non-object is kept as it is; the table shows "-" in every column for it.
    if (!component.is_object()) continue;
    const Json& metrics = member(component, "metrics");
    // All three values are taken before component is written, so nothing is read through metrics
    // after component changes. Assigning "outs" replaces any value the reply already had there.
    Json received = member(metrics, "received_events_total");
    Json sent = member(metrics, "sent_events_total");
    std::string outs = output_counts(member(component, "outputs"));
    component["received"] = std::move(received);
    component["sent"] = std::move(sent);
    component["outs"] = std::move(outs);
  }
  return components;
}

// State and error come from the top level of the reply; the version comes from its result object.
std::string agent_live_text(const Json& reply) {
  return format_fields({{"state", cell_text(reply, "state")},
                        {"version", cell_text(member(reply, "result"), "version")},
                        {"error", cell_text(reply, "error")}}) +
         table_from_items(live_components(reply), kLiveColumns);
}

AnswerTable agent_logs_table() { return items_table(kLogColumns); }

AnswerTable agent_components_table() {
  return items_table(kComponentStateColumns);
}

AnswerTable agent_events_table() { return items_table(kEventColumns); }

// print_reply takes either a builder function, as here, or a table from the *_table functions.
Status print_agent_show(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, print_agent_detail);
}

// A missing or non-string content prints as empty text.
Status print_agent_config(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, [](const Json& r) {
    const std::string* content = string_member(r, "content");
    return content ? *content : std::string();
  });
}

Status print_agent_topology(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, agent_topology_text);
}

Status print_agent_live_status(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, agent_live_text);
}

Status print_agent_logs(CommandContext& ctx, const Json& reply) { return print_reply(ctx, reply, agent_logs_table()); }

Status print_agent_components(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, agent_components_table());
}

Status print_agent_events(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, agent_events_table());
}

}  // namespace qm
