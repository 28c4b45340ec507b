/*
 * Starts a built program for a test and collects its output and exit code: on POSIX through fork
 * and execve with one poll loop over its pipes, on Windows through CreateProcessW with one reading
 * thread per output pipe. build_env turns RunOptions into the child's environment for every way of
 * starting, including RunningProgram and the pseudo-terminal run. Exit codes follow the shell's
 * convention: 128 plus the signal number for a killed child, 127 when it cannot be started, 126
 * when its working directory cannot be entered. On Windows, RunningProgram shares spawn with
 * run_program and needs finish, which its destructor calls, to close its handles.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#include <thread>

#include "base/os/child.h"
#include "base/os/environment.h"
#include "base/os/wide.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The POSIX process environment, copied by build_env when a test gives no whole environment of its
// own.
extern char** environ;
#endif

namespace qm::test {
namespace {

#ifdef _WIN32

// The variables a Windows program cannot do without (Winsock does not start
// without SystemRoot), kept like PATH when a test gives the whole
// environment.
constexpr const char* kKeptVariables[] = {"PATH", "SystemRoot", "windir", "TEMP", "TMP", "ComSpec", "PATHEXT"};

// Walks the block of NUL-ended wide entries until the empty one that ends it, splitting each at
// its first '=' past the first character; an entry with no '=' there is skipped.
std::map<std::string, std::string> process_environment() {
  std::map<std::string, std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) {
    std::string kv = os::utf8_from_wide(e);
    size_t eq = kv.find('=', 1);  // "=C:=C:\" entries start with '='
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  return env;
}

#endif

// The base environment comes first, then (when a whole one is given) the kept variables, only
// where absent, and last extra_env, which overrides both; the result is "NAME=value" strings in
// std::map order, e.g. env {"HOME":"/h"} with extra_env {"HOME":"/x"} gives "HOME=/x" followed by
// the caller's PATH.
std::vector<std::string> build_env(const RunOptions& o) {
  std::map<std::string, std::string> env;
  if (o.env) {
    env = *o.env;
#ifdef _WIN32
    for (const char* name : kKeptVariables)
      if (!env.count(name))
        if (auto v = os::environment_variable(name)) env[name] = *v;
#else
    // Only PATH is kept on POSIX; when the caller has none either, the child has none.
    if (!env.count("PATH")) {
      if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    }
#endif
  } else {
#ifdef _WIN32
    env = process_environment();
#else
    // Split at the first '=' so that values may hold '=': "A=b=c" gives name "A" and value "b=c".
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
#endif
  }
  for (const auto& [k, v] : o.extra_env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

#ifdef _WIN32

namespace {

// Process creation and the inheritable ends of its pipes are one step, so a
// child started from another thread never inherits this child's pipes.
std::mutex g_spawn_mutex;

// Blocks until ReadFile fails or reads nothing, which is how the pipe ends once every writing
// handle is closed; callers run it on a thread so that both output pipes drain at once.
void read_all(HANDLE h, std::string* out) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out->append(buf, got);
}

// A child started with pipes on its three standard streams: the process
// and this side's ends of the pipes (out_read none for closed_stdout).
struct Spawned {
  HANDLE process = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE err_read = nullptr;
};

// Starts `program` as run_program does; the system's error when it cannot.
std::optional<Spawned> spawn(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options, DWORD& error) {
  std::wstring command_line = os::wide_from_utf8(os::windows_command_line(program, args));
  std::wstring env_block;
  for (const std::string& kv : build_env(options)) {
    env_block += os::wide_from_utf8(kv);
    env_block += L'\0';
  }
  // Each entry already ends with its own NUL; this extra one is the empty entry that ends the
  // block.
  env_block += L'\0';
  std::wstring cwd = options.cwd ? os::wide_from_utf8(*options.cwd) : std::wstring();

  // All three pipes are made inheritable; only the child's ends stay so, this side's ends lose the
  // flag below.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  PROCESS_INFORMATION process{};
  // Wine, on a loaded machine, now and then fails to start a program that
  // starts on the next try: a few tries, then the failure is the test's.
  for (int attempt = 1;; ++attempt) {
    // Held across pipe creation and CreateProcessW, and released before sleeping so other threads
    // can start children between tries.
    std::unique_lock lock(g_spawn_mutex);
    // A pipe that cannot be made fails at once, with no retry, and leaves `error` as the caller
    // set it.
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return std::nullopt;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return std::nullopt;
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return std::nullopt;
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    // Closing the reading end before the child starts makes every write of the child's fail.
    if (options.closed_stdout) {
      CloseHandle(out_read);
      out_read = nullptr;
    }
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::wstring application = os::wide_from_utf8(program);
    const DWORD console = options.no_console ? DETACHED_PROCESS : CREATE_NO_WINDOW;
    BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | console, env_block.data(),
                                  cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    // The child's ends are closed here whether it started or not: a copy kept open in this process
    // would keep the pipes from ever reaching their end.
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (started) break;
    error = GetLastError();
    CloseHandle(in_write);
    if (out_read) CloseHandle(out_read);
    CloseHandle(err_read);
    lock.unlock();
    // Four tries in all, sleeping 250, 500 and 750 ms between them; after the fourth failure
    // `error` holds the last try's code.
    if (attempt == 4) return std::nullopt;
    Sleep(250 * attempt);
  }
  // Only the process handle is kept; the thread handle is not needed.
  CloseHandle(process.hThread);
  return Spawned{process.hProcess, in_write, out_read, err_read};
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  DWORD error = 0;
  const std::optional<Spawned> spawned = spawn(program, args, options, error);
  // Reported as a shell reports a program it cannot start: code 127, with the system's error in
  // err.
  if (!spawned) {
    RunResult r;
    r.code = 127;
    r.err = "cannot start " + program + " (error " + std::to_string(error) + ")";
    return r;
  }
  const auto [process, in_write, out_read, err_read] = *spawned;
  RunResult r;
  std::thread out_reader;
  // The readers start before any input is written, so a child that writes much before it reads
  // cannot leave both sides waiting.
  if (out_read) out_reader = std::thread(read_all, out_read, &r.out);
  std::thread err_reader(read_all, err_read, &r.err);
  std::string_view input = options.stdin_text;
  while (!input.empty()) {
    DWORD written = 0;
    // A failed write (the child closed its input) ends the loop; the rest of the input is dropped.
    if (!WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr)) break;
    input.remove_prefix(written);
  }
  CloseHandle(in_write);
  // A child past its time limit is ended, as SIGKILL ends it elsewhere; its
  // pipes close with it.
  bool killed = false;
  // With no time limit there is no wait here; the joins below last until the child's pipes close.
  if (options.time_limit &&
      WaitForSingleObject(process, static_cast<DWORD>(options.time_limit->count() * 1000)) == WAIT_TIMEOUT)
    killed = TerminateProcess(process, 128 + 9);
  if (out_reader.joinable()) out_reader.join();
  err_reader.join();
  if (out_read) CloseHandle(out_read);
  CloseHandle(err_read);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  // A terminated child reports 137 (128 + 9) whatever GetExitCodeProcess gave.
  if (killed) code = 128 + 9;
  CloseHandle(process);
  r.code = static_cast<int>(code);
  return r;
}

// When spawn fails every handle stays null: started() is false and finish() returns -1.
RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  DWORD error = 0;
  if (const std::optional<Spawned> spawned = spawn(program, args, options, error)) {
    process_ = spawned->process;
    input_ = spawned->in_write;
    output_ = spawned->out_read;
    errors_ = spawned->err_read;
  }
}

// Returns none at the end of the pipe or on an error, so text after the last line feed is never
// returned; a '\r' before the line feed stays in the line.
std::optional<std::string> RunningProgram::read_line() {
  if (!output_) return std::nullopt;
  std::string line;
  char c = 0;
  DWORD got = 0;
  // One byte at a time: nothing past the line is taken from the pipe.
  while (ReadFile(output_, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// A second call, the destructor's included, returns the saved code, since the handles were cleared
// by the first; what the program still writes is read and discarded.
int RunningProgram::finish() {
  if (!process_) return code_;
  CloseHandle(input_);
  // What it still writes is read to its end, so that no write of its waits
  // on a full pipe.
  std::string rest;
  std::thread out_reader;
  if (output_) out_reader = std::thread(read_all, output_, &rest);
  std::string errors;
  read_all(errors_, &errors);
  if (out_reader.joinable()) out_reader.join();
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  code_ = static_cast<int>(code);
  if (output_) CloseHandle(output_);
  CloseHandle(errors_);
  CloseHandle(process_);
  process_ = input_ = output_ = errors_ = nullptr;
  return code_;
}

#else

namespace {

// AddressSanitizer reserves terabytes of address space at start: a limit on
// it would stop the program before it began.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

// Returns a default RunResult, code -1, when the output file or a pipe cannot be made.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int out_file = -1;
  if (options.stdout_file) {
    out_file = ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_file < 0) return {};
  }
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these pipes out of any other child; the copies dup2 makes on 0, 1 and 2 do not
  // carry the flag, so the child keeps those.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
  bool out_open = true, err_open = true;
  // With stdout_file the child writes to the file, so this reading end is not polled either.
  if (options.closed_stdout || out_file >= 0) {
    close(out[0]);
    out_open = false;
  }
  // argv and envp are built before fork so the child only has to dup2, chdir, umask, setrlimit and
  // execve; their pointers stay valid because `args` and `env` outlive the call.
  std::vector<std::string> env = build_env(options);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out_file >= 0 ? out_file : out[1], 1);
    dup2(err[1], 2);
    // 126 and 127 are shell codes, which the caller cannot tell from the same codes returned by
    // the program itself.
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    if (options.umask) ::umask(static_cast<mode_t>(*options.umask));
    // Soft and hard limits are both set, so the child cannot raise its own.
    if (options.memory_limit && !kAddressSanitizer) {
      const rlimit limit{static_cast<rlim_t>(*options.memory_limit), static_cast<rlim_t>(*options.memory_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (out_file >= 0) close(out_file);
  // Ignored for the whole test process and never restored: a write to a child that has closed its
  // input then fails with EPIPE and does not kill the test.
  signal(SIGPIPE, SIG_IGN);

  RunResult r;
  size_t written = 0;
  int in_fd = in[1];
  // With no input the child sees its end at once.
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.time_limit) deadline = std::chrono::steady_clock::now() + *options.time_limit;
  // Runs until stdout and stderr have both ended; input not yet written when they end is dropped.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    int wait = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // The kill is sent once: with the deadline cleared, the next poll waits without a timeout.
      if (left.count() <= 0) {
        // Its pipes close as it goes, which ends this loop.
        kill(pid, SIGKILL);
        deadline.reset();
        continue;
      }
      wait = static_cast<int>(left.count());
    }
    if (poll(fds, n, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      // Writes may be partial; `written` is the offset of the next one, and an error or the last
      // byte closes the child's input.
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.stdin_text.data() + written,
                          options.stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out[0];
      // End of file, or a read error, takes that stream out of the loop; a hung-up pipe shows in
      // revents and reads 0.
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
      } else {
        (is_out ? r.out : r.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  // Closed here only when it was not already closed before the fork.
  if (!options.closed_stdout && out_file < 0) close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // E.g. a child killed by SIGKILL (9) gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

#endif

// The whole environment is replaced, so apart from these three only PATH (and on Windows the kept
// variables) reaches the child.
RunOptions server_run_options(const std::string& server_url, const std::string& home) {
  RunOptions o;
  o.env = std::map<std::string, std::string>{
      {"HOME", home}, {"QUILLCTL_SERVER", server_url}, {"QUILLCTL_TOKEN", "qmt_e2e"}};
  o.cwd = home;
  return o;
}

RunResult run_quillctl(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(QM_QUILLCTL_PATH, args, options);
}

#ifndef _WIN32

// `step` runs after every poll of at most 100 ms, whether or not anything came; a read of 0 or an
// error ends the loop. Once `limit` passes, waitpid still waits for the child, which nothing here
// kills, so `step` has to end it.
RunResult read_terminal(int master, int pid, const std::function<void(const std::string& shown)>& step,
                        std::chrono::seconds limit) {
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buffer[512];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the child is gone
      r.out.append(buffer, static_cast<size_t>(n));
    }
    step(r.out);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunResult run_quillctl_on_terminal(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> env = build_env(options);
  std::vector<char*> argv{const_cast<char*>(QM_QUILLCTL_PATH)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int master = -1;
  // forkpty puts the child on a new pseudo-terminal as its standard input, output and error, and
  // gives this side the master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    execve(QM_QUILLCTL_PATH, argv.data(), envp.data());
    _exit(127);
  }
  // A step that does nothing: the terminal is only read.
  RunResult r = read_terminal(master, pid, [](const std::string&) {});
  close(master);
  return r;
}
#endif

// The same as run_quillctl, for the program at QM_PROBE_PATH.
RunResult run_probe(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(QM_PROBE_PATH, args, options);
}

}  // namespace qm::test
