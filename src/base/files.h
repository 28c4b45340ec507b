// Whole-file reads and writes with the path in the error context, the
// private atomic write used for every file that holds a credential, the safe
// writes of files whose names come from a server, and the rewrite of a file
// the user owns.
//
// Those writes go through a temporary file beside their target,
// ".{name}.{12 hex digits}.tmp", held while it is written (see
// os::Dir::create_held) and renamed over the target. A write killed before
// its rename leaves its temporary file behind, maybe with part of a
// credential: each of these writes first removes the temporary files of
// its own target that no write holds any more. Those of a write still
// running, in this process or another, stay; so does any other name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/os/dir.h"

namespace qm {

// Reads the whole file, as os::read_regular_file reads it: a file the user
// or a file of theirs named is looked at before it is opened, and only a
// regular file of at most `max_size` bytes is read (a link is followed, to
// a regular file only); a named pipe, a socket or a device is never opened.
// Errors carry the context "reading {path}".
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_size = os::kMaxReadSize);
// Writes the whole file (truncating); errors carry "writing {path}".
Status write_file(const std::filesystem::path& path, std::string_view contents);

// Creates each missing folder of `dir` owner-only (0700), whatever the
// umask allows: for folders that will hold credentials or cached code.
// Existing folders keep their mode.
std::error_code create_private_directories(const std::filesystem::path& dir);
// Creates each missing folder of `dir` with 0755, whatever the umask: for
// folders a service reads from, which no one but their owner may fill (a
// umask of 000 would leave them open to every user). Existing folders keep
// their mode.
std::error_code create_readable_directories(const std::filesystem::path& dir);
// Creates each missing folder of `dir` as the system makes folders (0777
// under the umask on POSIX systems), through the same calls as every other
// file operation (on Windows, in the extended-length form).
std::error_code make_directories(const std::filesystem::path& dir);

// Refuses a cache file or folder that someone else may have put or changed
// there: one its group or others can write, or that another user owns (as
// ssh refuses a key file others can read). A missing path passes. Windows
// has no such simple test; there every path passes.
Status refuse_if_others_can_write(const std::filesystem::path& path);

// Writes `contents` to a temporary file beside `path` with a name of its
// own (as write_file_under names them, so writers at the same moment never
// meet), created exclusively, owner-only before the first byte, flushed to
// disk, given `mode`, then renamed over `path`, and the directory flushed.
// Missing folders on the way are made as create_readable_directories makes
// them. What stands at `path` is decided first, as check_write_target
// decides it: a link there that leads to a regular file is replaced, not
// followed; one that leads anywhere else, and a folder or a special file,
// fail the write and stay. A failed write takes its temporary file away.
// Adds no context of its own.
//
// With a `group`, the temporary file is handed to that group before the
// rename; when the system refuses the change, the group and other bits are
// dropped from `mode`, so a file meant for a service's group never ends up
// readable by a group it was not meant for.
Status write_private_file(const std::filesystem::path& path, std::string_view contents,
                          unsigned mode = 0600, std::optional<uint32_t> group = std::nullopt);

// A lock held by a file's existence, as git locks its configuration:
// "{path}.lock", made with an exclusive create beside `path` (whose folder
// must exist) and removed when the lock goes away. While another process
// holds it, acquire waits, up to `wait`, then fails naming the lock file. A
// lock left by a process that was killed is never taken away on a guess:
// the message says to delete it when no other quillctl runs.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& path, std::chrono::milliseconds wait);
  FileLock(FileLock&& other) noexcept : lock_(std::exchange(other.lock_, {})) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::filesystem::path lock) : lock_(std::move(lock)) {}
  std::filesystem::path lock_;
};

// Files named by server data (diagnostics bundles, run evidence, reports,
// module caches, `--out` folders).

// A server-given name made into one file name component that is safe to
// join onto a folder: "/", a backslash, NUL, control characters and bytes that are
// not UTF-8 become "_"; the empty name, "." and ".." become "unnamed"; the
// result is cut (on a character boundary) to kSafeComponentMax bytes, which
// leaves room for the temporary name write_file_under uses beside it.
inline constexpr size_t kSafeComponentMax = 200;
std::string safe_path_component(std::string_view name);
// The same, but none for "", "." and ".." rather than "unnamed": for names
// that are refused, not replaced, when they name no file of their own.
std::optional<std::string> safe_path_component_if_named(std::string_view name);

