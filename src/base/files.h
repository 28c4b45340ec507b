// Whole-file reads and writes with the path in the error context, and the
// private atomic write used for every file that holds a credential.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

// Reads the whole file; errors carry the context "reading {path}".
Result<std::string> read_file(const std::filesystem::path& path);
// Writes the whole file (truncating); errors carry "writing {path}".
Status write_file(const std::filesystem::path& path, std::string_view contents);

// Writes `contents` to a sibling "{path}.tmp" created exclusively, owner-only
// before the first byte, flushed to disk, given `mode`, then renamed over
// `path`, and the directory flushed. A stale ".tmp" from an earlier failure
// is removed first. Adds no context of its own.
Status write_private_file(const std::filesystem::path& path, std::string_view contents,
                          unsigned mode = 0600);

}  // namespace qm
