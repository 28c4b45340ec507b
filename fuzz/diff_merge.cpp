// The line diff and the three-way merge on arbitrary texts (base, ours and
// theirs cut at NUL bytes): no crash, the script rebuilds the new text from
// the old one, and a merge with one side unchanged gives the other side.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workcopy/line_diff.h"
#include "workcopy/merge3.h"
#include "workcopy/overlay_diff.h"

namespace {

void check_script(std::string_view old_text, std::string_view new_text) {
  auto old_lines = qm::split_diff_lines(old_text);
  auto new_lines = qm::split_diff_lines(new_text);
  std::string rebuilt;
  size_t i = 0;
  for (const qm::DiffOp& op : qm::diff_line_lists(old_lines, new_lines)) {
    if (op.old_start != i) std::abort();
    if (op.kind == qm::DiffOpKind::Equal) {
      for (size_t k = 0; k < op.old_len; ++k) {
        if (old_lines[op.old_start + k] != new_lines[op.new_start + k]) std::abort();
        rebuilt += old_lines[op.old_start + k];
      }
    } else {
      for (size_t k = 0; k < op.new_len; ++k) rebuilt += new_lines[op.new_start + k];
    }
    i += op.old_len;
  }
  if (i != old_lines.size() || rebuilt != new_text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int k = 0; k < 2; ++k) {
    size_t cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    parts[k] = input.substr(0, cut);
    input.remove_prefix(cut + 1);
  }
  parts[2] = input;
  check_script(parts[0], parts[1]);
  check_script(parts[1], parts[2]);
  (void)qm::unified_file_diff("f.toml", parts[0], parts[2]);
  qm::MergeOutcome merged = qm::merge3_text(parts[0], parts[1], parts[2], "ours", "theirs");
  if (merged.conflicts > 0 && merged.text.find("<<<<<<< ours\n") == std::string::npos) std::abort();
  if (qm::merge3_text(parts[0], parts[0], parts[2], "o", "t").text != parts[2]) std::abort();
  if (qm::merge3_text(parts[0], parts[1], parts[0], "o", "t").text != parts[1]) std::abort();
  return 0;
}
