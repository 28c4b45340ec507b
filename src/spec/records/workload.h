// The Workload kind: an agent deployment a Kubernetes connector runs, with
// its ports and their routes and its tolerations. The pieces below volumes,
// env and resources are in workload_parts.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "spec/records/enums.h"
#include "spec/reading.h"
#include "spec/records/workload_parts.h"

namespace qm::spec {

// Both name and host are optional, so a route with neither key still fits this record's shape.
struct WorkloadRoute {
  std::optional<std::string> name;
  std::optional<std::string> host;
  bool operator==(const WorkloadRoute&) const = default;
};

// port is uint16_t starting at 0, so it holds 0 to 65535; name is the text that
// WorkloadPodMonitor::port refers to.
struct WorkloadPort {
  std::string name;
  uint16_t port = 0;
  std::optional<std::string> protocol;
  std::vector<WorkloadRoute> routes;
  bool operator==(const WorkloadPort&) const = default;
};

// Taken as written; operators and effects are judged later.
struct Toleration {
  std::optional<std::string> key;
  // operator_ has a trailing underscore because operator is a C++ keyword; its key is spelled
  // "operator".
  std::optional<std::string> operator_;
  std::optional<std::string> value;
  std::optional<std::string> effect;
  bool operator==(const Toleration&) const = default;
};

template <>
struct RecordInfo<WorkloadRoute> {
  static constexpr std::string_view name = "WorkloadRoute";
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

// Only `replicas` has a default other than empty or absent: one replica.
struct Workload {
  // The connector that runs this workload is kept as its name text; nothing here checks that such
  // a connector exists.
  std::string connector;
  // Telegraf is only the initial value, since agentKind is listed as required<>.
  AgentKind agent_kind = AgentKind::Telegraf;
  std::string version;
  std::optional<std::string> image;
  uint32_t replicas = 1;
  TextTable labels;
  TextTable pod_annotations;
  std::vector<WorkloadPort> ports;
  // resources and persistence are std::optional records from workload_parts.h, so an absent block
  // differs from one present with empty contents.
  std::optional<WorkloadResources> resources;
  std::optional<WorkloadPersistence> persistence;
  std::vector<WorkloadVolume> volumes;
  // Being std::optional<uint32_t>, an absent value is distinct from 0.
  std::optional<uint32_t> max_unavailable;
  TextTable node_selector;
  std::vector<Toleration> tolerations;
  std::optional<std::string> priority_class_name;
  std::vector<WorkloadSpread> topology_spread;
  std::vector<WorkloadEnv> env;
  std::optional<WorkloadPodMonitor> pod_monitor;
  bool operator==(const Workload&) const = default;
};

// Only connector, agentKind and version are required<>. Each std::optional member goes through
// optional<> and every other member through defaulted<>, with no WriteRule given.
template <>
struct RecordInfo<Workload> {
  static constexpr std::string_view name = "Workload";
  static constexpr Field<Workload> fields[] = {
      required<&Workload::connector>("connector"),
      required<&Workload::agent_kind>("agentKind"),
      required<&Workload::version>("version"),
      optional<&Workload::image>("image"),
      defaulted<&Workload::replicas>("replicas"),
      defaulted<&Workload::labels>("labels"),
      defaulted<&Workload::pod_annotations>("podAnnotations"),
      defaulted<&Workload::ports>("ports"),
      optional<&Workload::resources>("resources"),
      optional<&Workload::persistence>("persistence"),
      defaulted<&Workload::volumes>("volumes"),
      optional<&Workload::max_unavailable>("maxUnavailable"),
      defaulted<&Workload::node_selector>("nodeSelector"),
      defaulted<&Workload::tolerations>("tolerations"),
      optional<&Workload::priority_class_name>("priorityClassName"),
      defaulted<&Workload::topology_spread>("topologySpread"),
      defaulted<&Workload::env>("env"),
      optional<&Workload::pod_monitor>("podMonitor"),
  };
};

}  // namespace qm::spec
