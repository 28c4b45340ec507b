#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/os/console.h"
#include "base/os/dir.h"
#include "base/os/file_names.h"

namespace qm::os {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

}  // namespace

Error missing_folder_error() { return Error::from_errno(ENOENT); }

NewFile::NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NewFile::~NewFile() { reset(); }

Status NewFile::write_all(std::string_view bytes) { return write_stream(fd_, bytes); }

Status NewFile::sync() {
  if (::fsync(fd_) != 0) return Error::from_errno(errno);
  return {};
}

Status NewFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return Error::from_errno(errno);
  return {};
}

void NewFile::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<NewFile> create_new_file(const std::filesystem::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (fd < 0) return Error::from_errno(errno);
  return NewFile(fd);
}

Status make_directory(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode & 07777) != 0) return Error::from_errno(errno);
  return {};
}

namespace {

// Gives the folder just made at `name` in `dir` (AT_FDCWD for a path)
// exactly `mode`, never through a link put at its name meanwhile.
Status give_new_folder_mode(int dir, const char* name, unsigned mode) {
  int fd = ::openat(dir, name, kDirFlags);
  if (fd < 0) {
    // A umask that took the owner's read bit leaves a folder we cannot
    // open; the call that never follows a link does instead.
    if (errno == EACCES && ::fchmodat(dir, name, mode & 07777, AT_SYMLINK_NOFOLLOW) == 0) return {};
    return Error::from_errno(errno);
  }
  int changed = ::fchmod(fd, mode & 07777);
  int error = errno;
  ::close(fd);
  if (changed != 0) return Error::from_errno(error);
  return {};
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

Status make_directory_with_mode(const std::filesystem::path& path, unsigned mode) {
  TRY(make_directory(path, mode));
  return give_new_folder_mode(AT_FDCWD, path.c_str(), mode);
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::from_errno(errno);
  return {};
}

Result<EntryKind> path_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    return Error::from_errno(errno);
  }
  return kind_of_mode(st.st_mode);
}

Result<EntryKind> followed_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    return Error::from_errno(errno);
  }
  return kind_of_mode(st.st_mode);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

Status give_spelling(const std::filesystem::path&, std::string_view) { return {}; }

Result<std::optional<Dir::Entry>> entry_reached(const Dir& dir, const std::string& name) {
  const EntryKind found = TRY(dir.kind(name));
  if (found == EntryKind::Missing) return std::optional<Dir::Entry>();
  return std::optional<Dir::Entry>(Dir::Entry{name, found});
}

void leave_folder(const std::filesystem::path&) {}

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Dir> Dir::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  return Dir(fd);
}

Result<Dir> Dir::duplicate() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error::from_errno(errno);
  return Dir(fd);
}

bool Dir::is_same_folder(const Dir& other) const {
  struct stat mine {};
  struct stat theirs {};
  return ::fstat(fd_, &mine) == 0 && ::fstat(other.fd_, &theirs) == 0 && identity_of(mine) == identity_of(theirs);
}

Result<Dir> Dir::open_child(const std::string& name) const {
  int fd = ::openat(fd_, name.c_str(), kDirFlags);
  if (fd < 0) return Error::from_errno(errno);
  return Dir(fd);
}

Status Dir::make_child(const std::string& name) const {
  if (::mkdirat(fd_, name.c_str(), 0777) != 0) return Error::from_errno(errno);
  return {};
}

Status Dir::make_child_with_mode(const std::string& name, unsigned mode) const {
  if (::mkdirat(fd_, name.c_str(), mode & 07777) != 0) return Error::from_errno(errno);
  return give_new_folder_mode(fd_, name.c_str(), mode);
}

std::optional<FileIdentity> Dir::identity(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return identity_of(st);
}

Result<std::string> Dir::read_link(const std::string& name) const {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fd_, name.c_str(), target.data(), target.size());
    if (n < 0) return Error::from_errno(errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(2 * target.size());  // it may have been cut: read it again with room
  }
}

