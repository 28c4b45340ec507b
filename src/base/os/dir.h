// Folders and the files in them, reached one name at a time without ever
// following a link at a name: what every write below a folder that the user
// chose (a working copy, an --out folder) is built on, so that nothing from a
// server or an archive can lead a write elsewhere.
//
// A link is a symbolic link; on Windows a reparse point whose tag is a name
// surrogate (symbolic links and junctions); other reparse points (a
// deduplicated or cloud file, say) are ordinary files and folders there.
//
// On POSIX systems a Dir is an open descriptor and every call is relative to
// it (openat and its kin). On Windows it is the folder's full path, in the
// extended-length form (system_path, base/os/wide.h), so no path below it is
// held to 260 characters and every name in it is taken as it is (a file
// named CON.toml is that file); each call looks at the one name it is given
// without following it.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qm::os {

enum class EntryKind { Missing, File, Directory, Link, Other };

// Whether a program that holds a file open can keep it from being removed,
// replaced or renamed (Windows); where not, Dir::held_open is always false.
#ifdef _WIN32
inline constexpr bool kOpenFilesMayBeHeld = true;
#else
inline constexpr bool kOpenFilesMayBeHeld = false;
#endif

// The errno value a failure of these calls carries (its OsError payload;
// Windows errors are given as their errno equivalents), so that a caller can
// tell ENOENT or EEXIST from the rest; 0 for an error without one.
inline int errno_of(const Error& e) {
  const OsError* os = e.find<OsError>();
  return os ? os->code : 0;
}

// The payload of a read that read_regular_file refused for what stands at
// the name (no regular file, or one past the size asked for): unlike a file
// that could not be opened, nothing a reader could mean.
struct RefusedFile {};
// The error of such a read: "not a regular file", or "larger than {size}"
// for a file past `max_size` bytes.
Error refused_file_error(std::optional<uint64_t> max_size = std::nullopt);

// What the system says of a path whose folder is not there (ENOENT; on
// Windows ERROR_PATH_NOT_FOUND), for a walk that finds it missing itself.
Error missing_folder_error();

// The most a read of a whole file holds when its caller sets no bound of
// its own: far above any file a command takes whole.
inline constexpr uint64_t kMaxReadSize = uint64_t{1} << 30;

// The whole file at `path`, a file the user (or a file of theirs) named:
// it is looked at before it is opened, and read only when it is a regular
// file of at most `max_size` bytes. A link is followed, to a regular file
// only. Nothing else is ever opened: a named pipe (whose open would wait
// for a writer), a socket or a device (whose open may act: a tape rewinds,
// a watchdog starts) fails at once with "not a regular file", a larger file
// with "larger than {size}", both carrying RefusedFile; a folder fails as
// the system says (EISDIR). What was opened is looked at again before a
// byte is read, so that a file put in its place meanwhile is refused too.
// On Windows a device name (NUL, COM1) is refused before anything is opened,
// and what was opened must be a file on a disk.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_size);

// A file opened for writing by Dir::create_new; closed when it goes away.
class NewFile {
 public:
  NewFile() = default;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile();

  Status write_all(std::string_view bytes);
  // Flushes the data (and the metadata) to the storage device.
  Status sync();
  // Closes now, reporting a failure of the close.
  Status close();
  // Closes, ignoring any failure.
  void reset();

#ifdef _WIN32
  explicit NewFile(void* handle) : handle_(handle) {}
  void* native() const { return handle_; }

 private:
  void* handle_ = nullptr;
#else
  explicit NewFile(int fd) : fd_(fd) {}
  int native() const { return fd_; }

 private:
  int fd_ = -1;
#endif
};

// A mark on a file created by Dir::create_held: while the mark lives, the
// file is a write's copy that is still being made, and Dir::remove_unheld,
// in this process or any other, leaves it alone. The mark outlives the
// closing of the file's own NewFile and goes with this object (or
// release()).
class FileHold {
 public:
  FileHold() = default;
  void release() { held_.reset(); }

 private:
  friend class Dir;
  explicit FileHold(NewFile held) : held_(std::move(held)) {}
  // Another descriptor or handle on the file, never written through.
  NewFile held_;
};

// Path-based calls, for files whose folder the program itself chose.

