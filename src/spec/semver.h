// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH with an optional
// pre-release after "-" and build metadata after "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::spec {

struct SemVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // dot-separated identifiers, empty when none

  bool operator==(const SemVersion&) const = default;
};

// Strict: numbers without leading zeros that fit 64 bits, identifiers of
// ASCII letters, digits and "-", none empty, and numeric pre-release
// identifiers without leading zeros. No white space, no "v".
std::optional<SemVersion> parse_semver(std::string_view text);

std::string semver_text(const SemVersion& version);

}  // namespace qm::spec
