// The generated Unicode property tables behind script_chars.h: sorted,
// disjoint, inclusive ranges of scalar values.
#pragma once

#include <span>

namespace qm::script_chars {

struct CharRange {
  char32_t lo;
  char32_t hi;
};

extern const std::span<const CharRange> kWhiteSpace;
extern const std::span<const CharRange> kAlphabetic;
extern const std::span<const CharRange> kNumeric;

}  // namespace qm::script_chars
