// The pieces of a Workload's ports and scheduling: ports with their routes,
// and tolerations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spec/reading.h"

namespace qm::spec {

// A route of a port; both members are optional, so a route may carry a name, a host, both or
// neither.
struct WorkloadRoute {
  std::optional<std::string> name;
  std::optional<std::string> host;
  bool operator==(const WorkloadRoute&) const = default;
};

struct WorkloadPort {
  std::string name;
  // The uint16_t type caps a port at 65535; the value 0 here is only what a default-built record
  // holds.
  uint16_t port = 0;
  std::optional<std::string> protocol;
  // Listed as defaulted rather than optional below, so it is a plain vector, not wrapped in
  // std::optional.
  std::vector<WorkloadRoute> routes;
  bool operator==(const WorkloadPort&) const = default;
};

// Taken as written; operators and effects are judged later.
struct Toleration {
  std::optional<std::string> key;
  // The trailing underscore is there because operator is a C++ keyword; the record table below
  // maps it to the key "operator".
  std::optional<std::string> operator_;
  std::optional<std::string> value;
  std::optional<std::string> effect;
  bool operator==(const Toleration&) const = default;
};

template <>
struct RecordInfo<WorkloadRoute> {
  static constexpr std::string_view name = "WorkloadRoute";
  // Each entry binds a member pointer to its key; required, optional and defaulted differ per
  // field as listed.
  static constexpr Field<WorkloadRoute> fields[] = {
      optional<&WorkloadRoute::name>("name"),
      optional<&WorkloadRoute::host>("host"),
  };
};

template <>
struct RecordInfo<WorkloadPort> {
  static constexpr std::string_view name = "WorkloadPort";
  static constexpr Field<WorkloadPort> fields[] = {
      required<&WorkloadPort::name>("name"),
      required<&WorkloadPort::port>("port"),
      optional<&WorkloadPort::protocol>("protocol"),
      defaulted<&WorkloadPort::routes>("routes"),
  };
};

template <>
struct RecordInfo<Toleration> {
  static constexpr std::string_view name = "Toleration";
  static constexpr Field<Toleration> fields[] = {
      optional<&Toleration::key>("key"),
      optional<&Toleration::operator_>("operator"),
      optional<&Toleration::value>("value"),
      optional<&Toleration::effect>("effect"),
  };
};

}  // namespace qm::spec
