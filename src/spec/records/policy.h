// The ApprovalPolicy and Placement kinds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/selector.h"
#include "spec/reading.h"

namespace qm::spec {

// any_host is required, require_external_ref falls back to false and external_ref_pattern to
// absent. Nothing here ties the last two together, so a pattern may be given while the requirement
// stays off.
struct ApprovalPolicy {
  Selector any_host;
  bool require_external_ref = false;
  std::optional<std::string> external_ref_pattern;
  bool operator==(const ApprovalPolicy&) const = default;
};

struct Placement {
  Selector among;
  // Required in documents despite the zero start value. As an unsigned 32-bit field it cannot hold
  // a negative count.
  uint32_t count = 0;
  std::optional<std::string> spread;
  // The one label the placement sets; its shape is judged later.
  std::map<std::string, std::string> label;
  std::optional<std::string> grace;
  bool operator==(const Placement&) const = default;
};

template <>
struct RecordInfo<ApprovalPolicy> {
  static constexpr std::string_view name = "ApprovalPolicy";
  static constexpr Field<ApprovalPolicy> fields[] = {
      required<&ApprovalPolicy::any_host>("anyHost"),
      defaulted<&ApprovalPolicy::require_external_ref>("requireExternalRef", WriteRule::IfTrue),
      optional<&ApprovalPolicy::external_ref_pattern>("externalRefPattern"),
  };
};

template <>
struct RecordInfo<Placement> {
  static constexpr std::string_view name = "Placement";
  // Only among, count and label must be present. spread and grace stay empty when absent and are
  // left out again on write.
  static constexpr Field<Placement> fields[] = {
      required<&Placement::among>("among"),
      required<&Placement::count>("count"),
      optional<&Placement::spread>("spread"),
      required<&Placement::label>("label"),
      optional<&Placement::grace>("grace"),
  };
};

}  // namespace qm::spec
