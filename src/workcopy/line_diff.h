// The line diff under `diff`, the three-way merge and the rebase: a minimal
// edit script over whole lines (Myers' O(ND) search in linear space, with no
// time limit, so the script is always minimal).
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
