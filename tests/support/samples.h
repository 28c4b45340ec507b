// The shared sample configurations of real agents, kept beside the
// checkouts rather than in them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace qm::test {

// The folder `kind` of the samples ("telegraf", "hiera/control-repo"),
// below $QM_SAMPLES_DIR when set, else looked for in "shared/samples"
// beside the source tree or one of its parents; empty when there is none,
// and the test skips.
inline std::filesystem::path samples_dir(std::string_view kind) {
  std::error_code ec;
  if (const char* dir = std::getenv("QM_SAMPLES_DIR")) {
    std::filesystem::path candidate = std::filesystem::path(dir) / kind;
    return std::filesystem::is_directory(candidate, ec) ? candidate : std::filesystem::path();
  }
  for (std::filesystem::path p = QM_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    std::filesystem::path candidate = p / "shared" / "samples" / kind;
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
    if (p == p.parent_path()) break;
  }
  return {};
}

}  // namespace qm::test
