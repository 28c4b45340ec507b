/*
 * Provides the POSIX side of the console calls: SIGPIPE is ignored, writes and reads retry when a
 * signal interrupts them, and EchoOff turns terminal echo off for its lifetime. EchoOff saves the
 * terminal mode in globals before it installs its handlers for the ending signals, so a handler
 * can put the mode back before the process dies. The destructor restores the mode, then the
 * previous handlers, and clears the saved descriptor last.
 */
#ifndef _WIN32

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "base/os/console.h"

namespace qm::os {

// With SIGPIPE ignored, a write to a pipe whose reader is gone fails with EPIPE instead of ending
// the process.
void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

Status write_stream(int fd, std::string_view bytes) {
  // A short write leaves a tail: when 10 bytes are asked and 4 written, the remaining 6 go round
  // again.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> read_stream(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    // 0 is the end of input and is returned as such.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler needs to give the terminal back. Written before the
// handlers are installed and only read by them.
termios g_saved_mode;
// -1 means no mode is saved, for both the handler and the destructor.
volatile sig_atomic_t g_saved_fd = -1;

// Gives back the terminal, then lets the signal's default action end the process as it would have.
extern "C" void restore_and_reraise(int sig) {
  if (g_saved_fd >= 0) tcsetattr(g_saved_fd, TCSANOW, &g_saved_mode);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

struct EchoOff::State {
  int fd;
  bool active = false;
  struct sigaction previous[std::size(kEndingSignals)] {};
};

EchoOff::EchoOff(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  // A descriptor that is no terminal fails here, and then nothing is changed.
  if (tcgetattr(fd, &g_saved_mode) != 0) return;
  g_saved_fd = fd;
  struct sigaction action {};
  action.sa_handler = restore_and_reraise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    sigaction(kEndingSignals[i], &action, &state_->previous[i]);
  termios quiet = g_saved_mode;
  // The caller ends the prompt's line itself.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // When this fails, the destructor restores the handlers but leaves the mode alone.
  state_->active = tcsetattr(fd, TCSANOW, &quiet) == 0;
}

EchoOff::~EchoOff() {
  if (g_saved_fd < 0) return;
  if (state_->active) tcsetattr(state_->fd, TCSANOW, &g_saved_mode);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    sigaction(kEndingSignals[i], &state_->previous[i], nullptr);
  g_saved_fd = -1;
}

}  // namespace qm::os

#endif
