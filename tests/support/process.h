// Runs a built executable for a test and captures what it did.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;  // exit code, or 128 + signal number
};

struct RunOptions {
  std::string stdin_text;
  std::optional<std::string> cwd;
  // Replaces the whole environment when set; PATH is kept unless given.
  std::optional<std::map<std::string, std::string>> env;
  // Added to (or overriding) the environment.
  std::map<std::string, std::string> extra_env;
  // The child's umask (POSIX), set in the child alone: the test's own stays.
  std::optional<unsigned> umask;
  // Standard output is a pipe whose reading end is closed before the
  // program starts, as `| head` leaves it once head has gone: every write
  // to it fails. `out` stays empty.
  bool closed_stdout = false;
  // POSIX: standard output is this file, made or emptied, as a shell's
  // `> file` leaves it. `out` stays empty.
  std::optional<std::filesystem::path> stdout_file;
  // Guards for a run that must end at once: past `time_limit` the child is
  // killed (its code then 128 + SIGKILL; on Windows it is terminated with
  // that code), and (POSIX) its address space is held to `memory_limit`
  // bytes, so that a regression fails the test rather than hanging it or
  // taking the machine's memory. Under AddressSanitizer, which reserves far
  // more address space up front, the memory limit is not applied.
  std::optional<std::chrono::seconds> time_limit;
  std::optional<uint64_t> memory_limit;
  // Windows: the program runs with no console at all. Otherwise it gets a
  // hidden one, whose host Wine starts in the program's folder, where it
  // stays as long as the program runs.
  bool no_console = false;
};

// Runs against a test server with no configuration file: HOME (also the
// working directory) is the given folder, the server and the token come from
// the environment, nothing else of the caller's environment but PATH.
RunOptions server_run_options(const std::string& server_url, const std::string& home);

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
RunResult run_quillctl(const std::vector<std::string>& args, const RunOptions& options = {});
RunResult run_probe(const std::vector<std::string>& args, const RunOptions& options = {});

#ifdef _WIN32
// A program that keeps running while the test goes on (one that holds
// something for the test meanwhile), started as run_program starts it. Its
// standard input is the test's to end: a program made for this ends with
// it, so the test never waits on a clock.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() { finish(); }
  // Whether it started.
  bool started() const { return process_ != nullptr; }
  // The next line of its standard output, without the line feed; none once
  // that has ended.
  std::optional<std::string> read_line();
  // Ends its standard input and waits for it to end: its exit code (-1
  // when it never started).
  int finish();

 private:
  void* process_ = nullptr;
  void* input_ = nullptr;
  void* output_ = nullptr;
  void* errors_ = nullptr;
  int code_ = -1;
};
#else
// Reads what a child started on a pseudo-terminal shows until it closes the
// terminal or `limit` passes, calling `step` with everything shown so far
// after each wait of at most 100 ms (to type, or to signal the child); then
// reaps the child. `out` is what the terminal showed, `err` stays empty.
RunResult read_terminal(int master, int pid, const std::function<void(const std::string& shown)>& step,
                        std::chrono::seconds limit = std::chrono::seconds(20));
// Runs quillctl with standard input, output and error on one new
// pseudo-terminal (stdin_text is not used); `out` is all the terminal showed,
// line ends as "\r\n".
RunResult run_quillctl_on_terminal(const std::vector<std::string>& args, const RunOptions& options);
#endif

}  // namespace qm::test
