// Glob patterns: `*`, `?`, `[...]` classes and `\` escapes, matched against a
// whole text character by character. No character is special to the
// wildcards, `/` and `.` included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

struct GlobRange {
  char32_t low;
  char32_t high;
  bool operator==(const GlobRange&) const = default;
};

struct GlobToken {
  enum class Kind : uint8_t { Literal, AnyChar, AnyString, Class };
  Kind kind;
  char32_t literal = 0;  // Literal
  bool negated = false;  // Class
  // Class: the ranges [first_range, first_range + range_count) of the pattern.
  uint32_t first_range = 0;
  uint32_t range_count = 0;
  bool operator==(const GlobToken&) const = default;
};

struct GlobPattern {
  std::string source;  // the pattern text as written
  std::vector<GlobToken> tokens;
  std::vector<GlobRange> ranges;  // the members of every class, in order

  // The tokens follow from the source, so the source decides equality.
  bool operator==(const GlobPattern& other) const { return source == other.source; }
};

Result<GlobPattern> compile_glob(std::string_view pattern);

// True when the whole text matches. `ignore_ascii_case` folds A-Z to a-z
// and nothing else. Time is bounded by tokens times characters.
bool glob_match(const GlobPattern& pattern, std::string_view text, bool ignore_ascii_case = false);

}  // namespace qm
