/*
 * Classifies code points by Unicode property through binary search over sorted range tables, with
 * ASCII shortcuts.
 */
#include "testscript/script_chars.h"

#include <algorithm>

#include "testscript/script_chars_table.h"

namespace qm {
namespace {

bool in_ranges(std::span<const script_chars::CharRange> ranges, char32_t c) {
  // The first range with lo above c is found; c matches only if the range before it reaches c, so
  // ranges 9-13 and 32-32 with c = 10 give true.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const script_chars::CharRange& r) { return v < r.lo; });
  return it != ranges.begin() && c <= std::prev(it)->hi;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return in_ranges(script_chars::kWhiteSpace, c);
}

bool is_unicode_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return in_ranges(script_chars::kAlphabetic, c);
}

bool is_unicode_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return in_ranges(script_chars::kNumeric, c);
}

}  // namespace qm
