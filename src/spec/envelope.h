// One spec document as a typed object: the envelope (apiVersion, kind,
// metadata, spec) checked in a fixed order, and the body read by kind.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "core/types.h"
#include "spec/records/bodies.h"
#include "spec/reading.h"
#include "spec/records/pipeline.h"
#include "spec/records/policy.h"
#include "spec/records/secret.h"
#include "spec/records/suite.h"
#include "spec/records/targets.h"
#include "spec/records/tests.h"
#include "spec/records/usage.h"
#include "spec/records/workload.h"
#include "spec/records/use_rollout.h"

namespace qm::spec {

struct Metadata {
  std::string name;
  std::string owner;
  std::optional<std::string> description;
  std::map<std::string, std::string> labels;
  bool operator==(const Metadata&) const = default;
};

template <>
struct RecordInfo<Metadata> {
  static constexpr std::string_view name = "Metadata";
  static constexpr Field<Metadata> fields[] = {
      required<&Metadata::name>("name"),
      required<&Metadata::owner>("owner"),
      optional<&Metadata::description>("description"),
      defaulted<&Metadata::labels>("labels"),
  };
};

// The body of each kind, in the kinds' value order: the alternative's index
// is the kind's value.
using Spec = std::variant<Layer, Route, Secret, Test, TestModule, Monitor, Suite, Usage, Workload,
                          RolloutPolicy, ApprovalPolicy, SettingsBody, Placement, Template,
                          Targets, Pipeline, Attachment, Environment>;
static_assert(std::variant_size_v<Spec> == kSpecKindCount);

struct SpecObject {
  SpecKind kind = SpecKind::Layer;
  Metadata metadata;
  Spec spec;
  bool operator==(const SpecObject&) const = default;
};

// The only apiVersion there is; it is not stored, writers put it back.
inline constexpr std::string_view kApiVersion = "v1";

// Reads one document's value tree (left as it is) into an object, or gives
// the first failure's message: the top-level keys, apiVersion, kind,
// metadata and then the body.
Result<SpecObject> parse_object_envelope(const Json& document);

}  // namespace qm::spec