// Writes `contents` to the file `relative` below the existing folder
// `folder`, which the caller (the user) chose and which is opened as given.
// Below it, nothing from `relative` can lead elsewhere: an absolute path, a
// ".." or an empty path is refused, every folder component is opened with
// O_NOFOLLOW relative to the one before (a symbolic link there is an error),
// missing folders are created, and the file itself is written to a temporary
// file created exclusively beside it, flushed, and renamed over it, so a
// symbolic link at the target is replaced, never followed. An existing file
// is an error carrying OsError{EEXIST} unless `overwrite` is set; with it,
// the name is decided as check_write_target decides it (a link replaced
// only when it leads to a regular file; a folder, a special file and any
// other link fail the write and stay). On any
// failure no partial file is left behind. `mode` is applied under the umask.
// With `flush` the file and its folder are flushed to disk before the call
// returns; without, the rename still keeps readers from a partial file.
// Errors carry the context "writing {folder}/{relative}".
Status write_file_under(const std::filesystem::path& folder, const std::filesystem::path& relative,
                        std::string_view contents, bool overwrite = false, unsigned mode = 0666,
                        bool flush = true);

// The name of the file a temporary file of these writes stands for
// (".{name}.{12 hex digits}.tmp" gives name); none for any other name. A
// write cut short by a crash leaves such a file beside its target, hidden
// from listings that skip dot files: what a later run may clear away.
std::optional<std::string> temp_file_target(std::string_view name);

// Removes from `dir` the temporary files that killed writes left there: the
// regular files temp_file_target names that no write holds, with `target`
// only those of the file so named. A write still running keeps its own.
// Failures are ignored: a file left now goes at the next run.
void remove_temp_files(const std::filesystem::path& dir, std::optional<std::string_view> target = std::nullopt);

// Writes one file below `base` (created when missing), replacing what is
// there: write_file_under with overwriting allowed and no flush, after refusing a
// relative path that is empty or absolute or has an empty, "." or ".." part
// ("/" separated). A symbolic link below `base` is never written through
// ("writing {path}: refusing to write through a symbolic link: ..."); one at
// the file's own path is replaced when it leads to a regular file.
Status write_file_creating_dirs(const std::filesystem::path& base, std::string_view relative,
                                std::string_view contents);

// Writes many files below one folder with the checks of
// write_file_creating_dirs (the same refusals; a symbolic link below the
// folder is never written through, one at a file's own path is replaced),
// but each file is created new in its place, with no temporary file: what
// stood at its name (a file, a link) is removed first. The folder of the
// last file written stays open, so files written in path order cost one
// open each. A write cut short leaves a partial file: this is for writes
// that are done again when they are interrupted (a recorded move), never
// for a file whose old contents must survive a failure.
class FileTreeWriter {
 public:
  // Below `base`, made when missing and opened as given (the caller chose
  // it); errors carry the context "writing {base}".
  static Result<FileTreeWriter> open(const std::filesystem::path& base);
  // Errors carry the context "writing {base}/{relative}".
  Status write(std::string_view relative, std::string_view contents);

 private:
  FileTreeWriter(std::filesystem::path base, os::Dir dir) : base_(std::move(base)), base_dir_(std::move(dir)) {}
  Status write_parts(const std::vector<std::string>& parts, std::string_view contents);

  std::filesystem::path base_;
  os::Dir base_dir_;
  // The folder of the last file, "/"-joined below the base, and open.
  std::optional<std::string> folder_;
  os::Dir folder_dir_;
};

// Replaces the contents of a file the user owns and edits by hand (an
// agent's configuration, a service's environment file): the new text goes to
// a temporary file in the same folder, which gets the original's mode and
// owner, is flushed, and is renamed over the original, so the file is never
// truncated in place and a failure leaves the original as it was. A symbolic
// link is followed to the file it names, when check_write_target lets it
// be written (it leads to a regular file, through no process's descriptor);
// a missing file is created with `mode` under the umask. Errors carry the context "writing {path}".
Status rewrite_file(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0666);

