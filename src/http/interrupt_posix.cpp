/*
 * Provides the POSIX side of the wake channels: each is a non-blocking, close-on-exec pipe watched
 * with poll. install_handler swaps in a SIGINT action that forwards to the stored callback and
 * keeps the previous action, which remove_handler restores.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "http/interrupt_platform.h"

namespace qm::interrupt_platform {
namespace {

void (*g_on_ctrl_c)() = nullptr;
struct sigaction g_previous;

// The callback writes to pipes and so may change errno; restoring it keeps the interrupted code
// from seeing a changed value.
void on_sigint(int) {
  int saved = errno;
  g_on_ctrl_c();
  errno = saved;
}

}  // namespace

bool make_wake_pair(int& read_end, int& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_end = fds[0];
  write_end = fds[1];
  return true;
}

void drain(int read_end) {
  char buf[64];
  // Stops on 0 or -1: on an emptied non-blocking pipe read fails with EAGAIN instead of blocking.
  while (read(read_end, buf, sizeof buf) > 0) {
  }
}

void wake(int write_end) {
  char byte = 1;
  ssize_t n = write(write_end, &byte, 1);
  (void)n;
}

bool wait_readable(int read_end, int timeout_ms) {
  pollfd p{read_end, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

// With no descriptors, poll simply waits out the timeout.
void sleep_ms(int milliseconds) { ::poll(nullptr, 0, milliseconds); }

bool install_handler(void (*on_ctrl_c)()) {
  g_on_ctrl_c = on_ctrl_c;
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets interrupted calls that support restarting resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, &g_previous) == 0;
}

void remove_handler() { sigaction(SIGINT, &g_previous, nullptr); }

}  // namespace qm::interrupt_platform

#endif
