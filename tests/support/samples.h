// The shared sample configurations of real agents, kept beside the
// checkouts rather than in them.
#pragma once

#include <filesystem>
#include <string_view>

namespace qm::test {

// The folder `kind` of the samples ("telegraf", "hiera/control-repo"),
// looked for in "shared/samples" beside the source tree or one of its
// parents; empty when there is none, and the test skips.
inline std::filesystem::path samples_dir(std::string_view kind) {
  std::error_code ec;
  for (std::filesystem::path p = QM_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    std::filesystem::path candidate = p / "shared" / "samples" / kind;
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
    if (p == p.parent_path()) break;
  }
  return {};
}

}  // namespace qm::test
