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

bool same_wide_path(std::wstring a, std::wstring b) {
  std::replace(a.begin(), a.end(), L'/', L'\\');
  std::replace(b.begin(), b.end(), L'/', L'\\');
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

bool same_path_text(std::string_view a, std::string_view b) {
  return same_wide_path(os::wide_from_utf8(a), os::wide_from_utf8(b));
}

bool same_path_component(const std::filesystem::path& a, const std::filesystem::path& b) {
  return same_wide_path(a.native(), b.native());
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

#else

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::string path_to_generic_utf8(const std::filesystem::path& path) { return path.generic_string(); }

std::string path_to_native_utf8(const std::filesystem::path& path) { return path.string(); }

bool same_path_text(std::string_view a, std::string_view b) { return a == b; }

bool same_path_component(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native();
}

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

#endif

}  // namespace qm
