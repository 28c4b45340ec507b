/*
 * Carries out the POSIX side of the file writes declared in files.h and files_internal.h. rewrite
 * checks a link at the path with check_link_end before following it, opens the parent folder and
 * hands over to rewrite_in. rewrite_in creates a temporary file beside the name, copies the old
 * file's owner and mode onto it, fills it with fill_temp and moves it over the name with
 * put_in_place. check_link_end and check_link_folder walk the path from this machine's root
 * through a RootFolder, so each link on the way is judged. ScratchFile keeps one descriptor and a
 * byte count that append grows and read_range is bounded by.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/files.h"
#include "base/files_internal.h"
#include "base/os/console.h"
#include "base/os/path.h"

namespace qm {

using namespace files_detail;

using os::write_stream;

Status write_file(const std::filesystem::path& path, std::string_view contents) {
  // O_TRUNC empties an existing file before anything is written; 0666 applies only to a new file,
  // narrowed by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("writing " + display(path));
  Status st = write_stream(fd, contents);
  // A failed close is reported only when the write succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && st.ok()) st = Error::from_errno(errno);
  if (!st.ok()) return std::move(st).context("writing " + display(path));
  return {};
}

Status refuse_if_others_can_write(const std::filesystem::path& path) {
  struct stat st {};
  // A path that stat cannot read, a missing one for example, passes; only what exists is judged.
  if (::stat(path.c_str(), &st) != 0) return {};
  const char* what = S_ISDIR(st.st_mode) ? "folder" : "file";
  const std::string shown = display(path);
  // Files owned by this user or by root pass; a cache of uid 1001 seen by uid 1000 is refused.
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return Error(fmt::format("{}: refusing to use a cache {} another user owns; delete it", shown, what));
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Error(fmt::format("{}: refusing to use a cache {} others can write; run chmod go-w {} (or delete it)",
                             shown, what, shown));
  return {};
}

namespace files_detail {

Status make_owner_only(os::NewFile& file) {
  if (::fchmod(file.native(), 0600) != 0) return Error::from_errno(errno);
  return {};
}

Status give_mode(os::NewFile& file, unsigned mode, std::optional<uint32_t> group) {
  // A refused fchown is no error: it narrows the mode to the owner bits, so 0640 with a foreign
  // group becomes 0600.
  if (group && ::fchown(file.native(), static_cast<uid_t>(-1), static_cast<gid_t>(*group)) != 0) mode &= ~077u;
  if (::fchmod(file.native(), mode & 07777) != 0) return Error::from_errno(errno);
  return {};
}

namespace {

// This machine's "/" and `path` below it: walked as an image is walked from
// its folder, one link at a time, so that each link on the way is seen for
// what it is.
std::pair<RootFolder, std::string> from_top(const std::filesystem::path& path) {
  // A path that lexically_absolute cannot resolve is used as given; without a root it is walked
  // from ".".
  const std::filesystem::path full = lexically_absolute(path).value_or(path);
  return {RootFolder(full.has_root_path() ? full.root_path() : std::filesystem::path(".")),
          path_to_utf8(full.relative_path())};
}

}  // namespace

Status check_link_end(const std::filesystem::path& path) {
  const auto [top, below] = from_top(path);
  return top.check_write(below);
}

Status check_link_folder(const std::filesystem::path& path) {
  const auto [top, below] = from_top(path);
  return top.check_folder(below);
}

Status rewrite(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  std::filesystem::path target = path;
  struct stat st {};
  // The link is checked before canonical follows it. A regular file or nothing at the path goes
  // straight to rewrite_in.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    TRY(check_link_end(path));
    std::error_code ec;
    target = std::filesystem::canonical(path, ec);
    if (ec) return Error::from_errno(ec.value());
  }
  std::filesystem::path parent = target.parent_path();
  // An empty parent, as for a bare name, means the current folder.
  os::Dir dir = TRY(os::Dir::open(parent.empty() ? std::filesystem::path(".") : parent));
  return rewrite_in(dir, path_to_utf8(target.filename()), contents, mode);
}

Status rewrite_in(const os::Dir& dir, const std::string& name, std::string_view contents, unsigned mode) {
  struct stat st {};
  // The entry is not followed, so a link put there after rewrite's check fails as "not a regular
  // file".
  bool exists = ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return Error::from_errno(errno);
  if (exists && !S_ISREG(st.st_mode)) return Error("not a regular file");

  // An existing file's copy starts at 0600 until that file's owner and mode are copied onto it; a
  // new file takes the caller's mode.
  TempFile temp = TRY(create_temp_beside(dir, name, exists ? 0600 : mode));
  if (exists) {
    // The owner first: a change of owner clears the set-id bits of the mode.
    int fd = temp.file.native();
    struct stat made {};
    Status st_owner;
    if (::fstat(fd, &made) != 0)
      st_owner = Error::from_errno(errno);
    else if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
      st_owner = Error::from_errno(errno).context("keeping the file's owner");
    // The old mode is kept whole: 0640 stays 0640, set-id bits included.
    if (st_owner.ok() && ::fchmod(fd, st.st_mode & 07777) != 0) st_owner = Error::from_errno(errno);
    if (!st_owner.ok()) {
      // The file is closed before its temporary name is removed.
      temp.file.reset();
      (void)dir.remove_file(temp.name);
      return st_owner;
    }
  }
  TRY(fill_temp(dir, temp, contents));
  return put_in_place(dir, temp, name, true);
}

}  // namespace files_detail

Result<ScratchFile> ScratchFile::create() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  const std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  // O_TMPFILE makes a file with no name in the folder.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/quillctl-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno).context("making a scratch file in " + dir);
    ::unlink(name.c_str());
  }
  return ScratchFile(fd);
}

// The moved-from descriptor becomes -1, so its destructor closes nothing.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ScratchFile::append(std::string_view bytes) {
  TRY(write_stream(fd_, bytes).context("writing a scratch file"));
  // size_ grows only after a whole write succeeds.
  size_ += bytes.size();
  return {};
}

Status ScratchFile::read_range(uint64_t from, uint64_t to, const std::function<Status(std::string_view)>& each,
                               size_t piece) const {
  // With size_ 5003, from 4000 and to 99999, to becomes 5003 and 1003 bytes are read.
  to = std::min(to, size_);
  if (from >= to) return {};
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(piece, to - from)), '\0');
  for (uint64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
    ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(at));
    // An interrupted read is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno(errno).context("reading a scratch file");
    // Zero bytes before `to` means the file holds less than size_ counts.
    if (n == 0) return Error("reading a scratch file: it ended early");
    TRY(each(std::string_view(buffer.data(), static_cast<size_t>(n))));
    at += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace qm

#endif
