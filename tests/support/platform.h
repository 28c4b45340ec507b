// What tests need from the system that POSIX and Windows spell differently:
// the environment, links, and finding a program.
#pragma once

#include <filesystem>
#include <string>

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

// The full path of an executable program on PATH; empty when there is none
// (always on Windows, where the tests cannot start the build machine's
// tools).
std::string find_program(const std::string& name);

}  // namespace qm::test
