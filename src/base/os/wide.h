// UTF-8 and the UTF-16 of the Windows API. Only the Windows sides of the
// platform layer include this. Neither direction fails: what does not
// convert (bytes that are not UTF-8, a lone surrogate) becomes U+FFFD.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::os {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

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
