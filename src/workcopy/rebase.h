// The per-file decisions of `rebase`: what each working file becomes when
// the working copy moves from its base revision to a newer one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workcopy/working_copy.h"

namespace qm {

// The side of a whole-file conflict where the file no longer exists.
inline constexpr std::string_view kDeletedMarker = "# (deleted)\n";

struct RebaseOutcome {
  FileChanges updates;             // the new content, or none to remove
  std::vector<std::string> conflicts;  // paths whose content carries markers
};

// Writes nothing: the working files are kept, replaced, merged three-way
// with the server's or turned into a whole-file conflict.
RebaseOutcome rebase_working_copy_files(const SpecFiles& base, const SpecFiles& working, const SpecFiles& latest,
                                        int64_t revision);

}  // namespace qm
