#include "http/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace qm {
namespace {

// Each polled future owns one slot: a pipe the SIGINT handler writes a byte
// into. Pipes are created on first use and never closed, so the handler,
// which may run on any thread at any moment, never writes to a descriptor
// that has been closed and perhaps reused.
constexpr int kSlots = 16;

struct Slot {
  std::atomic<bool> armed{false};
  int read_fd = -1;
  int write_fd = -1;
};

Slot g_slots[kSlots];
std::mutex g_mutex;  // guards slot claims, pipe creation and the disposition
bool g_claimed[kSlots];
int g_listeners = 0;
struct sigaction g_previous;

void on_sigint(int) {
  int saved = errno;
  for (Slot& s : g_slots) {
    if (s.armed.load()) {
      char byte = 1;
      ssize_t n = write(s.write_fd, &byte, 1);
      (void)n;  // a full pipe already says the same
    }
  }
  errno = saved;
}

void drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

int register_listener() {
  std::lock_guard lock(g_mutex);
  int index = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!g_claimed[i]) {
      index = i;
      break;
    }
  }
  if (index < 0) return -1;
  Slot& slot = g_slots[index];
  if (slot.read_fd < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    slot.read_fd = fds[0];
    slot.write_fd = fds[1];
  }
  drain(slot.read_fd);
  if (g_listeners == 0) {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &g_previous) != 0) return -1;
  }
  ++g_listeners;
  g_claimed[index] = true;
  slot.armed.store(true);
  return index;
}

void unregister_listener(int index) {
  std::lock_guard lock(g_mutex);
  g_slots[index].armed.store(false);
  g_claimed[index] = false;
  if (--g_listeners == 0) sigaction(SIGINT, &g_previous, nullptr);
}

}  // namespace

CtrlCFuture::~CtrlCFuture() {
  if (slot_ >= 0) unregister_listener(slot_);
}

int CtrlCFuture::poll_fd() {
  if (!polled_) {
    polled_ = true;
    slot_ = register_listener();
  }
  return slot_ < 0 ? -1 : g_slots[slot_].read_fd;
}

bool CtrlCFuture::ready() {
  int fd = poll_fd();
  if (fired_ || fd < 0) return fired_;
  pollfd p{fd, POLLIN, 0};
  fired_ = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  return fired_;
}

bool CtrlCFuture::sleep_for(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  int fd = poll_fd();
  auto deadline = Clock::now() + duration;
  while (!fired_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    left = std::min(left, std::chrono::milliseconds(60'000));
    if (fd < 0) {
      ::poll(nullptr, 0, static_cast<int>(left.count()));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0 && (p.revents & POLLIN)) fired_ = true;
  }
  return true;
}

}  // namespace qm
