// The small records templates and layers are built of: parameter
// declarations, alert rules, an instance's forEach and a layer's defaults
// for its template uses. Reading checks shape and type only; what the
// values mean is judged by the template checks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "spec/records/enums.h"
#include "spec/reading.h"

namespace qm::spec {

using TextTable = std::map<std::string, std::string>;

struct Param {
  ParamType type = ParamType::String;
  bool required = false;
  std::optional<Json> default_;  // any value, kept whatever `type` says
  std::vector<std::string> values;
  bool alert = false;
  std::optional<std::string> description;
  bool operator==(const Param&) const = default;
};

template <>
struct RecordInfo<Param> {
  static constexpr std::string_view name = "Param";
  static constexpr Field<Param> fields[] = {
      required<&Param::type>("type"),
      defaulted<&Param::required>("required", WriteRule::IfTrue),
      optional<&Param::default_>("default"),
      defaulted<&Param::values>("values"),
      defaulted<&Param::alert>("alert", WriteRule::IfTrue),
      optional<&Param::description>("description"),
  };
};

// `expr` and `absent` are both optional here; the template checks decide
// which one an alert needs.
struct Alert {
  std::optional<std::string> expr;
  std::optional<std::string> absent;
  std::string window;
  std::string for_;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  TextTable labels;
  bool operator==(const Alert&) const = default;
};

template <>
struct RecordInfo<Alert> {
  static constexpr std::string_view name = "Alert";
  static constexpr Field<Alert> fields[] = {
      optional<&Alert::expr>("expr"),
      optional<&Alert::absent>("absent"),
      required<&Alert::window>("window"),
      required<&Alert::for_>("for"),
      optional<&Alert::summary>("summary"),
      optional<&Alert::description>("description"),
      defaulted<&Alert::labels>("labels"),
  };
};

struct ForEach {
  std::string param;
  std::optional<std::string> tag;
  bool operator==(const ForEach&) const = default;
};

template <>
struct RecordInfo<ForEach> {
  static constexpr std::string_view name = "ForEach";
  static constexpr Field<ForEach> fields[] = {
      required<&ForEach::param>("param"),
      optional<&ForEach::tag>("tag"),
  };
};

struct UseDefaults {
  TextTable tags;
  TextTable alert_labels;
  bool operator==(const UseDefaults&) const = default;
};

template <>
struct RecordInfo<UseDefaults> {
  static constexpr std::string_view name = "UseDefaults";
  static constexpr Field<UseDefaults> fields[] = {
      defaulted<&UseDefaults::tags>("tags"),
      defaulted<&UseDefaults::alert_labels>("alertLabels"),
  };
};

}  // namespace qm::spec
