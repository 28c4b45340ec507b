// What tests need from the system that POSIX and Windows spell differently:
// the environment, links, and finding a program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::test {

// Sets (an empty value included) or removes one variable of this process's
// environment, where the program reads it.
void set_env(const char* name, const char* value);
void unset_env(const char* name);

// A link at `link` to `target`, the platform's kind: a symbolic link; on
// Windows a symbolic link made with CreateSymbolicLinkW. Fails the calling
// test when the system makes none.
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);
void make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link);
// Whether `path` is a link, not followed.
bool is_link(const std::filesystem::path& path);

// A path as the program shows it in messages: UTF-8, with the platform's
// own separators ("a/b" written in a test reads "a\\b" on Windows).
std::string shown_path(std::filesystem::path path);

// A text as a JSON string, quotes included: a path in expected JSON output
// (Windows paths hold backslashes, which JSON escapes).
std::string json_text(std::string_view text);

// What the system says, with its code, when a file read through read_file
// is not there, when the folder it should be in is not there either, and
// when the path names a folder.
std::string missing_file_message();
std::string missing_folder_message();
std::string folder_read_message();
// What the system says, with its code, when a file cannot be made because
// one of that name is there.
std::string existing_file_message();

// Checks the permission bits of the file at `path` (not followed) where the
// system has them; on Windows, where an access list stands in, nothing.
void expect_mode(const std::filesystem::path& path, unsigned mode);

// A temporary file as a write of the program that is still running holds
// it: made at `path` (its folder must exist) with `contents`, and held until
// release() or the end of this object, under an exclusive lock (flock) on
// POSIX systems, on Windows through a handle that shares no deletion. No
// write may take it away meanwhile; released, it is what a killed write
// leaves.
class HeldFile {
 public:
  HeldFile(const std::filesystem::path& path, std::string_view contents) { hold(path, contents); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }
  void release();

 private:
  void hold(const std::filesystem::path& path, std::string_view contents);
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Keeps the program under test from removing or replacing the existing
// file at `path` until release() or the end of this object, for no reason
// it could see coming (a file another program holds is found before a
// move begins, and a read-only one is removed as on Linux): through the
// file's immutable flag, which only a file system that keeps it lets be
// set, and only with the right to; never on Windows. held() says whether
// it took.
class UnremovableFile {
 public:
  explicit UnremovableFile(const std::filesystem::path& path);
  UnremovableFile(const UnremovableFile&) = delete;
  UnremovableFile& operator=(const UnremovableFile&) = delete;
  ~UnremovableFile() { release(); }
  bool held() const { return held_; }
  void release();

 private:
  std::filesystem::path path_;
  bool held_ = false;
};

// The full path of an executable program on PATH; empty when there is none
// (always on Windows, where the tests cannot start the build machine's
// tools).
std::string find_program(const std::string& name);

}  // namespace qm::test
