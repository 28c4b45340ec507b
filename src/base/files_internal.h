// The pieces of the file writes that files.cpp and the platforms' own
// files_posix.cpp and files_windows.cpp share. Not for use outside base.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/os/dir.h"

namespace qm::files_detail {

// The path as messages show it.
std::string display(const std::filesystem::path& p);

// The error of a file that is already there, OsError EEXIST.
Error already_exists();

// A temporary file beside `name` in the folder `dir`, created exclusively:
// nothing that was there before, a link included, is ever opened. It is
// held (os::Dir::create_held) until it has been moved to its name or taken
// away, so that other writes of `name` know it for a live one. First the
// temporary files of `name` that killed writes left are removed.
struct TempFile {
  os::NewFile file;
  std::string name;
  os::FileHold hold;
};
Result<TempFile> create_temp_beside(const os::Dir& dir, const std::string& name, unsigned mode);

// Writes and flushes the temporary file; takes it away again on failure.
Status fill_temp(const os::Dir& dir, TempFile& temp, std::string_view contents, bool flush = true);

// Moves the finished temporary file to `name`; without `overwrite` an
// existing file there stays and the move fails.
Status put_in_place(const os::Dir& dir, TempFile& temp, const std::string& name, bool overwrite,
                    bool flush = true);

// Makes the new file owner-only, whatever the umask allowed it.
Status make_owner_only(os::NewFile& file);
// Gives the finished file the caller's mode and group (POSIX); with a group
// the system refuses, the group and other bits are dropped. Nothing on
// Windows, where the owner-only access list stays.
Status give_mode(os::NewFile& file, unsigned mode, std::optional<uint32_t> group);

#ifdef _WIN32
// Gives the open file `handle` (opened with WRITE_DAC) the protected access
// list "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)": full access for the
// system, the Administrators and the owner, nothing inherited. The error is
// the first failing call's.
Status apply_owner_only_access(void* handle);
#endif

// The platform's test of the link at `path`, a path of this machine, that
// a write would replace or follow: it must lead to a regular file, through
// no process's descriptor (on Windows, to no device path), else the error
// names the link and where it leads.
Status check_link_end(const std::filesystem::path& path);
// The same for a link a write into a folder would go through: it must lead
// to a folder.
Status check_link_folder(const std::filesystem::path& path);

// "the link {at} leads to {target}": how the errors below begin.
std::string link_text(const std::filesystem::path& at, std::string_view target);
// A link that leads to what a write must not replace: "{via}, which is not
// a regular file".
Error leads_to_no_file(const std::string& via);
// A link that leads to what no file can be written into: "{via}, which is
// not a folder".
Error leads_to_no_folder(const std::string& via);
// A link that leads to nothing: "{via}, which the image lacks" (in an
// image) or "{via}, which is not there" (on this machine), carrying OsError
// ENOENT and DanglingLink.
Error leads_to_nothing(const std::string& via, bool image);

// The platform's side of rewrite_file, without its context.
Status rewrite(const std::filesystem::path& path, std::string_view contents, unsigned mode);
// The same for the file `name` of the open folder `dir`, which is no link
// (one put there meanwhile fails the rewrite, and is never followed).
Status rewrite_in(const os::Dir& dir, const std::string& name, std::string_view contents, unsigned mode);

// The private atomic write of write_private_file, to `name` in the open
// folder `dir`.
Status write_private_in(const os::Dir& dir, const std::string& name, std::string_view contents, unsigned mode,
                        std::optional<uint32_t> group);

}  // namespace qm::files_detail
