// UTF-8 and the UTF-16 of the Windows API. Only the Windows sides of the
// platform layer include this. Neither direction fails: what does not
// convert (bytes that are not UTF-8, a lone surrogate) becomes U+FFFD.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::os {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The path as every wide call of the program takes it: absolute (a
// relative path joined to the current folder), normalised as the system
// normalises a path it is given ("/" and "\\" are one separator, "." and
// ".." are folded, a folder's name loses one final dot and the last name
// all its final dots and spaces), and written in the extended-length form
// (\\?\C:\wc\a.toml, \\?\UNC\server\share\a.toml). That form lifts the
// 260-character limit, and the system takes each name in it as it is: no
// device name reaches its device there (C:\wc\CON.toml is the file of that
// name). A path in that form already, or a device path (\\.\...), is
// given as it is. Messages show the path as it was given, never this form.
std::wstring system_path(const std::filesystem::path& path);

// A path the system gave in the extended-length form as an ordinary one:
// \\?\C:\wc as C:\wc, \\?\UNC\server\share as \\server\share.
std::wstring ordinary_path(std::wstring_view path);

// An error from a Windows error code (GetLastError and the like): the
// system's message and the code, "Access is denied. (os error 5)". Its
// OsError payload holds the matching errno value where there is one (2
// ENOENT, 5 EACCES, 80 and 183 EEXIST, ...), so callers test one payload
// on every platform.
Error win32_error(unsigned long code);
// The same for GetLastError().
Error last_error();

}  // namespace qm::os

#endif
