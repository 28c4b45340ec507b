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
#include <vector>

namespace qm {

// The characters that separate the components of a path written as text:
// "/" alone on POSIX systems, "/" and "\\" on Windows.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// Whether names that differ only in letter case reach one file: on Windows;
// not on POSIX systems, where names are told apart byte for byte.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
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

// Orders names as the file system compares them, letter case as
// same_path_text takes it (separators are not made one): names that are one
// name there are equivalent.
struct PathNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

// Two relative paths ("/" between components) that name one file or folder
// as the file system compares names, though their text differs: `first`
// and `second` as given, and `first_part` and `second_part`, their leading
// components that are one name (the whole paths, or the folders on their
// way: "dup" and "DUP" of dup/x.toml and DUP/y.toml).
struct PathsNamedAlike {
  std::string first;
  std::string second;
  std::string first_part;
  std::string second_part;
};
// Two of `paths` that are one name to the file system, none when it tells
// them all apart (a path given twice is one path). On Windows names that
// differ only in letter case are one name (compared as same_path_text
// compares them); when several pairs are, the one whose parts come first in
// that comparison, a folder before what lies below it. Elsewhere names are
// told apart byte for byte, so different texts are different names: none,
// with nothing looked at.
std::optional<PathsNamedAlike> paths_named_alike(const std::vector<std::string_view>& paths);

// The path made absolute without touching the file system (no link is
// resolved, the file need not exist): joined to the current directory when
// relative, "." components dropped. On Windows ".." components are folded
// too, as the system's own full-path rule does; elsewhere they stay, since
// folding one across a link would name another file. None for an empty
// path or when the current directory cannot be read.
std::optional<std::filesystem::path> lexically_absolute(const std::filesystem::path& path);

// `path` with every short (8.3) name among its components replaced by the
// long name of the entry it reaches, as the system expands them. On Windows
// C:\PROGRA~1\wc and C:\Program Files\wc name one folder, which no
// comparison of the two texts can tell. The path must exist: when it does
// not, and where names have no short forms, `path` as it is (other
// components may come back in the letter case stored).
std::filesystem::path long_path_name(const std::filesystem::path& path);

}  // namespace qm
