// Ctrl-C as something a wait can watch. No SIGINT handler is installed
// until a future is first polled, and the previous disposition comes back
// when the last polled future goes away, so Ctrl-C keeps its default effect
// (the process ends at once) everywhere else.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qm {

// Carried by the error of a send or a pause that Ctrl-C cut short.
struct Interrupted {};

class CtrlCFuture {
 public:
  CtrlCFuture() = default;
  ~CtrlCFuture();
  CtrlCFuture(const CtrlCFuture&) = delete;
  CtrlCFuture& operator=(const CtrlCFuture&) = delete;

  // Registers the listener on the first call and returns a descriptor that
  // becomes readable on Ctrl-C; -1 when the listener could not be registered,
  // in which case the future never completes (the wait goes on).
  int poll_fd();
  // True once Ctrl-C came after the first poll. Never blocks.
  bool ready();
  // Sleeps for `duration` unless Ctrl-C comes first; true when it did.
  bool sleep_for(std::chrono::milliseconds duration);

 private:
  bool polled_ = false;
  bool fired_ = false;
  int slot_ = -1;
};

// A shared, thread-safe callable: every call gives a new, independent future.
class InterruptFactory {
 public:
  std::unique_ptr<CtrlCFuture> operator()() const { return std::make_unique<CtrlCFuture>(); }
};

}  // namespace qm
