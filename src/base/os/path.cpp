#include "base/os/path.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "base/os/wide.h"
#endif

namespace qm {

#ifdef _WIN32

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(os::wide_from_utf8(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return os::utf8_from_wide(path.native()); }

std::string path_to_generic_utf8(const std::filesystem::path& path) {
  std::string text = path_to_utf8(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string path_to_native_utf8(const std::filesystem::path& path) {
  std::string text = path_to_utf8(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

namespace {

// The order of two names as NTFS compares them (ordinal, ignoring case):
// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

bool same_wide_path(std::wstring a, std::wstring b) {
  std::replace(a.begin(), a.end(), L'/', L'\\');
  std::replace(b.begin(), b.end(), L'/', L'\\');
  return compare_names(a, b) == CSTR_EQUAL;
}

}  // namespace

bool PathNameLess::operator()(std::string_view a, std::string_view b) const {
  return compare_names(os::wide_from_utf8(a), os::wide_from_utf8(b)) == CSTR_LESS_THAN;
}

bool same_path_text(std::string_view a, std::string_view b) {
  return same_wide_path(os::wide_from_utf8(a), os::wide_from_utf8(b));
}

bool same_path_component(const std::filesystem::path& a, const std::filesystem::path& b) {
  return same_wide_path(a.native(), b.native());
}

std::optional<PathsNamedAlike> paths_named_alike(const std::vector<std::string_view>& paths) {
  // Every leading part of every path (its folders, then the whole path),
  // sorted as the file system compares names: the parts that are one name
  // there stand side by side, their texts in byte order, each text first
  // with the first path that has it.
  struct Part {
    size_t path;
    size_t length;  // of the part, in UTF-16 units
  };
  std::vector<std::wstring> wide;
  wide.reserve(paths.size());
  std::vector<Part> parts;
  for (size_t i = 0; i < paths.size(); ++i) {
    wide.push_back(os::wide_from_utf8(paths[i]));
    const std::wstring& text = wide.back();
    for (size_t at = text.find(L'/'); at != std::wstring::npos; at = text.find(L'/', at + 1)) parts.push_back({i, at});
    parts.push_back({i, text.size()});
  }
  auto text_of = [&](const Part& part) { return std::wstring_view(wide[part.path]).substr(0, part.length); };
  auto compared = [&](const Part& a, const Part& b) { return compare_names(text_of(a), text_of(b)); };
  std::sort(parts.begin(), parts.end(), [&](const Part& a, const Part& b) {
    if (int order = compared(a, b); order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
    if (text_of(a) != text_of(b)) return text_of(a) < text_of(b);
    return a.path < b.path;
  });
  for (size_t i = 0, same_text = 0; i + 1 < parts.size(); ++i) {
    const Part& next = parts[i + 1];
    if (text_of(next) == text_of(parts[i])) continue;
    if (compared(parts[i], next) == CSTR_EQUAL) {
      const Part& first = parts[same_text];
      return PathsNamedAlike{std::string(paths[first.path]), std::string(paths[next.path]),
                             os::utf8_from_wide(text_of(first)), os::utf8_from_wide(text_of(next))};
    }
    same_text = i + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> lexically_absolute(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  // GetFullPathNameW works on the text alone: it puts the current folder or
  // drive in front, folds "." and ".." and puts a backslash between components.
  // (std::filesystem::absolute leaves a path that is already absolute as it
  // is.)
  const std::wstring text = path.wstring();
  DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring out(size, L'\0');
  DWORD length = GetFullPathNameW(text.c_str(), size, out.data(), nullptr);
  if (length == 0 || length >= size) return std::nullopt;
  out.resize(length);
  return std::filesystem::path(out);
}

std::filesystem::path long_path_name(const std::filesystem::path& path) {
  // The path as given first, then, should the system refuse it there (past
  // 260 characters), in the extended-length form of an absolute one. (Wine
  // expands names only in the first: the second it gives back as it is.)
  const std::wstring forms[] = {path.native(), path.is_absolute() ? os::system_path(path) : std::wstring()};
  for (const std::wstring& text : forms) {
    if (text.empty()) continue;
    DWORD size = GetLongPathNameW(text.c_str(), nullptr, 0);
    if (size == 0) continue;
    std::wstring out(size, L'\0');
    DWORD length = GetLongPathNameW(text.c_str(), out.data(), size);
    if (length == 0 || length >= size) continue;
    out.resize(length);
    return std::filesystem::path(os::ordinary_path(out));
  }
  return path;
}

#else

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::string path_to_generic_utf8(const std::filesystem::path& path) { return path.generic_string(); }

std::string path_to_native_utf8(const std::filesystem::path& path) { return path.string(); }

bool same_path_text(std::string_view a, std::string_view b) { return a == b; }

bool PathNameLess::operator()(std::string_view a, std::string_view b) const { return a < b; }

bool same_path_component(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native();
}

std::optional<PathsNamedAlike> paths_named_alike(const std::vector<std::string_view>&) { return std::nullopt; }

std::optional<std::filesystem::path> lexically_absolute(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::filesystem::path absolute = path;
  if (path.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    absolute = cwd / path;
  }
  std::filesystem::path out = absolute.root_path();
  for (const std::filesystem::path& part : absolute.relative_path())
    if (!part.empty() && part != ".") out /= part;
  return out;
}

std::filesystem::path long_path_name(const std::filesystem::path& path) { return path; }

#endif

}  // namespace qm