// Whether a file may be written at `path`, a path the user or a file of
// theirs named, as far as what stands on its way tells, making and changing
// nothing: what a command checks before a step it cannot undo (a request
// that spends a token), so that the write does not fail after it. Every
// write below (write_private_file, write_file_under, rewrite_file) decides
// its own name the same way before it writes.
//
// Nothing at the name passes, and so does a regular file. A folder fails
// (EISDIR), a named pipe, a socket or a device with "not a regular file". A
// link at the name, which a write replaces (rewrite_file writes the file it
// names), passes only when it leads to a regular file, resolved as the
// system resolves it: one that leads to anything else, to nothing, or
// through a process's descriptor (/dev/stdout, /dev/fd/1, /proc/self/fd/1:
// whatever that descriptor leads to, a write there lands in another
// program's stream) fails, naming the link and where it leads, and is
// never replaced. On Windows, a link that leads to a device path is refused
// without anything being opened. The nearest folder on the way that is
// there must be a folder (those missing below it would be made): a file
// there fails with ENOTDIR naming it. No context is added.
Status check_write_target(const std::filesystem::path& path);

// The same for `dir`, a folder the user named for a command to write files
// into (evidence, a trial's result): whether it could take them, as far as
// what stands on its way tells, making and changing nothing, so that a
// command ends before its first request rather than after it.
//
// A folder passes, and so does nothing (it would be made, with the folders
// missing on its way). Of `dir` and the folders on its way, the nearest
// that is there decides: a folder passes; a file, a named pipe, a socket or
// a device fails with ENOTDIR (naming it when it stands above `dir`); a
// link passes only when it leads to a folder, resolved as the system
// resolves it. One that leads to anything else, to nothing (no folder is
// made where a link points), or through a process's descriptor fails,
// naming the link and where it leads. No context is added.
Status check_write_folder(const std::filesystem::path& dir);

// The payload, beside OsError ENOENT, of the error of a link in an image
// (RootFolder) that leads to a name the image lacks: unlike a file that is
// simply not there, a place where the image means something to be.
struct DanglingLink {};

// A folder that stands for the "/" of a system image (the root an agent's
// files are installed under). Every path below it ("/" between components,
// leading "/" dropped) is resolved as a program running in the image would
// resolve it: links are followed, but an absolute link starts again at this
// folder, never at the machine's own "/", and a link whose ".." would climb
// above the folder is refused with an error naming it. So nothing outside
// the folder is read, written or changed. The machine's own "/" is such a
// folder too, and there a ".." stays at the top, as it does for every
// program.
//
// On POSIX systems each step opens the next folder relative to the one
// before and never follows a link by its name (openat, O_NOFOLLOW), so a
// link swapped in between two steps is met as a link, never followed.
// Windows offers no such walk: there any link below the folder is refused.
//
// The folder itself is opened as given (the caller named it). Writes make
// it and each missing folder of the path on the way, 0755 as
// create_readable_directories makes them; a folder missing where a link
// points is not made, as no program running in the image would make it
// either: the error names the link and where it leads ("the link
// {shown} leads to {target}, which the image lacks", OsError ENOENT and
// DanglingLink).
class RootFolder {
 public:
  explicit RootFolder(std::filesystem::path root) : root_(std::move(root)) {}

  // The most read_file reads: far above any file an agent's system keeps.
  static constexpr uint64_t kMaxFileSize = uint64_t{16} << 20;

  // The folder as given.
  const std::filesystem::path& path() const { return root_; }
  // `path` placed under the folder (nothing resolved): how messages name it.
  std::filesystem::path shown(std::string_view path) const;

