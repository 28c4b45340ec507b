// Probe subcommands for the line diff and the three-way merge: each writes
// its result to standard output byte for byte.
#include <string>

#include <fmt/format.h>

#include "base/files.h"
#include "probe/probe.h"
#include "workcopy/merge3.h"
#include "workcopy/overlay_diff.h"

namespace {

using qm::probe::Args;

// The files' texts, or the reading error on standard error.
bool read_all(Args paths, std::vector<std::string>& texts) {
  for (const std::string& path : paths) {
    auto text = qm::read_file(path);
    if (!text) {
      qm::probe::err(text.error().chain() + "\n");
      return false;
    }
    texts.push_back(std::move(*text));
  }
  return true;
}

qm::probe::Command unified_diff_cmd("unified-diff", "SPEC_PATH OLD_FILE NEW_FILE", [](Args args) {
  if (args.size() != 3) return qm::probe::usage_error("unified-diff takes SPEC_PATH, OLD_FILE and NEW_FILE");
  std::vector<std::string> texts;
  if (!read_all(args.subspan(1), texts)) return 1;
  qm::probe::out(qm::unified_file_diff(args[0], texts[0], texts[1]));
  return 0;
});

qm::probe::Command merge3_cmd("merge3", "BASE OURS THEIRS LABEL_OURS LABEL_THEIRS", [](Args args) {
  if (args.size() != 5) return qm::probe::usage_error("merge3 takes BASE, OURS, THEIRS, LABEL_OURS and LABEL_THEIRS");
  std::vector<std::string> texts;
  if (!read_all(args.subspan(0, 3), texts)) return 1;
  qm::MergeOutcome merged = qm::merge3_text(texts[0], texts[1], texts[2], args[3], args[4]);
  qm::probe::out(merged.text);
  qm::probe::err(fmt::format("conflicts: {}\n", merged.conflicts));
  return 0;
});

}  // namespace
