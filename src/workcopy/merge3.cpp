/*
 * Merges two edited texts against their common base, line by line. Each side is cut at line feeds
 * and diffed against the base, and the changes become hunks that replace base ranges. merge3_text
 * then walks both hunk lists in base order and joins hunks that overlap or touch into one region.
 * Base lines between regions are copied as they are. A region changed by one side, or changed
 * alike by both, takes those lines; any other region becomes a labelled conflict block and is
 * counted.
 */
#include "workcopy/merge3.h"

#include <algorithm>

#include <fmt/format.h>

#include "workcopy/line_diff.h"

namespace qm {

std::vector<std::string_view> collect_merge_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<Hunk> line_hunks(std::span<const std::string_view> base, std::span<const std::string_view> side) {
  std::vector<Hunk> hunks;
  for (const DiffOp& op : diff_line_lists(base, side)) {
    if (op.kind == DiffOpKind::Equal) continue;
    auto lines = side.subspan(op.new_start, op.new_len);
    if (!hunks.empty() && hunks.back().end == op.old_start) {
      hunks.back().end = op.old_start + op.old_len;
      hunks.back().lines.insert(hunks.back().lines.end(), lines.begin(), lines.end());
      continue;
    }
    hunks.push_back(Hunk{op.old_start, op.old_start + op.old_len, {lines.begin(), lines.end()}});
  }
  return hunks;
}

std::vector<std::string_view> apply_side_hunks(std::span<const std::string_view> base, size_t start, size_t end,
                                               std::span<const Hunk> hunks) {
  std::vector<std::string_view> out;
  size_t position = start;
  for (const Hunk& hunk : hunks) {
    out.insert(out.end(), base.begin() + position, base.begin() + hunk.start);
    out.insert(out.end(), hunk.lines.begin(), hunk.lines.end());
    position = hunk.end;
  }
  out.insert(out.end(), base.begin() + position, base.begin() + end);
  return out;
}

namespace {

// Every region, every side of a conflict and the base between regions
// ends with a line feed in the output, whatever the inputs end with.
void ensure_newline(std::string& out) {
  // This keeps a final line that has no terminator from running into the next piece, such as
  // "=======". Empty output stays empty, so a text that begins with a region gets no leading blank
  // line.
  if (!out.empty() && out.back() != '\n') out += '\n';
}

void append_lines(std::string& out, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) out += line;
}

bool ends_with_newline(std::string_view text) { return !text.empty() && text.back() == '\n'; }

}  // namespace

MergeOutcome merge3_text(std::string_view base, std::string_view ours, std::string_view theirs,
                         std::string_view label_ours, std::string_view label_theirs) {
  // Byte-equal inputs skip the line merge and return one text untouched, whatever its ending. Base
  // "a\n" with both sides "b" gives "b".
  if (ours == theirs || base == theirs) return {std::string(ours), 0};
  if (base == ours) return {std::string(theirs), 0};

  const std::vector<std::string_view> base_lines = collect_merge_lines(base);
  const std::vector<std::string_view> our_lines = collect_merge_lines(ours);
  const std::vector<std::string_view> their_lines = collect_merge_lines(theirs);
  const std::vector<Hunk> our_hunks = line_hunks(base_lines, our_lines);
  const std::vector<Hunk> their_hunks = line_hunks(base_lines, their_lines);

  MergeOutcome result;
  std::string& out = result.text;
  std::span<const std::string_view> all_base(base_lines);
  size_t p = 0;
  size_t o = 0;
  size_t t = 0;
  // Each pass builds one region from the earliest unused hunk. On equal starts ours opens the
  // region, but the growth loop still takes theirs at that start.
  while (o < our_hunks.size() || t < their_hunks.size()) {
    bool theirs_first =
        t < their_hunks.size() && (o == our_hunks.size() || their_hunks[t].start < our_hunks[o].start);
    const size_t start = theirs_first ? their_hunks[t].start : our_hunks[o].start;
    size_t end = theirs_first ? their_hunks[t].end : our_hunks[o].end;
    // Hunks that start where the region ends join it: changes that only
    // touch, and insertions at one base line, are decided together.
    const size_t o_first = o;
    const size_t t_first = t;
    for (bool grew = true; grew;) {
      grew = false;
      for (; o < our_hunks.size() && our_hunks[o].start <= end; ++o, grew = true) end = std::max(end, our_hunks[o].end);
      for (; t < their_hunks.size() && their_hunks[t].start <= end; ++t, grew = true)
        end = std::max(end, their_hunks[t].end);
    }
    // Every hunk starting at or before the previous end has been taken, so start lies past p
    // except in the first region.
    append_lines(out, all_base.subspan(p, start - p));
    ensure_newline(out);
    std::span<const Hunk> ours_in(our_hunks.data() + o_first, o - o_first);
    std::span<const Hunk> theirs_in(their_hunks.data() + t_first, t - t_first);
    std::vector<std::string_view> ours_side = apply_side_hunks(base_lines, start, end, ours_in);
    std::vector<std::string_view> theirs_side = apply_side_hunks(base_lines, start, end, theirs_in);
    // When theirs has no hunk here, or both sides build the same lines, ours is taken once.
    // Identical insertions or deletions on both sides therefore appear only once.
    if (theirs_in.empty() || ours_side == theirs_side) {
      append_lines(out, ours_side);
      ensure_newline(out);
    } else if (ours_in.empty()) {
      append_lines(out, theirs_side);
      ensure_newline(out);
    } else {
      out += fmt::format("<<<<<<< {}\n", label_ours);
      append_lines(out, ours_side);
      ensure_newline(out);
      out += "=======\n";
      append_lines(out, theirs_side);
      ensure_newline(out);
      out += fmt::format(">>>>>>> {}\n", label_theirs);
      ++result.conflicts;
    }
    p = end;
  }
  append_lines(out, all_base.subspan(p));
  ensure_newline(out);
  // The final line feed is dropped only when no input ended with one and no conflict was written.
  // For example, "a\nb\nc" merged with "A\nb\nc" and "a\nb\nC" gives "A\nb\nC".
  if (!ends_with_newline(base) && !ends_with_newline(ours) && !ends_with_newline(theirs) && !out.empty() &&
      out.back() == '\n' && result.conflicts == 0)
    out.pop_back();
  return result;
}

}  // namespace qm
