#ifdef _WIN32

#include "base/os/wide.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qm::os {

namespace {

int errno_for(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return static_cast<int>(code);
  }
}

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  int size = static_cast<int>(std::min<size_t>(text.size(), 0x7fffffff));
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  int size = static_cast<int>(std::min<size_t>(text.size(), 0x7fffffff));
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";

bool is_drive(std::wstring_view text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// What the system makes of `name` alone, a name without a folder in it:
// "." the current folder, "\\" the root of its drive or share, "D:" the
// current folder of that drive.
std::wstring full_path_of(const wchar_t* name) {
  for (DWORD size = MAX_PATH;;) {
    std::wstring out(size, L'\0');
    const DWORD length = GetFullPathNameW(name, size, out.data(), nullptr);
    if (length == 0) return L"C:\\";
    if (length < size) {
      out.resize(length);
      return out;
    }
    size = length;  // what it needs, the final zero included
  }
}

// `root` (the prefix with the drive or the share) followed by the
// components of `rest`, folded and trimmed as the system does.
std::wstring with_components(std::wstring root, std::wstring_view rest) {
  std::vector<std::wstring_view> parts;
  for (size_t start = 0; start < rest.size();) {
    const size_t end = std::min(rest.find(L'\\', start), rest.size());
    const std::wstring_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // A folder's name loses one final dot; the last name, unless a
  // separator follows it, every final dot and space.
  const bool last_is_folder = rest.ends_with(L'\\');
  bool any = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::wstring_view part = parts[i];
    if (i + 1 < parts.size() || last_is_folder) {
      if (part.ends_with(L'.')) part.remove_suffix(1);
    } else {
      while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.remove_suffix(1);
    }
    if (part.empty()) continue;
    (root += L'\\') += part;
    any = true;
  }
  if (!any) root += L'\\';  // the root folder itself: \\?\C: alone is the volume
  return root;
}

}  // namespace

std::wstring system_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.starts_with(kExtended) || text.starts_with(L"\\??\\") || text.starts_with(L"\\\\.\\")) return path.native();
  if (text.starts_with(L"\\\\")) {
    // \\server\share\rest
    const size_t server_end = std::min(text.find(L'\\', 2), text.size());
    const size_t share_end = std::min(text.find(L'\\', server_end + 1), text.size());
    std::wstring root(kExtendedUnc);
    root.append(text, 2, share_end - 2);
    return with_components(std::move(root), std::wstring_view(text).substr(std::min(share_end + 1, text.size())));
  }
  if (is_drive(text) && text.size() > 2 && text[2] == L'\\') {
    std::wstring root(kExtended);
    root.append(text, 0, 2);
    return with_components(std::move(root), std::wstring_view(text).substr(3));
  }
  // Relative to the current folder, to the root of its drive or share, or
  // to the current folder of another drive.
  std::wstring base;
  if (is_drive(text)) {
    base = full_path_of(text.substr(0, 2).c_str());
    text.erase(0, 2);
  } else {
    base = full_path_of(text.starts_with(L'\\') ? L"\\" : L".");
  }
  if (base.starts_with(kExtended) || base.starts_with(L"\\\\.\\")) return base + L"\\" + text;
  return system_path(std::filesystem::path(base + L"\\" + text));
}

std::wstring ordinary_path(std::wstring_view path) {
  if (path.starts_with(kExtendedUnc)) return L"\\\\" + std::wstring(path.substr(kExtendedUnc.size()));
  if (path.starts_with(kExtended) && is_drive(path.substr(kExtended.size())))
    return std::wstring(path.substr(kExtended.size()));
  return std::wstring(path);
}

Error win32_error(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n && text ? utf8_from_wide(std::wstring_view(text, n)) : "Unknown error";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return Error::with_payload(message + " (os error " + std::to_string(code) + ")",
                             OsError{errno_for(code)});
}

Error last_error() { return win32_error(GetLastError()); }

}  // namespace qm::os

#endif
