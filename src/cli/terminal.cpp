#include "cli/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "base/text.h"

namespace qm {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler needs to give the terminal back. Written before the
// handlers are installed and only read by them.
termios g_saved_mode;
volatile sig_atomic_t g_saved_fd = -1;

extern "C" void restore_and_reraise(int sig) {
  if (g_saved_fd >= 0) tcsetattr(g_saved_fd, TCSANOW, &g_saved_mode);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Echo off for the life of the object, with the ending signals routed through
// restore_and_reraise.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd, &g_saved_mode) != 0) return;
    g_saved_fd = fd;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      sigaction(kEndingSignals[i], &action, &previous_[i]);
    termios quiet = g_saved_mode;
    // The caller ends the prompt's line itself.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    active_ = tcsetattr(fd, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (g_saved_fd < 0) return;
    if (active_) tcsetattr(fd_, TCSANOW, &g_saved_mode);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    g_saved_fd = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  bool active_ = false;
  struct sigaction previous_[std::size(kEndingSignals)] {};
};

}  // namespace

namespace {

// Says how long the line was, never what it held.
Error too_long() {
  return Error("the line is longer than " + std::to_string(kSecretLineMax) + " bytes");
}

}  // namespace

namespace {

// One line from the terminal, as the terminal is set now.
Result<std::string> read_terminal_line(int fd) {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0 || c == '\n') return line;
    if (line.size() >= kSecretLineMax) return too_long();
    line += c;
  }
}

}  // namespace

Result<std::string> read_line_without_echo(int fd) {
  EchoOff quiet(fd);
  return read_terminal_line(fd);
}

Result<std::string> prompt_secret(Reader& in, Writer& err, bool in_is_terminal, std::string_view prompt,
                                  int terminal_fd) {
  std::string line;
  if (in_is_terminal) {
    Result<std::string> typed = Error("no line read");
    {
      // The echo goes off before the prompt shows: a user (or a script
      // driving the terminal) may type as soon as the prompt appears.
      EchoOff quiet(terminal_fd);
      TRY(err.write_all(prompt));
      TRY(err.flush());
      typed = read_terminal_line(terminal_fd);
    }
    // The line break the silent terminal did not show, also after a failure.
    Status ended = err.write_all("\n");
    line = TRY(std::move(typed));
    TRY(std::move(ended));
  } else {
    // One byte at a time: what follows the line is left to the caller.
    for (;;) {
      char c;
      size_t n = TRY(in.read(&c, 1));
      if (n == 0 || c == '\n') break;
      if (line.size() >= kSecretLineMax) return too_long();
      line += c;
    }
  }
  if (line.ends_with('\r')) line.pop_back();
  if (!is_valid_utf8(line)) return Error("stream did not contain valid UTF-8");
  return line;
}

}  // namespace qm

