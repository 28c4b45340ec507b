// A layer's use of a template, and rollout policies with their stages,
// time windows and guardrails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/selector.h"
#include "spec/records/enums.h"
#include "spec/reading.h"

namespace qm::spec {

using TextTable = std::map<std::string, std::string>;

// template_ has a trailing underscore because template is a C++ keyword; its key is still spelled
// "template".
struct Use {
  std::string template_;
  std::map<std::string, Json> with;  // a value per template parameter, any kind
  TextTable tags;
  TextTable alert_labels;
  std::optional<std::string> notes;
  bool operator==(const Use&) const = default;
};

// with, tags and alertLabels are defaulted<>, so template is the only required<> key of the five.
template <>
struct RecordInfo<Use> {
  static constexpr std::string_view name = "Use";
  static constexpr Field<Use> fields[] = {
      required<&Use::template_>("template"),
      defaulted<&Use::with>("with"),
      defaulted<&Use::tags>("tags"),
      defaulted<&Use::alert_labels>("alertLabels"),
      optional<&Use::notes>("notes"),
  };
};

// agent_kinds is required<>, so each rollout policy names the agent kinds it covers through this
// list of AgentKind values.
struct AppliesTo {
  std::vector<AgentKind> agent_kinds;
  bool operator==(const AppliesTo&) const = default;
};

template <>
struct RecordInfo<AppliesTo> {
  static constexpr std::string_view name = "AppliesTo";
  static constexpr Field<AppliesTo> fields[] = {
      required<&AppliesTo::agent_kinds>("agentKinds"),
  };
};

// All four keys are required<>; days, from, to and time_zone are kept as text and not parsed into
// times here.
struct Window {
  std::vector<std::string> days;
  std::string from;
  std::string to;
  std::string time_zone;
  bool operator==(const Window&) const = default;
};

template <>
struct RecordInfo<Window> {
  static constexpr std::string_view name = "Window";
  static constexpr Field<Window> fields[] = {
      required<&Window::days>("days"),
      required<&Window::from>("from"),
      required<&Window::to>("to"),
      required<&Window::time_zone>("timeZone"),
  };
};

// approval starts false and is written only under WriteRule::IfTrue; windows starts as an empty
// list.
struct Stage {
  std::string name;
  Selector selector;
  std::optional<std::string> bake_time;  // a duration text
  std::vector<Window> windows;
  bool approval = false;
  bool operator==(const Stage&) const = default;
};

template <>
struct RecordInfo<Stage> {
  static constexpr std::string_view name = "Stage";
  static constexpr Field<Stage> fields[] = {
      required<&Stage::name>("name"),
      required<&Stage::selector>("selector"),
      optional<&Stage::bake_time>("bakeTime"),
      defaulted<&Stage::windows>("windows"),
      defaulted<&Stage::approval>("approval", WriteRule::IfTrue),
  };
};

// Ratios; their range is judged by validation.
struct Guardrails {
  // Each ratio is a std::optional<double>, so an absent key is distinct from 0.0.
  std::optional<double> min_in_sync_ratio;
  std::optional<double> max_health_regression;
  std::optional<double> max_not_reporting;
  bool operator==(const Guardrails&) const = default;
};

// Keys mirror the members in camelCase, e.g. min_in_sync_ratio as "minInSyncRatio".
template <>
struct RecordInfo<Guardrails> {
  static constexpr std::string_view name = "Guardrails";
  static constexpr Field<Guardrails> fields[] = {
      optional<&Guardrails::min_in_sync_ratio>("minInSyncRatio"),
      optional<&Guardrails::max_health_regression>("maxHealthRegression"),
      optional<&Guardrails::max_not_reporting>("maxNotReporting"),
  };
};

// applies_to and stages are required<>, while guardrails is defaulted<>; a default Guardrails has
// all three ratios absent.
struct RolloutPolicy {
  AppliesTo applies_to;
  std::vector<Stage> stages;
  Guardrails guardrails;
  bool operator==(const RolloutPolicy&) const = default;
};

template <>
struct RecordInfo<RolloutPolicy> {
  static constexpr std::string_view name = "RolloutPolicy";
  static constexpr Field<RolloutPolicy> fields[] = {
      required<&RolloutPolicy::applies_to>("appliesTo"),
      required<&RolloutPolicy::stages>("stages"),
      defaulted<&RolloutPolicy::guardrails>("guardrails"),
  };
};

}  // namespace qm::spec
