// Settings objects, by section: tap limits, duration settings and the few
// values whose bounds or forms reading leaves open.
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/text.h"
#include "core/duration.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/shared_checks.h"
#include "spec/checks/use_tags.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// A named duration field to check; value is null when the table holding the field is absent, and
// points at nullopt when the field is unset.
struct DurationSetting {
  std::string_view name;  // as the path names it below spec
  const std::optional<std::string>* value;
};

// Null for an absent heartbeat table, so durations skips it without a finding.
template <class H>
const std::optional<std::string>* heartbeat_interval(const std::optional<H>& heartbeat) {
  return heartbeat ? &heartbeat->interval : nullptr;
}

// Only whole seconds count where a length is compared.
std::optional<uint64_t> whole_seconds(const std::optional<std::string>& text) {
  // The fraction is dropped, so "9.9s" gives 9. Unset or unparsable text gives nullopt, which
  // keeps the length rules silent and leaves the report to the duration rule.
  if (!text) return std::nullopt;
  auto parsed = parse_duration(*text);
  if (!parsed) return std::nullopt;
  return parsed->seconds;
}

// A visitor over the Settings section alternatives, with one overload per section that has rules.
// It holds the file and the output list by reference, so it must not outlive the call in
// check_settings.
class SettingsRules {
 public:
  SettingsRules(std::string_view file, Diagnostics& out) : file_(file), out_(out) {}

  // Rules run in this order, which is the order of findings before the loader sorts them:
  // telemetry interval, tap limits, then durations.
  void operator()(const TelegrafSettings& s) {
    check_telemetry_interval(file_, s.telemetry, out_);
    check_tap_limits(out_, "telegraf", s.tap, file_);
    durations({{"watchInterval", &s.watch_interval},
               {"heartbeat.interval", heartbeat_interval(s.heartbeat)}});
  }

  void operator()(const ElasticSettings& s) {
    durations({{"pollTimeout", &s.poll_timeout}});
    // Only the scheme is judged; the agent's download is the judge of the rest.
    if (s.upgrade_source_uri && !s.upgrade_source_uri->starts_with("https://"))
      push("settings.upgrade_source",
           "upgradeSourceUri " + quoted(*s.upgrade_source_uri) + " is not an https:// URL",
           "spec.upgradeSourceUri");
  }

  void operator()(const VectorSettings& s) {
    check_telemetry_interval(file_, s.telemetry, out_);
    check_tap_limits(out_, "vector", s.tap, file_);
    durations({{"pollInterval", &s.poll_interval},
               {"heartbeat.interval", heartbeat_interval(s.heartbeat)}});
  }

  void operator()(const LogstashSettings& s) {
    check_tap_limits(out_, "logstash", s.tap, file_);
    durations({{"pollInterval", &s.poll_interval},
               {"heartbeat.interval", heartbeat_interval(s.heartbeat)}});
  }

  void operator()(const AlloySettings& s) {
    check_tap_limits(out_, "alloy", s.tap, file_);
    // A value that does not parse is left to the duration rule.
    if (auto seconds = whole_seconds(s.poll_interval); seconds && *seconds < 10)
      push("alloy.poll_interval",
           "pollInterval must be 10s or more (Alloy's minimum poll_frequency)",
           "spec.pollInterval");
    // The length check runs before the duration rule, so a too-short interval is reported ahead of
    // a bad heartbeat interval.
    durations({{"pollInterval", &s.poll_interval},
               {"heartbeat.interval", heartbeat_interval(s.heartbeat)}});
  }

  void operator()(const RetentionSettings& s) {
    durations({{"statusEvents", &s.status_events},
               {"agentLogs", &s.agent_logs},
               {"secretDeliveries", &s.secret_deliveries},
               {"artifactsUnreferenced", &s.artifacts_unreferenced},
               {"silentAgents", &s.silent_agents},
               {"diagnostics", &s.diagnostics}});
    // 86400 seconds is one day; "86399.5s" counts as 86399 and is reported.
    if (auto seconds = whole_seconds(s.silent_agents); seconds && *seconds < 86400)
      push("settings.silent_agents", "silentAgents " + quoted(*s.silent_agents) +
                                         " is shorter than 1d",
           "spec.silentAgents");
  }

  void operator()(const AlertingSettings& s) {
    // The set views strings owned by s.labels; the loop stops at the first repeat, so three equal
    // labels give one finding.
    std::set<std::string_view> seen;
    for (const std::string& label : s.labels) {
      if (!seen.insert(label).second) {
        push("settings.alerting", "labels must be distinct", "spec.labels");
        break;
      }
    }
    // Unlike the repeat check, every bad name in every list is reported, repeats included, all at
    // path "spec".
    for (const TextList* list : {&s.labels, &s.required_tags, &s.required_any_tags,
                                 &s.forbidden_tags, &s.forbidden_alert_labels})
      for (const std::string& name : *list)
        if (!is_tag_name(name))
          push("settings.alerting", quoted(name) + " is not a label name", "spec");
  }

  // The tests, usage and assistant sections have no rules.
  template <class Other>
  void operator()(const Other&) {}

 private:
  void push(std::string_view code, std::string message, std::string_view path) {
    report(out_, file_, code, std::move(message), path);
  }

  // A setting is judged only when its table exists and the field is set; the finding's path is
  // "spec." followed by the row's name.
  void durations(std::initializer_list<DurationSetting> settings) {
    for (const DurationSetting& setting : settings)
      if (setting.value && *setting.value && !parse_duration(**setting.value).ok())
        push("spec.invalid_duration", "invalid duration " + quoted(**setting.value),
             "spec." + std::string(setting.name));
  }

  // Neither member owns its target, so both must outlive the visitor.
  std::string_view file_;
  Diagnostics& out_;
};

}  // namespace

void check_tap_limits(Diagnostics& out, std::string_view word, const std::optional<Tap>& tap,
                      std::string_view file) {
  if (!tap) return;
  // Codes are the caller's word joined to the rule with a dot, such as "vector.tap_events".
  auto push = [&](std::string_view rule, std::string_view message, std::string_view path) {
    push_diagnostic(out, with_path(make_diagnostic(std::string(word) + "." + std::string(rule),
                                                   message, file),
                                   path));
  };
  // Both bounds are inclusive: 1 and 300 pass, while 0 and 301 fail.
  if (tap->max_seconds && (*tap->max_seconds < 1 || *tap->max_seconds > 300))
    push("tap_seconds", "tap.maxSeconds must be 1 to 300", "spec.tap.maxSeconds");
  if (tap->max_events && (*tap->max_events < 1 || *tap->max_events > 500))
    push("tap_events", "tap.maxEvents must be 1 to 500", "spec.tap.maxEvents");
  // One finding however many empty keys.
  for (const std::string& key : tap->redact) {
    if (key.empty()) {
      push("tap_redact", "tap.redact holds non-empty keys", "spec.tap.redact");
      break;
    }
  }
}

void check_settings(std::string_view file, const SpecObject& object, Diagnostics& out) {
  // std::get throws std::bad_variant_access if the object's spec is not a SettingsBody, so only
  // Settings objects may be passed.
  std::visit(SettingsRules(file, out), std::get<SettingsBody>(object.spec));
}

}  // namespace qm::spec