bool Dir::holds_process_links() const {
#ifdef __linux__
  struct statfs fs {};
  if (::fstatfs(fd_, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
  // The top of /proc is the root of its own mount: its ".." lies on another.
  struct stat here {};
  struct stat up {};
  return ::fstat(fd_, &here) == 0 && ::fstatat(fd_, "..", &up, 0) == 0 && here.st_dev == up.st_dev;
#else
  return false;
#endif
}

Result<EntryKind> Dir::kind(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    return Error::from_errno(errno);
  }
  return kind_of_mode(st.st_mode);
}

bool Dir::stores_name(const std::string&) const { return true; }

bool Dir::held_open(const std::string&, HeldStep) const { return false; }

Result<std::vector<Dir::Entry>> Dir::list() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error::from_errno(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return Error::from_errno(e);
  }
  ::rewinddir(d);
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(d);
    if (!entry) {
      int e = errno;
      ::closedir(d);
      if (e != 0) return Error::from_errno(e);
      return entries;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (entry->d_type) {
      case DT_LNK: kind = EntryKind::Link; break;
      case DT_DIR: kind = EntryKind::Directory; break;
      case DT_REG: kind = EntryKind::File; break;
      case DT_UNKNOWN: {
        // The file system does not say: ask for the entry itself.
        struct stat st {};
        if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default: kind = EntryKind::Other;
    }
    entries.push_back({std::string(name), kind});
  }
}

namespace {

// Opens the file `name` of the folder `dir` (AT_FDCWD for a path) for
// reading, once a look that opens nothing has found a regular file there:
// a named pipe, a socket or a device is never opened (the open of one may
// wait for a writer, or act: a tape rewinds, a watchdog starts), and fails
// with "not a regular file"; a folder with EISDIR. With `follow` a link is
// followed to what it names, else it fails with ELOOP. The open waits for
// nothing and takes no terminal, and what it opened must be the file that
// was looked at, still a regular file: one put at the name in between is
// refused as well. `size` is its size.
Result<int> open_regular(int dir, const char* name, bool follow, uint64_t& size) {
  struct stat seen {};
  if (::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return Error::from_errno(errno);
  if (S_ISLNK(seen.st_mode)) {
    if (!follow) return Error::from_errno(ELOOP);
    if (::fstatat(dir, name, &seen, 0) != 0) return Error::from_errno(errno);
  }
  if (S_ISDIR(seen.st_mode)) return Error::from_errno(EISDIR);
  if (!S_ISREG(seen.st_mode)) return refused_file_error();
  int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return Error::from_errno(errno);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    int e = errno;
    ::close(fd);
    return Error::from_errno(e);
  }
  if (!S_ISREG(opened.st_mode) || identity_of(opened) != identity_of(seen)) {
    ::close(fd);
    return refused_file_error();
  }
  size = static_cast<uint64_t>(opened.st_size);
  return fd;
}

// Reads the open regular file `fd` of `size` bytes whole into `text`, at
// most `max_size` bytes, and closes it.
Status read_regular_into(int fd, uint64_t size, uint64_t max_size, std::string& text) {
  Status read = detail::read_at_most_into(text, size, max_size, [fd](char* to, size_t most) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, to, most);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Error::from_errno(errno);
    }
  });
  ::close(fd);
  return read;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_size) {
  uint64_t size = 0;
  int fd = TRY(open_regular(AT_FDCWD, path.c_str(), true, size));
  std::string text;
  TRY(read_regular_into(fd, size, max_size, text));
  return text;
}

Status Dir::read_file_into(const std::string& name, std::string& text) const {
  uint64_t size = 0;
  int fd = TRY(open_regular(fd_, name.c_str(), false, size));
  return read_regular_into(fd, size, kMaxReadSize, text);
}

Result<std::string> Dir::read_file(const std::string& name) const {
  std::string text;
  TRY(read_file_into(name, text));
  return text;
}

Result<std::string> Dir::read_regular_file(const std::string& name, uint64_t max_size) const {
  uint64_t size = 0;
  Result<int> fd = open_regular(fd_, name.c_str(), false, size);
  if (!fd) {
    if (errno_of(fd.error()) == EISDIR) return refused_file_error();
    return std::move(fd).error();
  }
  std::string text;
  TRY(read_regular_into(*fd, size, max_size, text));
  return text;
}

Result<NewFile> Dir::create_new(const std::string& name, unsigned mode) const {
  int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  if (fd < 0) return Error::from_errno(errno);
  return NewFile(fd);
}

namespace {

int lock_file(int fd, int how) {
  int result;
  do result = ::flock(fd, how);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

Result<NewFile> Dir::create_held(const std::string& name, unsigned mode, FileHold& hold) const {
  NewFile file = TRY(create_new(name, mode));
  // Until the lock is on, the file looks like one a killed write left. A
  // remove_unheld that takes it now holds the lock while it checks the
  // name and removes it: the wait ends after that, and the name is no
  // longer this file's.
  if (lock_file(file.native(), LOCK_EX) != 0) return file;  // a file system without locks
  struct stat mine {};
  struct stat named {};
  if (::fstat(file.native(), &mine) != 0) return Error::from_errno(errno);
  if (::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || identity_of(mine) != identity_of(named))
    return Error::from_errno(EAGAIN);
  // A second descriptor of the same open file keeps the lock once the
  // file's own is closed.
  int kept = ::fcntl(file.native(), F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    int e = errno;
    (void)remove_file(name);
    return Error::from_errno(e);
  }
  hold = FileHold(NewFile(kept));
  return file;
}

bool Dir::remove_unheld(const std::string& name) const {
  // Only a regular file is opened: nothing else (a FIFO, a device) is
  // waited on or woken.
  struct stat seen {};
  if (::fstatat(fd_, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return false;
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  struct stat named {};
  // Held by its writer, or a file system without locks: it stays. Under
  // the lock, the name must still be this file's.
  bool removed = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lock_file(fd, LOCK_EX | LOCK_NB) == 0 &&
                 ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                 identity_of(opened) == identity_of(named) && ::unlinkat(fd_, name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

Status Dir::remove_file(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return Error::from_errno(errno);
  return {};
}

Status Dir::remove_dir(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return Error::from_errno(errno);
  return {};
}

Status Dir::rename(const std::string& from, const std::string& to, bool replace) const {
  int result = replace ? ::renameat(fd_, from.c_str(), fd_, to.c_str())
                       : ::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the exclusive rename: a hard link is exclusive too.
    result = ::linkat(fd_, from.c_str(), fd_, to.c_str(), 0);
    if (result == 0) ::unlinkat(fd_, from.c_str(), 0);
  }
  if (result != 0) return Error::from_errno(errno);
  return {};
}

void Dir::sync() const { ::fsync(fd_); }

}  // namespace qm::os

#endif
