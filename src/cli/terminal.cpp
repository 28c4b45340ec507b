#include "cli/terminal.h"

#include <signal.h>
#include <string.h>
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

namespace {

// Overwrites what a failed read gathered before it is dropped.
Error drop_secret(std::string& text, Error error) {
  explicit_bzero(text.data(), text.size());
  text.clear();
  return error;
}

// Appends what one read gave, or says the value grew too long.
Status append_secret_part(std::string& text, const char* part, size_t size) {
  if (size > kSecretLineMax - text.size())
    return Error("the value is longer than " + std::to_string(kSecretLineMax) + " bytes");
  text.append(part, size);
  return {};
}

}  // namespace

Result<std::string> prompt_secret_to_end(Reader& in, Writer& err, bool in_is_terminal,
                                         std::string_view prompt_line, int terminal_fd) {
  std::string text;
  text.reserve(4096);
  char part[4096];
  if (in_is_terminal) {
    EchoOff quiet(terminal_fd);
    TRY(err.write_all(std::string(prompt_line) + "\n"));
    TRY(err.flush());
    for (;;) {
      ssize_t n = ::read(terminal_fd, part, sizeof part);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return drop_secret(text, Error::from_errno(errno));
      if (n == 0) break;
      if (Status added = append_secret_part(text, part, static_cast<size_t>(n)); !added)
        return drop_secret(text, std::move(added).error());
    }
  } else {
    for (;;) {
      Result<size_t> n = in.read(part, sizeof part);
      if (!n) return drop_secret(text, std::move(n).error());
      if (*n == 0) break;
      if (Status added = append_secret_part(text, part, *n); !added)
        return drop_secret(text, std::move(added).error());
    }
  }
  explicit_bzero(part, sizeof part);
  if (!is_valid_utf8(text)) return drop_secret(text, Error("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace qm

