/*
 * Renders what `diff` prints. unified_file_diff diffs the lines of two texts and lets cut_hunks
 * keep three context lines around changes. It then prints headers, ranges and marked lines.
 * print_overlay_diff diffs each selected file against its base text and counts added and removed
 * lines. It also groups every change by its trimmed old and new lines, and lists the changes that
 * appear in two or more files.
 */
#include "workcopy/overlay_diff.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "workcopy/line_diff.h"

namespace qm {

namespace {

constexpr size_t kContext = 3;

// A piece of an operation that goes into a hunk.
using HunkPart = DiffOp;

// This is meant for Equal ops, whose two lengths match. It keeps the first count lines at the same
// starts.
DiffOp first_lines(DiffOp op, size_t count) {
  op.old_len = op.new_len = std::min(op.old_len, count);
  return op;
}

// This keeps the last count lines of an Equal op by moving both starts forward by the lines
// dropped.
DiffOp last_lines(DiffOp op, size_t count) {
  size_t keep = std::min(op.old_len, count);
  op.old_start += op.old_len - keep;
  op.new_start += op.new_len - keep;
  op.old_len = op.new_len = keep;
  return op;
}

// An empty range prints its 0-based start, which is the number of the line before it. For example,
// an insertion into an empty file gives "0,0", index 2 alone gives "3", and three lines from index
// 1 give "2,3".
std::string range_text(size_t start, size_t length) {
  if (length == 1) return fmt::format("{}", start + 1);
  if (length == 0) return fmt::format("{},0", start);
  return fmt::format("{},{}", start + 1, length);
}

// Lines end only at "\n" or "\r", so any other last byte marks a final line without a terminator.
// A line ending in a lone "\r" is written as it is, and the next mark follows it directly.
void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.back() != '\n' && line.back() != '\r') out += "\n\\ No newline at end of file\n";
}

// A leading equal run keeps its last three lines and a trailing one its first three. A middle run
// longer than six lines ends the current hunk with its first three lines and opens the next hunk
// with its last three. So six equal lines keep one hunk and seven split it.
std::vector<std::vector<HunkPart>> cut_hunks(const std::vector<DiffOp>& ops) {
  std::vector<std::vector<HunkPart>> hunks(1);
  for (size_t i = 0; i < ops.size(); ++i) {
    DiffOp op = ops[i];
    if (op.kind == DiffOpKind::Equal) {
      if (i == 0) op = last_lines(op, kContext);
      if (i + 1 == ops.size()) op = first_lines(op, kContext);
      if (op.old_len > 2 * kContext) {
        hunks.back().push_back(first_lines(op, kContext));
        hunks.emplace_back().push_back(last_lines(op, kContext));
        continue;
      }
    }
    hunks.back().push_back(op);
  }
  const auto& last = hunks.back();
  // The last hunk is dropped when there were no ops or the whole script was one Equal run, so
  // texts with the same lines give no hunks.
  if (last.empty() || (last.size() == 1 && last[0].kind == DiffOpKind::Equal)) hunks.pop_back();
  return hunks;
}

// A replacement's lines as the summary compares and shows them.
std::vector<std::string> trimmed(const std::vector<std::string_view>& lines, size_t start, size_t length) {
  std::vector<std::string> out;
  for (size_t i = start; i < start + length; ++i) out.emplace_back(trim_end_white_space(lines[i]));
  return out;
}

}  // namespace

std::string unified_file_diff(std::string_view path, std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> old_lines = split_diff_lines(old_text);
  std::vector<std::string_view> new_lines = split_diff_lines(new_text);
  std::vector<std::vector<HunkPart>> hunks = cut_hunks(diff_line_lists(old_lines, new_lines));
  if (hunks.empty()) return "";
  std::string out = fmt::format("--- a/{}\n+++ b/{}\n", path, path);
  for (const auto& hunk : hunks) {
    const DiffOp& first = hunk.front();
    const DiffOp& last = hunk.back();
    out += fmt::format("@@ -{} +{} @@\n", range_text(first.old_start, last.old_start + last.old_len - first.old_start),
                       range_text(first.new_start, last.new_start + last.new_len - first.new_start));
    for (const DiffOp& part : hunk) {
      if (part.kind == DiffOpKind::Equal) {
        for (size_t i = 0; i < part.old_len; ++i) append_line(out, ' ', old_lines[part.old_start + i]);
        continue;
      }
      for (size_t i = 0; i < part.old_len; ++i) append_line(out, '-', old_lines[part.old_start + i]);
      for (size_t i = 0; i < part.new_len; ++i) append_line(out, '+', new_lines[part.new_start + i]);
    }
  }
  return out;
}

std::string print_overlay_diff(const SpecFiles& base, const FileChanges& selected) {
  using Key = std::pair<std::vector<std::string>, std::vector<std::string>>;
  std::map<Key, std::set<std::string>> replacements;
  std::string out;
  for (const auto& [path, text] : selected) {
    auto old = base.find(path);
    std::string_view old_text = old == base.end() ? std::string_view() : std::string_view(old->second);
    std::string_view new_text = text ? std::string_view(*text) : std::string_view();
    std::vector<std::string_view> old_lines = split_diff_lines(old_text);
    std::vector<std::string_view> new_lines = split_diff_lines(new_text);
    size_t added = 0;
    size_t removed = 0;
    for (const DiffOp& op : diff_line_lists(old_lines, new_lines)) {
      if (op.kind == DiffOpKind::Equal) continue;
      added += op.new_len;
      removed += op.old_len;
      // Keys hold trimmed lines, so a change that differs only in trailing white space matches
      // across files. The set stores each path once, so a change repeated within one file does not
      // count twice.
      replacements[Key(trimmed(old_lines, op.old_start, op.old_len), trimmed(new_lines, op.new_start, op.new_len))]
          .insert(path);
    }
    // Deletion wins: a path with no new text reads "(deleted)" even when it is missing from base.
    std::string_view suffix = !text ? " (deleted)" : old == base.end() ? " (added)" : "";
    out += fmt::format(" {} | +{} -{}{}\n", path, added, removed, suffix);
  }
  out += fmt::format(" {} file(s) changed\n", selected.size());
  bool heading = false;
  for (const auto& [key, paths] : replacements) {
    if (paths.size() < 2) continue;
    if (!heading) out += "repeated replacements:\n";
    heading = true;
    out += fmt::format(" {} files:\n", paths.size());
    for (const auto& line : key.first) out += fmt::format("   -{}\n", line);
    for (const auto& line : key.second) out += fmt::format("   +{}\n", line);
  }
  return out;
}

}  // namespace qm
