// The settings sections: one record per agent kind or area, each the whole
// `spec` of the Settings object of that name. Every key is optional or
// defaulted, so an empty table reads as the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/selector.h"
#include "spec/records/enums.h"
#include "spec/reading.h"

namespace qm::spec {

using TextList = std::vector<std::string>;

// Heartbeat options shared by TelegrafSettings, VectorSettings and AlloySettings, while
// LogstashSettings uses LogstashHeartbeat. Every member is optional, so an unset value stays
// distinguishable from any given one.
struct Heartbeat {
  std::optional<std::string> interval;
  std::optional<std::string> log_level;
  std::optional<uint32_t> log_limit;
  bool operator==(const Heartbeat&) const = default;
};

template <>
struct RecordInfo<Heartbeat> {
  static constexpr std::string_view name = "Heartbeat";
  // Positional order for the array form: ["30s","debug"] sets interval and log_level and leaves
  // log_limit unset. Since each entry is optional, {} reads to all-empty and writes back with no
  // keys.
  static constexpr Field<Heartbeat> fields[] = {
      optional<&Heartbeat::interval>("interval"),
      optional<&Heartbeat::log_level>("logLevel"),
      optional<&Heartbeat::log_limit>("logLimit"),
  };
};

// Fail and warn texts kept apart from Heartbeat. Only TelegrafSettings holds one, under the key
// status.
struct HeartbeatStatus {
  std::optional<std::string> fail;
  std::optional<std::string> warn;
  bool operator==(const HeartbeatStatus&) const = default;
};

template <>
struct RecordInfo<HeartbeatStatus> {
  static constexpr std::string_view name = "HeartbeatStatus";
  static constexpr Field<HeartbeatStatus> fields[] = {
      optional<&HeartbeatStatus::fail>("fail"),
      optional<&HeartbeatStatus::warn>("warn"),
  };
};

// The Logstash heartbeat has an interval and a CA file path but no log level or limit.
struct LogstashHeartbeat {
  std::optional<std::string> interval;
  std::optional<std::string> ca_file;
  bool operator==(const LogstashHeartbeat&) const = default;
};

template <>
struct RecordInfo<LogstashHeartbeat> {
  static constexpr std::string_view name = "LogstashHeartbeat";
  static constexpr Field<LogstashHeartbeat> fields[] = {
      optional<&LogstashHeartbeat::interval>("interval"),
      optional<&LogstashHeartbeat::ca_file>("caFile"),
  };
};

// Telemetry is on unless turned off.
struct AgentTelemetry {
  // Defaulted with no write rule and starting at true, so {} reads as enabled.
  bool enabled = true;
  std::optional<std::string> interval;
  // Optional rather than a bare Selector, so no selector stays distinct from an empty one.
  std::optional<Selector> selector;
  bool operator==(const AgentTelemetry&) const = default;
};

template <>
struct RecordInfo<AgentTelemetry> {
  static constexpr std::string_view name = "AgentTelemetry";
  // enabled is first, so the array form [false] turns telemetry off and leaves the rest unset.
  static constexpr Field<AgentTelemetry> fields[] = {
      defaulted<&AgentTelemetry::enabled>("enabled"),
      optional<&AgentTelemetry::interval>("interval"),
      optional<&AgentTelemetry::selector>("selector"),
  };
};

// The live tap is off unless turned on.
struct Tap {
  bool enabled = false;
  // Both caps are optional. Zero is a given value, not the same as an absent cap.
  std::optional<uint32_t> max_seconds;
  std::optional<uint32_t> max_events;
  // Defaulted list: a missing redact key reads as empty, so absent and [] cannot be told apart
  // after reading.
  TextList redact;
  bool operator==(const Tap&) const = default;
};

template <>
struct RecordInfo<Tap> {
  static constexpr std::string_view name = "Tap";
  static constexpr Field<Tap> fields[] = {
      defaulted<&Tap::enabled>("enabled"),
      optional<&Tap::max_seconds>("maxSeconds"),
      optional<&Tap::max_events>("maxEvents"),
      defaulted<&Tap::redact>("redact"),
  };
};

// Telegraf is the only agent section with watchInterval, status and hostTag, and one of two, with
// Vector, that has telemetry. Each nested section is optional, so an omitted table stays absent
// instead of filling in that section's defaults.
struct TelegrafSettings {
  std::optional<std::string> watch_interval;
  std::optional<Heartbeat> heartbeat;
  std::optional<HeartbeatStatus> status;
  std::optional<AgentTelemetry> telemetry;
  // projectedLabels, like every TextList here, defaults to an empty list rather than being
  // optional.
  TextList projected_labels;
  std::optional<HostTag> host_tag;
  std::optional<Tap> tap;
  bool operator==(const TelegrafSettings&) const = default;
};

template <>
struct RecordInfo<TelegrafSettings> {
  static constexpr std::string_view name = "TelegrafSettings";
  // All entries are optional or defaulted, so an empty table reads to a value equal to a
  // default-built TelegrafSettings.
  static constexpr Field<TelegrafSettings> fields[] = {
      optional<&TelegrafSettings::watch_interval>("watchInterval"),
      optional<&TelegrafSettings::heartbeat>("heartbeat"),
      optional<&TelegrafSettings::status>("status"),
      optional<&TelegrafSettings::telemetry>("telemetry"),
      defaulted<&TelegrafSettings::projected_labels>("projectedLabels"),
      optional<&TelegrafSettings::host_tag>("hostTag"),
      optional<&TelegrafSettings::tap>("tap"),
  };
};

// The Elastic section has no heartbeat, telemetry or tap, only a poll timeout, labels and an
// upgrade source.
struct ElasticSettings {
  std::optional<std::string> poll_timeout;
  TextList projected_labels;
  std::optional<std::string> upgrade_source_uri;
  bool operator==(const ElasticSettings&) const = default;
};

template <>
struct RecordInfo<ElasticSettings> {
  static constexpr std::string_view name = "ElasticSettings";
  static constexpr Field<ElasticSettings> fields[] = {
      optional<&ElasticSettings::poll_timeout>("pollTimeout"),
      defaulted<&ElasticSettings::projected_labels>("projectedLabels"),
      optional<&ElasticSettings::upgrade_source_uri>("upgradeSourceUri"),
  };
};

// Vector shares Heartbeat, AgentTelemetry and Tap with Telegraf but has pollInterval rather than
// watchInterval.
struct VectorSettings {
  std::optional<std::string> poll_interval;
  std::optional<Heartbeat> heartbeat;
  TextList projected_labels;
  std::optional<AgentTelemetry> telemetry;
  std::optional<Tap> tap;
  bool operator==(const VectorSettings&) const = default;
};

template <>
struct RecordInfo<VectorSettings> {
  static constexpr std::string_view name = "VectorSettings";
  static constexpr Field<VectorSettings> fields[] = {
      optional<&VectorSettings::poll_interval>("pollInterval"),
      optional<&VectorSettings::heartbeat>("heartbeat"),
      defaulted<&VectorSettings::projected_labels>("projectedLabels"),
      optional<&VectorSettings::telemetry>("telemetry"),
      optional<&VectorSettings::tap>("tap"),
  };
};

// Logstash has its own heartbeat record and a tap, but no telemetry.
struct LogstashSettings {
  std::optional<std::string> poll_interval;
  std::optional<LogstashHeartbeat> heartbeat;
  TextList projected_labels;
  std::optional<Tap> tap;
  bool operator==(const LogstashSettings&) const = default;
};

template <>
struct RecordInfo<LogstashSettings> {
  static constexpr std::string_view name = "LogstashSettings";
  static constexpr Field<LogstashSettings> fields[] = {
      optional<&LogstashSettings::poll_interval>("pollInterval"),
      optional<&LogstashSettings::heartbeat>("heartbeat"),
      defaulted<&LogstashSettings::projected_labels>("projectedLabels"),
      optional<&LogstashSettings::tap>("tap"),
  };
};

struct AlloySettings {
  std::optional<std::string> poll_interval;
  // Optional enum: absent means no level was chosen, which differs from any named level.
  std::optional<StabilityLevel> stability_level;
  bool community_components = false;
  std::optional<Heartbeat> heartbeat;
  TextList projected_labels;
  std::optional<Tap> tap;
  bool operator==(const AlloySettings&) const = default;
};

template <>
struct RecordInfo<AlloySettings> {
  static constexpr std::string_view name = "AlloySettings";
  static constexpr Field<AlloySettings> fields[] = {
      optional<&AlloySettings::poll_interval>("pollInterval"),
      optional<&AlloySettings::stability_level>("stabilityLevel"),
      defaulted<&AlloySettings::community_components>("communityComponents", WriteRule::IfTrue),
      optional<&AlloySettings::heartbeat>("heartbeat"),
      defaulted<&AlloySettings::projected_labels>("projectedLabels"),
      optional<&AlloySettings::tap>("tap"),
  };
};

// The three run counts are optional unsigned 32-bit values. 0 is a real setting, distinct from
// leaving the key out.
struct TestSettings {
  TextList metric_labels;
  std::optional<uint32_t> failed_runs_kept;
  std::optional<uint32_t> passed_runs_kept;
  std::optional<uint32_t> suite_runs_kept;
  bool operator==(const TestSettings&) const = default;
};

template <>
struct RecordInfo<TestSettings> {
  static constexpr std::string_view name = "TestSettings";
  static constexpr Field<TestSettings> fields[] = {
      defaulted<&TestSettings::metric_labels>("metricLabels"),
      optional<&TestSettings::failed_runs_kept>("failedRunsKept"),
      optional<&TestSettings::passed_runs_kept>("passedRunsKept"),
      optional<&TestSettings::suite_runs_kept>("suiteRunsKept"),
  };
};

// A single defaulted list, so {} and {"metricLabels":[]} read to equal values.
struct UsageSettings {
  TextList metric_labels;
  bool operator==(const UsageSettings&) const = default;
};

template <>
struct RecordInfo<UsageSettings> {
  static constexpr std::string_view name = "UsageSettings";
  static constexpr Field<UsageSettings> fields[] = {
      defaulted<&UsageSettings::metric_labels>("metricLabels"),
  };
};

// How long each kind of record is kept, as duration texts.
struct RetentionSettings {
  // Plain optional strings: any text reads, so a malformed duration is not caught when the
  // settings are read.
  std::optional<std::string> status_events;
  std::optional<std::string> agent_logs;
  std::optional<std::string> secret_deliveries;
  std::optional<std::string> artifacts_unreferenced;
  std::optional<std::string> silent_agents;
  std::optional<std::string> diagnostics;
  bool operator==(const RetentionSettings&) const = default;
};

template <>
struct RecordInfo<RetentionSettings> {
  static constexpr std::string_view name = "RetentionSettings";
  static constexpr Field<RetentionSettings> fields[] = {
      optional<&RetentionSettings::status_events>("statusEvents"),
      optional<&RetentionSettings::agent_logs>("agentLogs"),
      optional<&RetentionSettings::secret_deliveries>("secretDeliveries"),
      optional<&RetentionSettings::artifacts_unreferenced>("artifactsUnreferenced"),
      optional<&RetentionSettings::silent_agents>("silentAgents"),
      optional<&RetentionSettings::diagnostics>("diagnostics"),
  };
};

// Two optional texts and a flag that starts false. {} reads as no default model, no addendum and
// mcp off.
struct AssistantSettings {
  std::optional<std::string> default_model;
  std::optional<std::string> prompt_addendum;
  bool mcp = false;
  bool operator==(const AssistantSettings&) const = default;
};

template <>
struct RecordInfo<AssistantSettings> {
  static constexpr std::string_view name = "AssistantSettings";
  static constexpr Field<AssistantSettings> fields[] = {
      optional<&AssistantSettings::default_model>("defaultModel"),
      optional<&AssistantSettings::prompt_addendum>("promptAddendum"),
      defaulted<&AssistantSettings::mcp>("mcp", WriteRule::IfTrue),
  };
};

// Five defaulted tag and label lists. Nothing in this record stops one tag from being both
// required and forbidden.
struct AlertingSettings {
  TextList labels;
  TextList required_tags;
  TextList required_any_tags;
  TextList forbidden_tags;
  TextList forbidden_alert_labels;
  bool operator==(const AlertingSettings&) const = default;
};

template <>
struct RecordInfo<AlertingSettings> {
  static constexpr std::string_view name = "AlertingSettings";
  // Entry order fixes positions for the array form and the order names are listed when a key is
  // unknown. A stray key here would list labels, requiredTags, requiredAnyTags, forbiddenTags and
  // forbiddenAlertLabels in that order.
  static constexpr Field<AlertingSettings> fields[] = {
      defaulted<&AlertingSettings::labels>("labels"),
      defaulted<&AlertingSettings::required_tags>("requiredTags"),
      defaulted<&AlertingSettings::required_any_tags>("requiredAnyTags"),
      defaulted<&AlertingSettings::forbidden_tags>("forbiddenTags"),
      defaulted<&AlertingSettings::forbidden_alert_labels>("forbiddenAlertLabels"),
  };
};

}  // namespace qm::spec
