// The Targets kind's records: a target set, where its targets come from,
// who may use it and how far it may shrink.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/selector.h"
#include "spec/records/enums.h"
#include "spec/reading.h"
#include "spec/records/usable_by.h"

namespace qm::spec {

// Both limits are std::optional, so an absent key differs from 0; this record does not decide how
// the percent and the minimum combine.
struct TargetLimits {
  std::optional<uint32_t> removed_percent;
  std::optional<uint32_t> removed_min;
  bool operator==(const TargetLimits&) const = default;
};

struct HostsSource {
  Selector selector;
  bool operator==(const HostsSource&) const = default;
};

// Which keys make sense together is judged after reading.
struct TargetSource {
  std::optional<std::string> connection;
  std::optional<WapiObject> object;
  std::optional<std::string> network_view;
  std::vector<std::string> networks;
  // An attribute-name to text map; as a std::map its keys are unique and kept sorted, so it cannot
  // hold two entries under one attribute name.
  std::map<std::string, std::string> network_attrs;
  std::optional<std::string> name;
  std::optional<std::string> dns_view;
  // Wraps a Selector that HostsSource lists as required<>, so a present hosts source carries
  // exactly one selector.
  std::optional<HostsSource> hosts;
  bool operator==(const TargetSource&) const = default;
};

// A default-constructed Targets keys its targets by Address and has max = 1000, while usable_by,
// attrs and limits start empty.
struct Targets {
  UsableBy usable_by;
  TargetKey key = TargetKey::Address;
  std::map<std::string, std::string> attrs;
  uint32_t max = 1000;
  TargetLimits limits;
  TargetSource source;
  bool operator==(const Targets&) const = default;
};

// Both keys are registered through optional<>, matching the std::optional members, so neither has
// to appear.
template <>
struct RecordInfo<TargetLimits> {
  static constexpr std::string_view name = "TargetLimits";
  static constexpr Field<TargetLimits> fields[] = {
      optional<&TargetLimits::removed_percent>("removedPercent"),
      optional<&TargetLimits::removed_min>("removedMin"),
  };
};

template <>
struct RecordInfo<HostsSource> {
  static constexpr std::string_view name = "HostsSource";
  static constexpr Field<HostsSource> fields[] = {
      required<&HostsSource::selector>("selector"),
  };
};

template <>
struct RecordInfo<TargetSource> {
  static constexpr std::string_view name = "TargetSource";
  static constexpr Field<TargetSource> fields[] = {
      optional<&TargetSource::connection>("connection"),
      optional<&TargetSource::object>("object"),
      optional<&TargetSource::network_view>("networkView"),
      defaulted<&TargetSource::networks>("networks"),
      defaulted<&TargetSource::network_attrs>("networkAttrs"),
      optional<&TargetSource::name>("name"),
      optional<&TargetSource::dns_view>("dnsView"),
      optional<&TargetSource::hosts>("hosts"),
  };
};

// usableBy and limits are written with IfNonEmpty and key with UnlessDefault; source is the only
// required<> field of this record.
template <>
struct RecordInfo<Targets> {
  static constexpr std::string_view name = "Targets";
  static constexpr Field<Targets> fields[] = {
      defaulted<&Targets::usable_by>("usableBy", WriteRule::IfNonEmpty),
      defaulted<&Targets::key>("key", WriteRule::UnlessDefault),
      defaulted<&Targets::attrs>("attrs"),
      defaulted<&Targets::max>("max"),
      defaulted<&Targets::limits>("limits", WriteRule::IfNonEmpty),
      required<&Targets::source>("source"),
  };
};

}  // namespace qm::spec
