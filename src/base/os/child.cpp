#include "base/os/child.h"

#ifdef _WIN32
#include <windows.h>

#include <optional>

#include "base/os/wide.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace qm::os {

namespace {

void append_quoted(std::string& line, std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += argument;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quotation mark: there each one is
    // doubled, and one more escapes the mark itself.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line;
  append_quoted(line, program);
  for (const std::string& argument : arguments) {
    line += ' ';
    append_quoted(line, argument);
  }
  return line;
}

#ifdef _WIN32

namespace {

// The full path of a program given by name: the system directory first,
// then every folder of PATH (with the extensions of PATHEXT's usual ".exe").
std::optional<std::wstring> find_program(const std::wstring& name) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  std::wstring file = name;
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  std::wstring search;
  wchar_t system_dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) search.assign(system_dir, n);
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring path(size, L'\0');
    DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), size);
    path.resize(got);
    search += L';';
    search += path;
  }
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD len = SearchPathW(search.c_str(), file.c_str(), nullptr, static_cast<DWORD>(found.size()),
                            found.data(), nullptr);
    if (len == 0) return std::nullopt;
    if (len < found.size()) {
      found.resize(len);
      return found;
    }
    found.resize(len);
  }
}

}  // namespace

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  std::optional<std::wstring> path = find_program(wide_from_utf8(program));
  if (!path) return win32_error(ERROR_FILE_NOT_FOUND);
  std::wstring command_line = wide_from_utf8(windows_command_line(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The child writes where this process writes, a console or a pipe alike.
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* handles[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *handles[i] = GetStdHandle(which[i]);
    if (*handles[i] && *handles[i] != INVALID_HANDLE_VALUE)
      SetHandleInformation(*handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return last_error();
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  BOOL got = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!got) return last_error();
  return static_cast<int>(code);
}

#else

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error::from_errno(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::from_errno(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

#endif

}  // namespace qm::os
