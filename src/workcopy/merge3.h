// Three-way text merge: two edited versions of a text merged against the
// text both started from, with labelled conflict blocks where both sides
// changed the same lines differently. Pure: reads and writes nothing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct MergeOutcome {
  std::string text;
  unsigned conflicts = 0;
};

// One side's change against the base: base lines [start, end) replaced by
// `lines`; start == end is an insertion before base line `start`.
struct Hunk {
  size_t start = 0;
  size_t end = 0;
  std::vector<std::string_view> lines;

  bool operator==(const Hunk&) const = default;
};

// Lines cut after "\n" only (a "\r" belongs to its line), each keeping it.
std::vector<std::string_view> collect_merge_lines(std::string_view text);

// The side's hunks in base order; runs of changes with no equal line
// between them are one hunk, so no two hunks overlap or touch.
std::vector<Hunk> line_hunks(std::span<const std::string_view> base, std::span<const std::string_view> side);

// The side's lines for base lines [start, end), given its hunks inside.
std::vector<std::string_view> apply_side_hunks(std::span<const std::string_view> base, size_t start, size_t end,
                                               std::span<const Hunk> hunks);

MergeOutcome merge3_text(std::string_view base, std::string_view ours, std::string_view theirs,
                         std::string_view label_ours, std::string_view label_theirs);

}  // namespace qm
