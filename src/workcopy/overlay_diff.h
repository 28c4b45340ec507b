// What `diff` prints of the overlay: unified diffs per file, and the
// summary per file with the replacements repeated across files.
#pragma once

#include <string>
#include <string_view>

#include "workcopy/working_copy.h"

namespace qm {

// "--- a/{path}" and "+++ b/{path}", then hunks with three lines of context;
// empty when the texts have the same lines.
std::string unified_file_diff(std::string_view path, std::string_view old_text, std::string_view new_text);

// One " {path} | +{added} -{removed}{suffix}" line per entry of `selected`
// (its texts are the new sides), the count of files, and the replacements
// found in two files or more.
std::string print_overlay_diff(const SpecFiles& base, const FileChanges& selected);

}  // namespace qm
