#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/uuid.h"

namespace qm {
namespace {

std::string display(const std::filesystem::path& p) { return p.string(); }

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno).context("reading " + display(path));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error::from_errno(e).context("reading " + display(path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_file(const std::filesystem::path& path, std::string_view contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("writing " + display(path));
  Status st = write_all(fd, contents);
  if (::close(fd) != 0 && st.ok()) st = Error::from_errno(errno);
  if (!st.ok()) return std::move(st).context("writing " + display(path));
  return {};
}

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  if (!std::filesystem::is_directory(so_far)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

Status write_private_file(const std::filesystem::path& path, std::string_view contents,
                          unsigned mode, std::optional<uint32_t> group) {
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());  // a leftover from a failed write; any error is ignored

  // Created owner-only: the mode is in place before any byte is written.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno(errno);
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    return Error::from_errno(e);
  }
  Status st = write_all(fd, contents);
  if (st.ok() && ::fsync(fd) != 0) st = Error::from_errno(errno);
  if (group && ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(*group)) != 0) mode &= ~077u;
  if (st.ok() && ::fchmod(fd, mode & 07777) != 0) st = Error::from_errno(errno);
  if (::close(fd) != 0 && st.ok()) st = Error::from_errno(errno);
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = Error::from_errno(errno);
  if (!st.ok()) {
    // No half-written copy of a credential stays behind.
    ::unlink(tmp.c_str());
    return st;
  }
  // Make the rename itself durable.
  int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::string safe_path_component(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    size_t start = pos;
    std::optional<char32_t> c = decode_utf8(name, pos);
    std::string_view piece = name.substr(start, pos - start);
    bool unsafe = !c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == '/' || *c == '\\';
    if (unsafe) piece = "_";
    if (out.size() + piece.size() > kSafeComponentMax) break;
    out += piece;
  }
  if (out.empty() || out == "." || out == "..") return "unnamed";
  return out;
}

std::optional<std::string> safe_path_component_if_named(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return safe_path_component(name);
}

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and reports the failure of the close.
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return Error::from_errno(errno);
    return {};
  }

 private:
  int fd_;
};

// A temporary file beside `name` in the folder `dir`, created exclusively:
// nothing that was there before, a symbolic link included, is ever opened.
struct TempFile {
  Fd fd;
  std::string name;
};

constexpr size_t kTempTagLength = 12;  // the last group of a UUID

Result<TempFile> create_temp_beside(int dir, const std::string& name, unsigned mode) {
  for (int attempt = 0;; ++attempt) {
    TempFile temp;
    temp.name = fmt::format(".{}.{}.tmp", name, uuid_v4().substr(36 - kTempTagLength));
    temp.fd = Fd(::openat(dir, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode & 07777));
    if (temp.fd.get() >= 0) return temp;
    if (errno != EEXIST || attempt >= 8) return Error::from_errno(errno);
  }
}

// Writes and flushes the temporary file; takes it away again on failure.
Status fill_temp(int dir, TempFile& temp, std::string_view contents, bool flush = true) {
  Status st = write_all(temp.fd.get(), contents);
  if (st.ok() && flush && ::fsync(temp.fd.get()) != 0) st = Error::from_errno(errno);
  if (st.ok()) st = temp.fd.close();
  if (!st.ok()) {
    temp.fd.reset();
    ::unlinkat(dir, temp.name.c_str(), 0);
  }
  return st;
}

Error refused(std::string_view why) { return Error(std::string(why)); }

Error already_exists() { return Error::with_payload("the file already exists", OsError{EEXIST}); }

// Moves the finished temporary file to `name`; without `overwrite` an
// existing file there stays and the move fails.
Status put_in_place(int dir, const TempFile& temp, const std::string& name, bool overwrite,
                    bool flush = true) {
  int result = overwrite ? ::renameat(dir, temp.name.c_str(), dir, name.c_str())
                         : ::renameat2(dir, temp.name.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !overwrite && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the exclusive rename: a hard link is exclusive too.
    result = ::linkat(dir, temp.name.c_str(), dir, name.c_str(), 0);
    if (result == 0) ::unlinkat(dir, temp.name.c_str(), 0);
  }
  if (result != 0) {
    int e = errno;
    ::unlinkat(dir, temp.name.c_str(), 0);
    return e == EEXIST ? already_exists() : Error::from_errno(e);
  }
  if (flush) ::fsync(dir);
  return {};
}

