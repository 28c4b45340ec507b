// File names between the program's UTF-8 text and the operating system.
// Inside the program every text is UTF-8. On Windows a std::filesystem::path
// holds UTF-16, and building one from a narrow std::string would decode the
// bytes in the C library's code page; these helpers convert from and to
// UTF-8 instead. Elsewhere a path is the bytes themselves and they cost
// nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The characters that separate the components of a path written as text:
// "/" alone on POSIX systems, "/" and "\\" on Windows.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, its separators as the path holds them (on Windows
// a joined path reads "C:\\work\\new/wc" when "new/wc" was joined on).
std::string path_to_utf8(const std::filesystem::path& path);

// The path as UTF-8 text with "/" between components, whatever the platform
// (the form of relative paths stored in files and shown as spec paths).
std::string path_to_generic_utf8(const std::filesystem::path& path);

// The path as UTF-8 text with the platform's own separator between
// components ("\\" on Windows, where "/" is turned into it): the form of a
// file's path in messages and output, whatever mix of separators it was
// joined from.
std::string path_to_native_utf8(const std::filesystem::path& path);

// Whether two paths written as text name one file as the file system tells
// names apart, on the text alone (nothing is resolved or made absolute):
// byte for byte on POSIX systems; on Windows "/" and "\\" are one
// separator and letter case does not count, by the system's own comparison
// (ordinal, ignoring case, as NTFS compares names).
bool same_path_text(std::string_view a, std::string_view b);
// The same for two components of paths ("C:", "\\", "Users"...).
bool same_path_component(const std::filesystem::path& a, const std::filesystem::path& b);

// The path made absolute without touching the file system (no link is
// resolved, the file need not exist): joined to the current directory when
// relative, "." components dropped. On Windows ".." components are folded
// too, as the system's own full-path rule does; elsewhere they stay, since
// folding one across a link would name another file. None for an empty
// path or when the current directory cannot be read.
std::optional<std::filesystem::path> lexically_absolute(const std::filesystem::path& path);

}  // namespace qm
