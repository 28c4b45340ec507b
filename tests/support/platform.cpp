/*
 * Gives test helpers that work per platform: native path text, JSON-quoted text, the expected
 * message for common file errors, environment changes, symbolic links, a file held open, a file
 * made hard to remove, and a search of PATH. The Windows branch uses Win32 calls and makes
 * expect_mode, find_program and UnremovableFile do nothing; the other branch uses POSIX calls and
 * Linux inode flags. HeldFile and UnremovableFile each pair a taking step with release, which
 * gives back what was taken and may be called again.
 */
#include "support/platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include "base/os/dir.h"
#include "base/os/path.h"
#include "base/os/wide.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/os/path.h"
#endif

namespace qm::test {

std::string shown_path(std::filesystem::path path) { return path_to_native_utf8(path); }

// Quotes and escapes the text as a JSON string, so a"b gives "a\"b" with its surrounding quotes.
std::string json_text(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

#ifdef _WIN32

// Each message is built from the same error constructor the code under test uses, so a test can
// compare the whole chain.
std::string missing_file_message() { return os::win32_error(ERROR_FILE_NOT_FOUND).chain(); }

std::string missing_folder_message() { return os::win32_error(ERROR_PATH_NOT_FOUND).chain(); }

std::string existing_file_message() { return os::win32_error(ERROR_FILE_EXISTS).chain(); }

std::string folder_read_message() { return os::win32_error(ERROR_ACCESS_DENIED).chain(); }

void set_env(const char* name, const char* value) {
  SetEnvironmentVariableW(os::wide_from_utf8(name).c_str(), os::wide_from_utf8(value).c_str());
}

// A null value removes the variable.
void unset_env(const char* name) { SetEnvironmentVariableW(os::wide_from_utf8(name).c_str(), nullptr); }

namespace {

void link_with_flags(const std::filesystem::path& target, const std::filesystem::path& link, DWORD flags) {
  // The unprivileged flag is added to every link; the assert also checks that the new entry reads
  // back as a link.
  BOOL made = CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  ASSERT_TRUE(made && is_link(link)) << "cannot make a link at " << path_to_utf8(link);
}

}  // namespace

void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  link_with_flags(target, link, 0);
}

void make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  link_with_flags(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

bool is_link(const std::filesystem::path& path) {
  // The kind is read from the parent folder's entry, so the link itself is classified and not its
  // target; a bare file name is looked up in the current folder.
  Result<os::Dir> dir = os::Dir::open(path.parent_path().empty() ? std::filesystem::path(L".") : path.parent_path());
  if (!dir) return false;
  Result<os::EntryKind> kind = dir->kind(path_to_utf8(path.filename()));
  return kind && *kind == os::EntryKind::Link;
}

// There is no search on Windows; an empty result means not found.
std::string find_program(const std::string&) { return {}; }

void HeldFile::hold(const std::filesystem::path& path, std::string_view contents) {
  // The handle shares reading only, so other programs can read the file but cannot write it or
  // remove it while it is held.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot make " << path_to_utf8(path);
  // The handle is stored before the write, so release still closes it if the write assertion
  // fails.
  handle_ = h;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr));
}

void HeldFile::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// Nothing a test can do on Windows keeps a file from going unseen: a
// read-only file is removed as on Linux, and one another program holds
// open is found before a move begins. It never takes there.
UnremovableFile::UnremovableFile(const std::filesystem::path& path) : path_(path) {}

void UnremovableFile::release() { held_ = false; }

// Does nothing on Windows.
void expect_mode(const std::filesystem::path&, unsigned) {}

#else

std::string missing_file_message() { return Error::from_errno(ENOENT).chain(); }

// POSIX reports a missing folder with the same ENOENT as a missing file.
std::string missing_folder_message() { return Error::from_errno(ENOENT).chain(); }

std::string existing_file_message() { return Error::from_errno(EEXIST).chain(); }

// Reading a folder as if it were a file fails with EISDIR.
std::string folder_read_message() { return Error::from_errno(EISDIR).chain(); }

void set_env(const char* name, const char* value) { setenv(name, value, 1); }

void unset_env(const char* name) { unsetenv(name); }

void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
}

void make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directory_symlink(target, link);
}

bool is_link(const std::filesystem::path& path) { return std::filesystem::is_symlink(path); }

void expect_mode(const std::filesystem::path& path, unsigned mode) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Only the permission and special bits are compared, for example 0644.
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
}

void HeldFile::hold(const std::filesystem::path& path, std::string_view contents) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd_, 0) << "cannot make " << path;
  // The exclusive flock is taken before writing; it binds only other users of flock.
  ASSERT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  ASSERT_EQ(::write(fd_, contents.data(), contents.size()), static_cast<ssize_t>(contents.size())) << path;
}

void HeldFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Sets or clears the immutable flag of the file at `path`; whether it could.
bool set_immutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only the immutable bit changes; every other flag is written back unchanged.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

UnremovableFile::UnremovableFile(const std::filesystem::path& path) : path_(path) {
  // held_ records whether the flag could be set, because that needs privilege; release clears the
  // flag only in that case.
  held_ = set_immutable(path, true);
}

void UnremovableFile::release() {
  if (held_) set_immutable(path_, false);
  held_ = false;
}

std::string find_program(const std::string& name) {
  // With no PATH set, only /usr/bin is searched; empty entries are skipped instead of being taken
  // as the current folder.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    // Returns the first executable candidate, in PATH order.
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

#endif

}  // namespace qm::test
