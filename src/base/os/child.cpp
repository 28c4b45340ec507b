/*
 * Runs a child program with its standard output and standard error joined in one pipe. It reads
 * that pipe to its end, keeping at most kMaxCapturedOutput bytes, then waits for the exit code. On
 * Windows it resolves the program's path itself, quotes the command line with
 * windows_command_line, and passes the pipe's write end as inheritable handles to CreateProcessW.
 * It then converts the console text to UTF-8 with CR LF made LF. Elsewhere posix_spawnp dups the
 * write end onto descriptors 1 and 2. Both paths close the parent's copy of the write end right
 * after starting, so the reads end when the child does.
 */
#include "base/os/child.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <optional>

#include "base/os/wide.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;
#endif

namespace qm::os {

namespace {

void append_quoted(std::string& line, std::string_view argument) {
  // The argument is left bare only when it is non-empty and holds no blank, tab, line feed,
  // vertical tab or quotation mark. An empty argument becomes "".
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
  // The program name goes through the same quoting as the arguments, which are separated by one
  // space each.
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
  // A name with a backslash, slash or colon is treated as a path and used without searching.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  std::wstring file = name;
  // ".exe" is added only when the name has no dot: "reg" is searched as "reg.exe", but "a.b" is
  // left alone.
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  std::wstring search;
  wchar_t system_dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  // The system directory is used only when it fits in MAX_PATH. Otherwise the search starts with
  // PATH.
  if (n > 0 && n < MAX_PATH) search.assign(system_dir, n);
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring path(size, L'\0');
    DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), size);
    // The sizing call counts the terminator and the second call does not, so the resize trims the
    // trailing NUL.
    path.resize(got);
    // SearchPathW takes a semicolon-separated list, with the system directory first.
    search += L';';
    search += path;
  }
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD len = SearchPathW(search.c_str(), file.c_str(), nullptr, static_cast<DWORD>(found.size()),
                            found.data(), nullptr);
    if (len == 0) return std::nullopt;
    // A return smaller than the buffer is a copied path's length. Otherwise it is the size needed,
    // so the buffer grows and the search runs again.
    if (len < found.size()) {
      found.resize(len);
      return found;
    }
    found.resize(len);
  }
}

HANDLE inheritable(HANDLE handle) {
  // CreateProcessW is called with bInheritHandles TRUE, and only inheritable handles reach the
  // child. A null or invalid handle, such as a missing standard input, is skipped.
  if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// Starts the program with this process's standard input and the given
// output and error handles; returns the process's handle.
Result<HANDLE> start(const std::string& program, const std::vector<std::string>& arguments, HANDLE output,
                     HANDLE error) {
  std::optional<std::wstring> path = find_program(wide_from_utf8(program));
  if (!path) return win32_error(ERROR_FILE_NOT_FOUND);
  std::wstring command_line = wide_from_utf8(windows_command_line(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
  startup.hStdOutput = inheritable(output);
  startup.hStdError = inheritable(error);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return last_error();
  // The thread handle is not needed. The caller owns the process handle, and wait_for closes it.
  CloseHandle(process.hThread);
  return process.hProcess;
}

Result<int> wait_for(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  // The handle is closed whether or not the exit code could be read.
  BOOL got = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (!got) return last_error();
  return static_cast<int>(code);
}

// Console programs write in the console's output code page; with no
// console (0) they fall back to the OEM one.
std::string console_text_to_utf8(const std::string& bytes) {
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetOEMCP();
  std::string text = bytes;
  if (code_page != CP_UTF8 && !bytes.empty()) {
    int size = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
    text = utf8_from_wide(wide);
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace

Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& arguments) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &attributes, 0)) return last_error();
  // Both ends are created inheritable. The read end is then made non-inheritable so that only the
  // write end passes to the child.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  Result<HANDLE> process = start(program, arguments, write_end, write_end);
  // Only the child holds the write end now: the reads below end when it ends.
  CloseHandle(write_end);
  if (!process) {
    CloseHandle(read_end);
    return std::move(process).error();
  }
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, std::min<size_t>(got, kMaxCapturedOutput - bytes.size()));
  CloseHandle(read_end);
  CapturedRun run;
  run.code = TRY(wait_for(*process));
  run.output = console_text_to_utf8(bytes);
  return run;
}

#else

namespace {

Result<pid_t> start(const std::string& program, const std::vector<std::string>& arguments,
                    const posix_spawn_file_actions_t* actions) {
  // argv[0] is the program string itself. The pointers stay valid because `program` and
  // `arguments` outlive the call.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) return Error::from_errno(rc);
  return pid;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::from_errno(errno);
  }
  // A death by signal is reported the way shells report it, 128 plus the signal number: SIGTERM
  // (15) gives 143.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& arguments) {
  int fds[2];
  // O_CLOEXEC closes the pipe's own descriptors in the child at exec, leaving only the dup2 copies
  // on 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams share one write end, so their bytes arrive in the order they were written.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  Result<pid_t> pid = start(program, arguments, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child holds the write end now: the reads below end when it ends.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return std::move(pid).error();
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    // An interrupted read is retried. Zero means every copy of the write end is closed.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, std::min<size_t>(static_cast<size_t>(got), kMaxCapturedOutput - output.size()));
  }
  close(fds[0]);
  CapturedRun run;
  run.code = TRY(wait_for(*pid));
  run.output = std::move(output);
  return run;
}

#endif

}  // namespace qm::os
