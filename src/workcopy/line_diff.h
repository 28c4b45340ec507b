// The line diff under `diff`, the three-way merge and the rebase: an edit
// script over whole lines by Myers' O(ND) search in linear space.
//
// The script is minimal unless a search grows too expensive, as in GNU
// diff: once one split of the search has cost more edits than a bound and
// still not found where its forward and backward halves meet, it takes the
// point either half has carried furthest and goes on from there, so that
// two large texts with little in common cost time near linear in their
// size rather than quadratic. The bound is at least 256 edits (and the
// square root of the line count) for texts that share only scattered lines:
// unrelated texts, or texts drawn from a few common lines such as blank
// lines and braces, where no script is more telling than another. It rises
// to at least 4096 (and 160 times that root) in proportion to the share of
// lines that lie in runs both texts share, runs too long to be chance; so
// edits, moved blocks and reordered sections keep their minimal script up
// to that much larger cost. Lines found on one side only never enter the
// search, so ordinary edits are nowhere near either bound.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace qm {

enum class DiffOpKind { Equal, Delete, Insert, Replace };

// One run of the script. Between two equal runs there is at most one other
// operation; the runs cover both line lists in order.
struct DiffOp {
  DiffOpKind kind = DiffOpKind::Equal;
  size_t old_start = 0;
  size_t old_len = 0;
  size_t new_start = 0;
  size_t new_len = 0;

  bool operator==(const DiffOp&) const = default;
};

// Lines cut after every "\n", "\r\n" and lone "\r", each keeping its
// terminator; a last piece without one is a line too.
std::vector<std::string_view> split_diff_lines(std::string_view text);

// The script between two line lists; lines are equal when their bytes are.
std::vector<DiffOp> diff_line_lists(std::span<const std::string_view> old_lines,
                                    std::span<const std::string_view> new_lines);

}  // namespace qm
