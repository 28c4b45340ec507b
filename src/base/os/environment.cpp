/*
 * Gives the process's command-line arguments and environment variables as UTF-8: on Windows by
 * reading the wide-character command line and variables and converting them, elsewhere by copying
 * argv and getenv's text.
 */
#include "base/os/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "base/os/wide.h"
#endif

namespace qm::os {

#ifdef _WIN32

// On Windows the given argc and argv are ignored, and the wide command line is parsed again; index
// 0, the program's name, is skipped.
std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return out;
  for (int i = 1; i < count; ++i) out.push_back(utf8_from_wide(args[i]));
  LocalFree(args);
  return out;
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name = wide_from_utf8(name);
  // Starts with room for 128 wide characters and grows to whatever size the call asks for.
  std::wstring value(128, L'\0');
  for (;;) {
    // Cleared first, so that a zero return can tell an unset variable from one that is set to
    // empty text.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A count below the buffer's size means the value fitted, and the count excludes the NUL.
    if (n < value.size()) {
      value.resize(n);
      return utf8_from_wide(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

#else

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  // An argc of 0 gives an empty list; argc 3 gives argv[1] and argv[2].
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

#endif

}  // namespace qm::os
