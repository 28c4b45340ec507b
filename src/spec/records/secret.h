// The Secret kind's records, and the reference by which other records name
// a Secret. No record here holds a secret's value: values are set and
// versioned apart from the spec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/selector.h"
#include "spec/records/enums.h"
#include "spec/reading.h"

namespace qm::spec {

struct SecretConstraints {
  Charset charset = Charset::Any;
  std::optional<uint32_t> max_length;
  bool operator==(const SecretConstraints&) const = default;
};

struct SecretSource {
  std::string connection;
  std::string path;
  std::optional<std::string> key;
  bool operator==(const SecretSource&) const = default;
};

struct Secret {
  Assurance min_assurance = Assurance::Low;
  Selector grant;
  // Absent and empty differ: an empty table still declares constraints.
  std::optional<SecretConstraints> constraints;
  std::optional<SecretSource> source;
  bool allow_in_unreviewed = false;
  bool operator==(const Secret&) const = default;
};

struct SecretRef {
  std::string secret_ref;
  bool operator==(const SecretRef&) const = default;
};

template <>
struct RecordInfo<SecretConstraints> {
  static constexpr std::string_view name = "SecretConstraints";
  static constexpr Field<SecretConstraints> fields[] = {
      defaulted<&SecretConstraints::charset>("charset"),
      optional<&SecretConstraints::max_length>("maxLength"),
  };
};

template <>
struct RecordInfo<SecretSource> {
  static constexpr std::string_view name = "SecretSource";
  static constexpr Field<SecretSource> fields[] = {
      required<&SecretSource::connection>("connection"),
      required<&SecretSource::path>("path"),
      optional<&SecretSource::key>("key"),
  };
};

template <>
struct RecordInfo<Secret> {
  static constexpr std::string_view name = "Secret";
  static constexpr Field<Secret> fields[] = {
      defaulted<&Secret::min_assurance>("minAssurance"),
      required<&Secret::grant>("grant"),
      optional<&Secret::constraints>("constraints"),
      optional<&Secret::source>("source"),
      defaulted<&Secret::allow_in_unreviewed>("allowInUnreviewed", WriteRule::IfTrue),
  };
};

template <>
struct RecordInfo<SecretRef> {
  static constexpr std::string_view name = "SecretRef";
  // A text here is most likely the password itself.
  static constexpr bool redact_found_value = true;
  static constexpr Field<SecretRef> fields[] = {
      required<&SecretRef::secret_ref>("secretRef"),
  };
};

}  // namespace qm::spec
