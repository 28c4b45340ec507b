#include "http/interrupt.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "http/interrupt_platform.h"

namespace qm {
namespace {

namespace platform = interrupt_platform;

// Each polled future owns one slot: a wake channel the Ctrl-C handler
// writes a byte into. Channels are created on first use and never closed,
// so the handler, which may run on any thread at any moment, never writes
// to one that has been closed and perhaps reused.
constexpr int kSlots = 16;

struct Slot {
  std::atomic<bool> armed{false};
  int read_fd = -1;
  int write_fd = -1;
};

Slot g_slots[kSlots];
std::mutex g_mutex;  // guards slot claims, channel creation and the handler
bool g_claimed[kSlots];
int g_listeners = 0;

void on_ctrl_c() {
  for (Slot& s : g_slots)
    if (s.armed.load()) platform::wake(s.write_fd);  // a full channel already says the same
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
  if (slot.read_fd < 0 && !platform::make_wake_pair(slot.read_fd, slot.write_fd)) return -1;
  platform::drain(slot.read_fd);
  if (g_listeners == 0 && !platform::install_handler(on_ctrl_c)) return -1;
  ++g_listeners;
  g_claimed[index] = true;
  slot.armed.store(true);
  return index;
}

void unregister_listener(int index) {
  std::lock_guard lock(g_mutex);
  g_slots[index].armed.store(false);
  g_claimed[index] = false;
  if (--g_listeners == 0) platform::remove_handler();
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
  fired_ = platform::wait_readable(fd, 0);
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
      platform::sleep_ms(static_cast<int>(left.count()));
      continue;
    }
    if (platform::wait_readable(fd, static_cast<int>(left.count()))) fired_ = true;
  }
  return true;
}

}  // namespace qm