Status write_below(const std::filesystem::path& folder, const std::filesystem::path& relative,
                   std::string_view contents, bool overwrite, unsigned mode, bool flush) {
  if (relative.is_absolute() || relative.has_root_name())
    return refused("an absolute path leads outside the folder");
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : relative) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == "..") return refused("a \"..\" leads outside the folder");
    parts.push_back(std::move(text));
  }
  if (parts.empty()) return refused("no file name");

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error::from_errno(errno);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(dir.get(), part, kFlags));
    if (next.get() < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part, 0777) != 0 && errno != EEXIST) return Error::from_errno(errno);
      next = Fd(::openat(dir.get(), part, kFlags));
    }
    if (next.get() < 0) {
      int e = errno;
      struct stat st {};
      if (::fstatat(dir.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return refused(fmt::format("{} is a symbolic link", quoted(parts[i])))
            .context("refusing to write through a symbolic link");
      return Error::from_errno(e);
    }
    dir = std::move(next);
  }

  const std::string& name = parts.back();
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!overwrite) return already_exists();
    if (S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR);
  }
  TempFile temp = TRY(create_temp_beside(dir.get(), name, mode));
  TRY(fill_temp(dir.get(), temp, contents, flush));
  return put_in_place(dir.get(), temp, name, overwrite, flush);
}

Status rewrite(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  std::filesystem::path target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = std::filesystem::canonical(path, ec);
    if (ec) return Error::from_errno(ec.value());
  }
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Error::from_errno(errno);
  if (exists && !S_ISREG(st.st_mode)) return Error("not a regular file");

  std::filesystem::path parent = target.parent_path();
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error::from_errno(errno);
  const std::string name = target.filename().string();
  TempFile temp = TRY(create_temp_beside(dir.get(), name, exists ? 0600 : mode));
  if (exists) {
    // The owner first: a change of owner clears the set-id bits of the mode.
    struct stat made {};
    Status st_owner;
    if (::fstat(temp.fd.get(), &made) != 0)
      st_owner = Error::from_errno(errno);
    else if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
             ::fchown(temp.fd.get(), st.st_uid, st.st_gid) != 0)
      st_owner = Error::from_errno(errno).context("keeping the file's owner");
    if (st_owner.ok() && ::fchmod(temp.fd.get(), st.st_mode & 07777) != 0)
      st_owner = Error::from_errno(errno);
    if (!st_owner.ok()) {
      temp.fd.reset();
      ::unlinkat(dir.get(), temp.name.c_str(), 0);
      return st_owner;
    }
  }
  TRY(fill_temp(dir.get(), temp, contents));
  return put_in_place(dir.get(), temp, name, true);
}

}  // namespace

std::optional<std::string> temp_file_target(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 1 + 1 + 1 + kTempTagLength + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  std::string_view tag = rest.substr(rest.size() - kTempTagLength);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  rest.remove_suffix(kTempTagLength);
  if (rest.size() < 2 || rest.back() != '.') return std::nullopt;
  rest.remove_suffix(1);
  return std::string(rest);
}

Status write_file_under(const std::filesystem::path& folder, const std::filesystem::path& relative,
                        std::string_view contents, bool overwrite, unsigned mode, bool flush) {
  return write_below(folder, relative, contents, overwrite, mode, flush)
      .context("writing " + display(folder / relative));
}

Status write_file_creating_dirs(const std::filesystem::path& base, std::string_view relative,
                                std::string_view contents) {
  std::filesystem::path joined = base / relative;
  bool plain = !relative.empty() && relative.front() != '/';
  for (size_t start = 0; plain;) {
    size_t slash = relative.find('/', start);
    std::string_view part = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    plain = !part.empty() && part != "." && part != "..";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!plain) return Error("refusing a path that is empty, absolute or has \".\" or \"..\" parts")
                  .context("writing " + display(joined));
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return Error::from_errno(ec.value());
  // Thousands of these make one pull: flushing each to disk would cost
  // seconds for what the next pull can simply write again.
  return write_file_under(base, relative, contents, true, 0666, false);
}

Status rewrite_file(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  return rewrite(path, contents, mode).context("writing " + display(path));
}

Result<ScratchFile> ScratchFile::create() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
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

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ScratchFile::append(std::string_view bytes) {
  TRY(write_all(fd_, bytes).context("writing a scratch file"));
  size_ += bytes.size();
  return {};
}

Status ScratchFile::read_back(const std::function<Status(std::string_view)>& each, size_t piece) const {
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(piece, size_)), '\0');
  for (uint64_t at = 0; at < size_;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - at));
    ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno(errno).context("reading a scratch file");
    if (n == 0) return Error("reading a scratch file: it ended early");
    TRY(each(std::string_view(buffer.data(), static_cast<size_t>(n))));
    at += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace qm