  // The whole file, when it is a regular file of at most kMaxFileSize
  // bytes; anything else there (a named pipe, a device, a folder, a larger
  // file) fails at once, carrying os::RefusedFile, and nothing waits for a
  // writer or reads on without end. Errors carry the context "reading
  // {shown}", and an OsError ENOENT when the file or a folder on its way is
  // missing.
  Result<std::string> read_file(std::string_view path) const;
  // Whether a folder is there.
  bool is_directory(std::string_view path) const;
  // The identity of the file there; none when nothing is there. Without
  // `follow_last`, a link at the last name is the entry itself.
  std::optional<os::FileIdentity> identity(std::string_view path, bool follow_last = true) const;
  // Where `path`, a path of this machine, leads into the image: the path
  // within it ("/" and the components below) when a folder on its way is
  // this folder itself, known by its identity rather than by its spelling
  // (an alias of this folder through a link of the machine counts, and the
  // folders before it resolve as the machine resolves them); none when no
  // folder on its way is.
  std::optional<std::string> within(const std::filesystem::path& path) const;
  // Whether a write at `path` could be done, as far as what stands on its
  // way tells, making and changing nothing: the folder itself, and each
  // folder on the way, is a folder or is missing (it would be made; a link
  // to a folder the image lacks, or a file, stands where one goes); at the
  // name stands nothing or a regular file, or a link that leads, in the
  // image, to a regular file (a private write replaces it, a rewrite writes
  // the file it names). A folder, a named pipe, a socket or a device there,
  // or a link to one, to a name the image lacks (what the image means to be
  // there is not replaced by a file of ours) or through a process's
  // descriptor, fails, as check_write_target decides for a path of this
  // machine. The error is the one the write would give, without context.
  Status check_write(std::string_view path) const;
  // Whether files could be written into the folder at `path`, as
  // check_write_folder decides for a path of this machine, links followed
  // in the image: a folder there, or nothing (made with the folders
  // missing on its way), passes; a folder missing where a link points, or
  // anything but a folder at the end of a link, fails naming the link. The
  // error is the one the write would give, without context.
  Status check_folder(std::string_view path) const;
  // write_private_file at `path`, its name decided as check_write decides
  // it: a link at the file's own name that leads to a regular file is
  // replaced, not followed. Adds no context of its own.
  Status write_private_file(std::string_view path, std::string_view contents, unsigned mode = 0600,
                            std::optional<uint32_t> group = std::nullopt) const;
  // rewrite_file at `path`, its name decided as check_write decides it: a
  // link at the file's own name is followed to the regular file it names in
  // the image. Errors carry "writing {shown}".
  Status rewrite_file(std::string_view path, std::string_view contents, unsigned mode = 0666) const;

 private:
  // Where `path` leads: the open folder that holds its last component and
  // that component's name. With `follow_last` a link there is followed too;
  // when it leads to a name the image lacks, `dangling` says so, and `via`
  // names the link the last component came from and where that link leads
  // ("the link {shown} leads to {target}"; none when it is the path's
  // own).
  struct Place {
    os::Dir dir;
    std::string name;
    std::optional<Error> dangling;
    std::optional<std::string> via;
  };
  Result<Place> locate(std::string_view path, bool follow_last, bool make_folders) const;
  // locate for a check, making nothing: none when the folder itself, or a
  // folder on the way that no link points at, is missing (a write makes
  // it, with all below it).
  Result<std::optional<Place>> locate_existing(std::string_view path, bool follow_last) const;
  // Whether a write may replace what stands at the place `path` leads to
  // (locate without following the last link): check_write's test of the
  // name itself.
  Status check_name(std::string_view path, const Place& place) const;

  std::filesystem::path root_;
};

// A private file with no name, gone with its last descriptor: room for
// output that must not be shown before it is whole, held on disk rather
// than in memory. Made in $TMPDIR, else /tmp; on Windows in the user's
// temporary folder, deleted when closed.
class ScratchFile {
 public:
  static Result<ScratchFile> create();
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ~ScratchFile();

  Status append(std::string_view bytes);
  uint64_t size() const { return size_; }
  // What was appended, from the start, in pieces of at most `piece` bytes.
  Status read_back(const std::function<Status(std::string_view)>& each, size_t piece = size_t{1} << 20) const {
    return read_range(0, size_, each, piece);
  }
  // The bytes from offset `from` up to `to` (at most the size), the same way.
  Status read_range(uint64_t from, uint64_t to, const std::function<Status(std::string_view)>& each,
                    size_t piece = size_t{1} << 20) const;

 private:
#ifdef _WIN32
  explicit ScratchFile(void* handle) : handle_(handle) {}
  void* handle_;
#else
  explicit ScratchFile(int fd) : fd_(fd) {}
  int fd_;
#endif
  uint64_t size_ = 0;
};

}  // namespace qm
