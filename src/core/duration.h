// Spans of time written as number-and-unit texts: 30s, 1h30m, 1.5d, 250ms.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

struct Duration {
  uint64_t seconds = 0;
  uint32_t nanos = 0;  // 0..999,999,999

  uint64_t total_nanos() const { return seconds * 1'000'000'000u + nanos; }
  auto operator<=>(const Duration&) const = default;
};

// The longest span a text may give: 100 years of 365 days.
inline constexpr uint64_t kMaxDurationSeconds = 3'153'600'000;

// Parts of a number and a unit (d h m s ms us µs ns), summed; `0` alone is
// zero. The total is rounded to the nearest nanosecond, ties to even.
Result<Duration> parse_duration(std::string_view text);

// A number and one unit, for messages: 5s, 250ms, 1.5s, 1µs, 0ns.
std::string format_duration(Duration d);

}  // namespace qm
