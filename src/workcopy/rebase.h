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

// Where names ignore letter case (Windows), a base file that the revision
// holds only in other letter case (the server renamed it, or a folder on its
// way, by case) is one file with the revision's: an edit of it goes along.
// Its base and working texts are put under the revision's spelling, so that
// the rebase merges the edit there rather than leaving a whole-file
// conflict under a name the new file overwrites. Gives the paths so moved:
// each needs writing even when the merge leaves its text as it is, for the
// file to take the new spelling. Elsewhere nothing changes.
std::vector<std::string> follow_renames_by_case(SpecFiles& base, SpecFiles& working, const SpecFiles& latest);

}  // namespace qm
