// The records below a Workload: topology spread, environment variables and
// where their values come from, the pod monitor, resources, persistence
// and volumes with their sources. Every text is taken as it is; names,
// quantities and the choice of one volume source are judged by validation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "spec/reading.h"

namespace qm::spec {

using TextTable = std::map<std::string, std::string>;

// max_skew starts at 1, not 0, and is defaulted<>; topology_key is the only required<> key.
struct WorkloadSpread {
  std::string topology_key;
  uint32_t max_skew = 1;
  std::optional<std::string> when_unsatisfiable;
  bool operator==(const WorkloadSpread&) const = default;
};

// Keys are the camelCase of the members, e.g. when_unsatisfiable as "whenUnsatisfiable".
template <>
struct RecordInfo<WorkloadSpread> {
  static constexpr std::string_view name = "WorkloadSpread";
  static constexpr Field<WorkloadSpread> fields[] = {
      required<&WorkloadSpread::topology_key>("topologyKey"),
      defaulted<&WorkloadSpread::max_skew>("maxSkew"),
      optional<&WorkloadSpread::when_unsatisfiable>("whenUnsatisfiable"),
  };
};

// Shared by configMapKeyRef and secretKeyRef in WorkloadEnvSource. `optional` is a
// std::optional<bool>, so it has three states: absent, true and false.
struct WorkloadKeyRef {
  std::string name;
  std::string key;
  std::optional<bool> optional;
  bool operator==(const WorkloadKeyRef&) const = default;
};

template <>
struct RecordInfo<WorkloadKeyRef> {
  static constexpr std::string_view name = "WorkloadKeyRef";
  static constexpr Field<WorkloadKeyRef> fields[] = {
      required<&WorkloadKeyRef::name>("name"),
      required<&WorkloadKeyRef::key>("key"),
      optional<&WorkloadKeyRef::optional>("optional"),
  };
};

// A single required fieldPath text, not parsed here.
struct WorkloadFieldRef {
  std::string field_path;
  bool operator==(const WorkloadFieldRef&) const = default;
};

template <>
struct RecordInfo<WorkloadFieldRef> {
  static constexpr std::string_view name = "WorkloadFieldRef";
  static constexpr Field<WorkloadFieldRef> fields[] = {
      required<&WorkloadFieldRef::field_path>("fieldPath"),
  };
};

// resource is required; divisor is an optional quantity kept as text.
struct WorkloadResourceFieldRef {
  std::string resource;
  std::optional<std::string> divisor;
  bool operator==(const WorkloadResourceFieldRef&) const = default;
};

template <>
struct RecordInfo<WorkloadResourceFieldRef> {
  static constexpr std::string_view name = "WorkloadResourceFieldRef";
  static constexpr Field<WorkloadResourceFieldRef> fields[] = {
      required<&WorkloadResourceFieldRef::resource>("resource"),
      optional<&WorkloadResourceFieldRef::divisor>("divisor"),
  };
};

// All four references are std::optional and none is required<>, so this record's shape allows any
// mix of them, from none to all four.
struct WorkloadEnvSource {
  std::optional<WorkloadKeyRef> config_map_key_ref;
  std::optional<WorkloadKeyRef> secret_key_ref;
  std::optional<WorkloadFieldRef> field_ref;
  std::optional<WorkloadResourceFieldRef> resource_field_ref;
  bool operator==(const WorkloadEnvSource&) const = default;
};

template <>
struct RecordInfo<WorkloadEnvSource> {
  static constexpr std::string_view name = "WorkloadEnvSource";
  static constexpr Field<WorkloadEnvSource> fields[] = {
      optional<&WorkloadEnvSource::config_map_key_ref>("configMapKeyRef"),
      optional<&WorkloadEnvSource::secret_key_ref>("secretKeyRef"),
      optional<&WorkloadEnvSource::field_ref>("fieldRef"),
      optional<&WorkloadEnvSource::resource_field_ref>("resourceFieldRef"),
  };
};

// value and value_from are both std::optional, so this record can hold either one, both or
// neither.
struct WorkloadEnv {
  std::string name;
  std::optional<std::string> value;
  std::optional<WorkloadEnvSource> value_from;
  bool operator==(const WorkloadEnv&) const = default;
};

template <>
struct RecordInfo<WorkloadEnv> {
  static constexpr std::string_view name = "WorkloadEnv";
  static constexpr Field<WorkloadEnv> fields[] = {
      required<&WorkloadEnv::name>("name"),
      optional<&WorkloadEnv::value>("value"),
      optional<&WorkloadEnv::value_from>("valueFrom"),
  };
};

// path, interval and scrape_timeout are texts kept unparsed; port is the only required<> key.
struct WorkloadPodMonitor {
  std::string port;  // the name of one of the workload's ports
  std::optional<std::string> path;
  std::optional<std::string> interval;
  std::optional<std::string> scrape_timeout;
  bool operator==(const WorkloadPodMonitor&) const = default;
};

template <>
struct RecordInfo<WorkloadPodMonitor> {
  static constexpr std::string_view name = "WorkloadPodMonitor";
  static constexpr Field<WorkloadPodMonitor> fields[] = {
      required<&WorkloadPodMonitor::port>("port"),
      optional<&WorkloadPodMonitor::path>("path"),
      optional<&WorkloadPodMonitor::interval>("interval"),
      optional<&WorkloadPodMonitor::scrape_timeout>("scrapeTimeout"),
  };
};

// requests and limits are TextTable maps from a name to a quantity text, and both are defaulted<>
// to empty.
struct WorkloadResources {
  TextTable requests;
  TextTable limits;
  bool operator==(const WorkloadResources&) const = default;
};

template <>
struct RecordInfo<WorkloadResources> {
  static constexpr std::string_view name = "WorkloadResources";
  static constexpr Field<WorkloadResources> fields[] = {
      defaulted<&WorkloadResources::requests>("requests"),
      defaulted<&WorkloadResources::limits>("limits"),
  };
};

// size is required text; storage_class is optional, so an absent storage class differs from an
// empty string.
struct WorkloadPersistence {
  std::string size;
  std::optional<std::string> storage_class;
  bool operator==(const WorkloadPersistence&) const = default;
};

template <>
struct RecordInfo<WorkloadPersistence> {
  static constexpr std::string_view name = "WorkloadPersistence";
  static constexpr Field<WorkloadPersistence> fields[] = {
      required<&WorkloadPersistence::size>("size"),
      optional<&WorkloadPersistence::storage_class>("storageClass"),
  };
};

// Both keys are optional, so an emptyDir written as an empty object still matches this record.
struct WorkloadEmptyDir {
  std::optional<std::string> size_limit;
  std::optional<std::string> medium;
  bool operator==(const WorkloadEmptyDir&) const = default;
};

template <>
struct RecordInfo<WorkloadEmptyDir> {
  static constexpr std::string_view name = "WorkloadEmptyDir";
  static constexpr Field<WorkloadEmptyDir> fields[] = {
      optional<&WorkloadEmptyDir::size_limit>("sizeLimit"),
      optional<&WorkloadEmptyDir::medium>("medium"),
  };
};

// Both key and path are required<>; this is the item type of WorkloadProjectedObject::items.
struct WorkloadKeyPath {
  std::string key;
  std::string path;
  bool operator==(const WorkloadKeyPath&) const = default;
};

template <>
struct RecordInfo<WorkloadKeyPath> {
  static constexpr std::string_view name = "WorkloadKeyPath";
  static constexpr Field<WorkloadKeyPath> fields[] = {
      required<&WorkloadKeyPath::key>("key"),
      required<&WorkloadKeyPath::path>("path"),
  };
};

// The `configMap` or `secret` of a projection.
struct WorkloadProjectedObject {
  std::string name;
  std::vector<WorkloadKeyPath> items;
  // Has three states, like WorkloadKeyRef::optional: absent, true or false.
  std::optional<bool> optional;
  bool operator==(const WorkloadProjectedObject&) const = default;
};

template <>
struct RecordInfo<WorkloadProjectedObject> {
  static constexpr std::string_view name = "WorkloadProjectedObject";
  static constexpr Field<WorkloadProjectedObject> fields[] = {
      required<&WorkloadProjectedObject::name>("name"),
      defaulted<&WorkloadProjectedObject::items>("items"),
      optional<&WorkloadProjectedObject::optional>("optional"),
  };
};

// Pairs a mount path with a fieldPath text; both are required<>, and this record is the item type
// of WorkloadDownwardApi.
struct WorkloadFieldPath {
  std::string path;
  std::string field_path;
  bool operator==(const WorkloadFieldPath&) const = default;
};

template <>
struct RecordInfo<WorkloadFieldPath> {
  static constexpr std::string_view name = "WorkloadFieldPath";
  static constexpr Field<WorkloadFieldPath> fields[] = {
      required<&WorkloadFieldPath::path>("path"),
      required<&WorkloadFieldPath::field_path>("fieldPath"),
  };
};

// items is required<> here, unlike WorkloadProjectedObject::items, which is defaulted<>.
struct WorkloadDownwardApi {
  std::vector<WorkloadFieldPath> items;
  bool operator==(const WorkloadDownwardApi&) const = default;
};

template <>
struct RecordInfo<WorkloadDownwardApi> {
  static constexpr std::string_view name = "WorkloadDownwardApi";
  static constexpr Field<WorkloadDownwardApi> fields[] = {
      required<&WorkloadDownwardApi::items>("items"),
  };
};

// Each of configMap, secret and downwardAPI is optional; config_map and secret share the
// WorkloadProjectedObject record.
struct WorkloadProjection {
  std::optional<WorkloadProjectedObject> config_map;
  std::optional<WorkloadProjectedObject> secret;
  std::optional<WorkloadDownwardApi> downward_api;
  bool operator==(const WorkloadProjection&) const = default;
};

// The key is spelled "downwardAPI" with upper-case API rather than the plain camelCase of
// downward_api.
template <>
struct RecordInfo<WorkloadProjection> {
  static constexpr std::string_view name = "WorkloadProjection";
  static constexpr Field<WorkloadProjection> fields[] = {
      optional<&WorkloadProjection::config_map>("configMap"),
      optional<&WorkloadProjection::secret>("secret"),
      optional<&WorkloadProjection::downward_api>("downwardAPI"),
  };
};

// sources is required<> and keeps the projections in a vector, in sequence.
struct WorkloadProjected {
  std::vector<WorkloadProjection> sources;
  bool operator==(const WorkloadProjected&) const = default;
};

template <>
struct RecordInfo<WorkloadProjected> {
  static constexpr std::string_view name = "WorkloadProjected";
  static constexpr Field<WorkloadProjected> fields[] = {
      required<&WorkloadProjected::sources>("sources"),
  };
};

// Mounted read-only unless `readOnly` is false.
struct WorkloadVolume {
  std::string name;
  std::string mount_path;
  bool read_only = true;
  // config_map, secret and persistent_volume_claim are plain name texts here, while empty_dir and
  // projected are nested records.
  std::optional<std::string> config_map;
  std::optional<std::string> secret;
  std::optional<std::string> persistent_volume_claim;
  // Because the member itself is std::optional, an emptyDir present with both of its fields absent
  // is distinct from having no emptyDir at all.
  std::optional<WorkloadEmptyDir> empty_dir;
  std::optional<WorkloadProjected> projected;
  bool operator==(const WorkloadVolume&) const = default;
};

// name and mountPath are required<>; readOnly is defaulted<> with no WriteRule given, and the five
// sources are optional<>.
template <>
struct RecordInfo<WorkloadVolume> {
  static constexpr std::string_view name = "WorkloadVolume";
  static constexpr Field<WorkloadVolume> fields[] = {
      required<&WorkloadVolume::name>("name"),
      required<&WorkloadVolume::mount_path>("mountPath"),
      defaulted<&WorkloadVolume::read_only>("readOnly"),
      optional<&WorkloadVolume::config_map>("configMap"),
      optional<&WorkloadVolume::secret>("secret"),
      optional<&WorkloadVolume::persistent_volume_claim>("persistentVolumeClaim"),
      optional<&WorkloadVolume::empty_dir>("emptyDir"),
      optional<&WorkloadVolume::projected>("projected"),
  };
};

}  // namespace qm::spec
