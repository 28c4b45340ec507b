/*
 * Runs the checks that several spec kinds share. check_environment_and_params and
 * check_telemetry_interval add findings to a Diagnostics through report, each with a code, a
 * message and a spec path. validate_instance_key returns the message instead and leaves the
 * reporting to its caller. It splits an instance key on dots and judges the pieces by agent kind:
 * Alloy keys as component ids, settings keys against a fixed second word, and keys in other
 * sections as a plugin with an optional name.
 */
#include "spec/checks/shared_checks.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/text.h"
#include "core/duration.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/test_checks.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// Both bounds are inclusive and counted in whole seconds, so 300 is the "5m" in the message.
constexpr uint64_t kMinTelemetrySeconds = 15;
constexpr uint64_t kMaxTelemetrySeconds = 300;

// Empty pieces are kept, so "a..b" gives {"a", "", "b"}, "inputs." gives {"inputs", ""} and ""
// gives {""}. The result never has fewer than one element, so callers may read front() without
// checking.
std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dot = key.find('.');
    parts.push_back(key.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    key.remove_prefix(dot + 1);
  }
}

// Wraps one segment in a one-element span so it gets the same rule are_key_segments applies to
// several.
bool is_key_segment(std::string_view part) {
  return are_key_segments(std::span<const std::string_view>(&part, 1));
}

// A key segment in which "-" is allowed too.
bool is_dashed_segment(std::string_view part) {
  // Unlike a plain key segment, this one accepts "-", so "main-2" passes. An empty part fails.
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Alloy's component ids: <namespace>.<type>[...].<label>.
bool is_component_id(std::span<const std::string_view> parts) {
  // Needs a namespace, at least one type and a label, so "loki.source.file.logs" passes with two
  // type segments and "prometheus.scrape" fails with only two parts.
  if (parts.size() < 3 || !are_key_segments(parts.first(parts.size() - 1))) return false;
  const std::string_view label = parts.back();
  // front() is read only after is_key_segment has accepted the label. The leading-digit test is
  // what rejects "1x" while "_x" passes.
  return is_key_segment(label) && !(label.front() >= '0' && label.front() <= '9');
}

// The arrays are static so the returned spans stay valid after the call. QuillmeshAgent and Alloy
// get an empty span, and validate_instance_key handles Alloy before it asks for sections.
std::span<const std::string_view> sections_of(AgentKind kind) {
  static constexpr std::string_view telegraf[] = {"inputs",       "outputs",     "processors",
                                                  "aggregators",  "secretstores", "settings"};
  static constexpr std::string_view elastic[] = {"inputs", "settings"};
  static constexpr std::string_view vector[] = {"sources", "transforms", "sinks",
                                                "enrichment_tables", "settings"};
  static constexpr std::string_view logstash[] = {"input", "filter", "output"};
  switch (kind) {
    case AgentKind::Telegraf:
      return telegraf;
    case AgentKind::ElasticAgent:
      return elastic;
    case AgentKind::Vector:
      return vector;
    case AgentKind::Logstash:
      return logstash;
    case AgentKind::QuillmeshAgent:
    case AgentKind::Alloy:
      break;
  }
  return {};
}

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  // A separator goes in only once out holds something, so {"input", "filter"} gives "input,
  // filter" and an empty list gives "".
  for (std::string_view word : words) out += (out.empty() ? "" : ", ") + std::string(word);
  return out;
}

}  // namespace

void check_environment_and_params(std::string_view kind, std::string_view file,
                                  const std::optional<std::string>& environment,
                                  const std::map<std::string, Json>& params, Diagnostics& out) {
  const std::string prefix(kind);
  // An absent environment is not checked. The finding code starts with the caller's kind, such as
  // "suite.environment".
  if (environment && !is_valid_name(SpecKind::Environment, *environment))
    report(out, file, prefix + ".environment", quoted(*environment) + " is not an environment name",
           "spec.environment");
  // Each rejected value gets its own finding at "spec.params.<key>". The map yields them in key
  // order.
  for (const auto& [key, value] : params)
    if (!is_allowed_param_value(value))
      report(out, file, prefix + ".params",
             "params." + key + ": a value is a string, number, boolean or list of them",
             "spec.params." + key);
}

void check_telemetry_interval(std::string_view file, const std::optional<AgentTelemetry>& telemetry,
                              Diagnostics& out) {
  if (!telemetry || !telemetry->interval) return;
  auto interval = parse_duration(*telemetry->interval);
  // The duration must hold no fraction of a second and fall within the bounds. "1.5m" is 90s and
  // passes, "15.5s" leaves 500000000 nanos and fails, and text that does not parse fails too.
  if (interval && interval->nanos == 0 && interval->seconds >= kMinTelemetrySeconds &&
      interval->seconds <= kMaxTelemetrySeconds)
    return;
  report(out, file, "settings.telemetry_interval",
         "telemetry.interval must be whole seconds from 15s to 5m", "spec.telemetry.interval");
}

std::optional<std::string> validate_instance_key(AgentKind kind, std::string_view key) {
  const std::vector<std::string_view> parts = split_dots(key);
  const std::string shown = quoted(key);
  // Alloy is judged before any section lookup because its keys have no section list.
  if (kind == AgentKind::Alloy) {
    if (is_component_id(parts)) return std::nullopt;
    return "instance key " + shown +
           ": alloy keys are component ids, <namespace>.<type>.<label> with a label of "
           "[a-z_][a-z0-9_]*";
  }
  const auto sections = sections_of(kind);
  // split_dots always returns at least one part, so front() is safe. With the empty QuillmeshAgent
  // list, every key fails here and the message ends in "one of ".
  if (std::find(sections.begin(), sections.end(), parts.front()) == sections.end())
    return "instance key " + shown + ": section must be one of " + joined(sections);
  // Settings keys are judged before the Elastic Agent rule, so "settings.agent" passes for that
  // kind. Logstash never gets here, because "settings" is not one of its sections.
  if (parts.front() == "settings") {
    const std::string_view word = kind == AgentKind::Vector ? "global" : "agent";
    // subspan(2) of a two-part key is empty, and "settings.agent" is accepted, so an empty span
    // passes. "settings.agent..x" fails because of its empty third part.
    if (parts.size() >= 2 && parts[1] == word &&
        are_key_segments(std::span<const std::string_view>(parts).subspan(2)))
      return std::nullopt;
    return "instance key " + shown + ": settings keys are settings." + std::string(word) +
           "[.<part>]";
  }
  if (kind == AgentKind::ElasticAgent) {
    // Exactly two parts, and the id may contain dashes, so "inputs.system-1" passes and "inputs."
    // fails on its empty id.
    if (parts.size() == 2 && is_dashed_segment(parts[1])) return std::nullopt;
    return "instance key " + shown + ": elastic-agent inputs are inputs.<id>";
  }
  // Only the optional third part may contain dashes: "inputs.cpu.main-2" passes and "inputs.cpu-x"
  // fails.
  if ((parts.size() == 2 && is_key_segment(parts[1])) ||
      (parts.size() == 3 && is_key_segment(parts[1]) && is_dashed_segment(parts[2])))
    return std::nullopt;
  return "instance key " + shown + " must be <section>.<plugin>[.<name>]";
}

}  // namespace qm::spec
