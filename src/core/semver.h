// Semantic versions (major.minor.patch with optional pre-release and build
// parts) and version requirements such as ">=1.2, <2" or "~7.3".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

struct SemVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"
  bool operator==(const SemVersion&) const = default;
};

// The whole text must be one version: three numbers without leading zeros,
// then optionally "-" and the pre-release, then "+" and the build. No white
// space, no "v" prefix.
Result<SemVersion> parse_semver(std::string_view text);

// Precedence: major, minor, patch, then the pre-release (a release ranks
// above its pre-releases), then the build identifiers, compared like
// pre-release ones, a version without build metadata ranking below one with
// some. Identifiers compare one by one: numeric ones by value and below
// alphanumeric ones, which compare byte-wise; when one list is a prefix of
// the other, the shorter ranks lower. Build identifiers of equal value
// ("7", "007") rank by length, so only equal versions compare equal.
std::strong_ordering compare_semver(const SemVersion& a, const SemVersion& b);

enum class VersionOp : uint8_t { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

// One comparator: the operator and a version whose minor and patch may be
// left out or given as a wildcard (both read as absent).
struct VersionComparator {
  VersionOp op = VersionOp::Caret;
  uint64_t major = 0;
  std::optional<uint64_t> minor;
  std::optional<uint64_t> patch;
  std::vector<std::string> pre;
  bool operator==(const VersionComparator&) const = default;
};

// Comparators joined by ","; none at all stands for the lone "*".
struct VersionReq {
  std::vector<VersionComparator> comparators;
  bool operator==(const VersionReq&) const = default;
};

// Operators = > >= < <= ~ ^ (none means ^), a version of one to three
// numbers whose minor and patch may be *, x or X, a pre-release only after
// a full version; white space around comparators and after operators.
Result<VersionReq> parse_version_req(std::string_view text);

}  // namespace qm