// Creates the file at `path` for writing, failing (OsError EEXIST) when
// anything is there; `mode` as for Dir::create_new.
Result<NewFile> create_new_file(const std::filesystem::path& path, unsigned mode);
// Makes the folder at `path` (OsError EEXIST when something is there);
// `mode` applies under the umask on POSIX systems, not at all on Windows.
Status make_directory(const std::filesystem::path& path, unsigned mode);
// The same, but the new folder gets exactly `mode` whatever the umask: it is
// made under the umask, so never wider than `mode`, and then given `mode`,
// never through a link put at its name meanwhile. Windows has no mode bits.
Status make_directory_with_mode(const std::filesystem::path& path, unsigned mode);
// Renames `from` to `to` in one step, replacing a file at `to`.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// What `path` is, the link itself for a link (its folder part is followed);
// Missing when nothing is there.
Result<EntryKind> path_kind(const std::filesystem::path& path);
// Whether path_kind finds `kind` at `path` (a link is a link); false when
// it cannot look.
bool is_entry(const std::filesystem::path& path, EntryKind kind);
// What `path` is, a link followed to what it leads to: Missing when
// nothing is there, a link to nothing or a file on the way included.
Result<EntryKind> followed_kind(const std::filesystem::path& path);
// Whether followed_kind finds `kind` at `path`; false when it cannot look.
bool leads_to(const std::filesystem::path& path, EntryKind kind);
// Removes the file, the link (as a link) or the empty folder at `path`;
// nothing there is no failure.
Status remove_path(const std::filesystem::path& path);
// Removes what is at `path` with everything below it, a link as a link,
// never followed; nothing there is no failure.
Status remove_tree(const std::filesystem::path& path);

// What tells one file from every other on the machine (device and inode;
// on Windows volume serial number and file index), for noticing a folder
// entered twice through links. Links are followed. None when the file
// cannot be looked at.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Gives the folders and the file that `relative` ("/" between components)
// reaches below `root` the letter case `relative` spells them with, so that
// what is written through it is stored under that spelling. On Windows a
// name reaches its entry whatever its letter case, and a write through it
// keeps the name stored: there each component, looked up below the part
// already walked, that is stored in other letter case only is renamed, with
// everything it holds, until one is missing, is a link (neither renamed nor
// entered) or is stored under another name altogether (a short name). Where
// the system keeps the old spelling through such a rename (Wine does), the
// entry goes by way of the hidden name respelling_name(spelling), and a
// later call that finds it there (or at `.{spelling}.respelling`, the name
// older versions used) and nothing at the spelling finishes the rename.
// Elsewhere a name reaches only the entry spelt so: nothing is looked at.
Status give_spelling(const std::filesystem::path& root, std::string_view relative);

// The hidden name an entry goes by while it is given the spelling
// `spelling`: ".respelling-" and 16 hexadecimal digits of a digest of the
// spelling, short whatever the length of the name it stands for.
std::string respelling_name(std::string_view spelling);

// What is done to an entry another program may hold (Dir::held_open): it
// is removed or replaced, or it is renamed (or a folder above it is).
enum class HeldStep { remove, rename };

class Dir;
// Removes the entry `name` of `dir` as remove_tree removes a path.
Status remove_tree_in(const Dir& dir, const std::string& name);

namespace detail {
// The platforms' read_regular_file, once the file is open and known to be a
// regular file of `size` bytes: what `read_some` gives (a read of at most
// the bytes asked for: how many it read, 0 at the end), refused once it is
// more than `max_size` bytes.
Result<std::string> read_at_most(uint64_t size, uint64_t max_size,
                                 const std::function<Result<size_t>(char* to, size_t most)>& read_some);
// The same into `text`, whose capacity is kept.
Status read_at_most_into(std::string& text, uint64_t size, uint64_t max_size,
                         const std::function<Result<size_t>(char* to, size_t most)>& read_some);
}  // namespace detail

class Dir {
 public:
  struct Entry {
    std::string name;
    EntryKind kind;
  };

  Dir() = default;
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  ~Dir();

  // The folder at `path`, which is followed if it is a link: the caller
  // named it.
  static Result<Dir> open(const std::filesystem::path& path);
  // Another handle on the same folder.
  Result<Dir> duplicate() const;
  // Whether `other` is this folder: on POSIX systems the same folder
  // (device and inode; while both are open no other folder can take that
  // identity); on Windows, where a Dir holds no folder open, the same path.
  bool is_same_folder(const Dir& other) const;

