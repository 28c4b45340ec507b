#include "base/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Status write_private_file(const std::filesystem::path& path, std::string_view contents,
                          unsigned mode) {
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
  if (st.ok() && ::fchmod(fd, mode & 07777) != 0) st = Error::from_errno(errno);
  if (!st.ok()) {
    ::close(fd);
    return st;
  }
  if (::close(fd) != 0) return Error::from_errno(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Error::from_errno(errno);
  // Make the rename itself durable.
  int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace qm
