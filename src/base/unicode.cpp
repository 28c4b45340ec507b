/*
 * Unicode character classes answered by binary search over the range tables included below; each
 * predicate is one table lookup, except that is_hidden decides characters below 0x7F directly.
 */
#include "base/unicode.h"

#include <algorithm>
#include <iterator>

namespace qm::unicode {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

#include "base/unicode_tables.inc"

template <size_t N>
bool in(const Range (&table)[N], char32_t c) {
  // Tables must be sorted by first and not overlap: only the range just before the first one
  // starting after c can hold c.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(table) && c <= std::prev(it)->last;
}

}  // namespace

bool is_hidden(char32_t c) {
  if (c < 0x7F) return c < 0x20;
  return in(kQuotedEscapeRanges, c);
}

bool is_white_space(char32_t c) { return in(kWhiteSpaceRanges, c); }

bool is_alphabetic(char32_t c) { return in(kAlphabeticRanges, c); }

bool is_numeric(char32_t c) { return in(kNumericRanges, c); }

}  // namespace qm::unicode