  // The sub-folder `name`. Errors carry OsError: ENOENT when it is missing,
  // ELOOP when `name` is a link, ENOTDIR when it is something else.
  Result<Dir> open_child(const std::string& name) const;
  // Makes the sub-folder `name`; OsError EEXIST when something is there.
  Status make_child(const std::string& name) const;
  // The same, but the new folder gets exactly `mode` whatever the umask, as
  // make_directory_with_mode gives it.
  Status make_child_with_mode(const std::string& name, unsigned mode) const;
  // What tells the file `name` from every other (as file_identity), the
  // link itself for a link; none when it cannot be looked at.
  std::optional<FileIdentity> identity(const std::string& name) const;
  // What `name` is, the link itself for a link; Missing when nothing is.
  Result<EntryKind> kind(const std::string& name) const;
  // Whether the folder stores an entry under exactly `name`. On POSIX
  // systems `name` reaches no other entry, so this is true without a look
  // (what is there is for the caller to ask). On Windows a name in other
  // letter case reaches an entry too: false for that, and when nothing is
  // there.
  bool stores_name(const std::string& name) const;
  // Every entry but "." and "..", in no particular order. An entry that
  // vanishes while it is looked at is left out.
  Result<std::vector<Entry>> list() const;
  // The whole file `name`, refusing a link (OsError ELOOP). It is looked
  // at before a byte is read: anything but a regular file (on Windows, a
  // file on a disk) or a folder fails with "not a regular file"
  // (RefusedFile), so that no device is ever read, and on POSIX systems it
  // is never opened either; a folder fails with EISDIR. At most
  // kMaxReadSize bytes are held.
  Result<std::string> read_file(const std::string& name) const;
  // The same into `text`, whose capacity is kept: a caller reading many
  // files reuses one buffer.
  Status read_file_into(const std::string& name, std::string& text) const;
  // The whole file `name` when it is a regular file of at most `max_size`
  // bytes, refusing a link (OsError ELOOP): for files a program other than
  // ours put there. It is looked at before it is opened, and anything but a
  // regular file (a named pipe, a socket, a device, a folder) fails with
  // "not a regular file" without being opened; a larger file fails with
  // "larger than {size}", both carrying RefusedFile. It is opened without
  // waiting (a named pipe swapped in meanwhile would hold the open for
  // ever) and looked at again through what was opened before a byte is
  // read. No more than `max_size` bytes are ever held, whatever the file
  // does meanwhile.
  Result<std::string> read_regular_file(const std::string& name, uint64_t max_size) const;
  // Creates the file `name` for writing, failing (OsError EEXIST) when
  // anything, a link included, is there. `mode` is applied under the umask
  // on POSIX systems and not at all on Windows.
  Result<NewFile> create_new(const std::string& name, unsigned mode) const;
  // create_new, and the new file marked as held until `hold` goes: on
  // POSIX systems an exclusive advisory lock (flock) on it, on Windows a
  // handle open on it. On POSIX systems the lock comes a moment after the
  // file; when a remove_unheld took the file away in that moment, this
  // fails with OsError EAGAIN, and another name is the caller's to try. A
  // file system without locks leaves the file unmarked, and remove_unheld
  // never takes it.
  Result<NewFile> create_held(const std::string& name, unsigned mode, FileHold& hold) const;
  // Removes the regular file `name` unless it is held (create_held) by
  // this process or another, or cannot be looked at; a link, a folder or
  // anything else stays, and no link is followed. Whether the file went.
  bool remove_unheld(const std::string& name) const;
  // Whether another program holds the file or folder `name` open so that
  // `step` cannot be done to it. On Windows a handle that does not share
  // deletion (as most programs open the files they read, and as a program
  // holds its current folder; this process's own counts too: leave it
  // first, leave_folder) keeps it from being removed, replaced or renamed,
  // or a folder above it renamed. For a removal or a replacement, so does
  // one that shares deletion, if it reads, writes or deletes: the entry
  // removed keeps its name until that handle closes, and nothing can be
  // written in its place nor its folder removed meanwhile. The entry is
  // opened for deletion and closed at once; one that cannot be opened for
  // another reason counts as not held (the step that needs it says why).
  // Elsewhere an open file is removed and renamed like any other: false,
  // without a look.
  bool held_open(const std::string& name, HeldStep step = HeldStep::remove) const;
  // Removes the file or the link `name` (OsError ENOENT when missing). A
  // read-only file goes as on Linux, whatever its mode: on Windows its
  // attribute is cleared first (and given back should the removal fail).
  Status remove_file(const std::string& name) const;
  // Removes the empty folder `name` (OsError ENOENT when missing,
  // ENOTEMPTY when it holds anything).
  Status remove_dir(const std::string& name) const;
  // Renames `from` to `to` in this folder in one step. With `replace` a file
  // or link at `to` is replaced, a read-only file as remove_file takes it;
  // without, an existing `to` fails the rename (OsError EEXIST) and both
  // stay as they were.
  Status rename(const std::string& from, const std::string& to, bool replace) const;
  // Flushes the folder's entries to the storage device (a rename made
  // durable); nothing on Windows, where the file system does it.
  void sync() const;

#ifndef _WIN32
  int fd() const { return fd_; }
  // The text of the link `name`, as stored (OsError EINVAL when `name` is
  // no link). Windows has no such call here: its links are not followed
  // below a folder at all.
  Result<std::string> read_link(const std::string& name) const;
  // Whether the links in this folder are a process's own rather than
  // stored ones: on Linux, a folder of /proc below its top (/proc/1234,
  // /proc/self/fd), whose links (a descriptor, the current folder) lead
  // wherever that process holds open, whatever their text says. The top's
  // own links (/proc/self, /proc/mounts) are plain ones.
  bool holds_process_links() const;
#else
  // The full path of `name` in this folder, in the extended-length form, for
  // the calls that take one (never for messages).
  std::filesystem::path path_of(const std::string& name) const { return child(name); }
#endif

 private:
#ifdef _WIN32
  explicit Dir(std::wstring path) : path_(std::move(path)) {}
  std::wstring child(const std::string& name) const;
  std::wstring path_;
#else
  explicit Dir(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

}  // namespace qm::os
