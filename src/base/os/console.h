// The standard streams and the terminal. On Windows the streams are put in
// binary mode (a line feed is written as that one byte, never as CR LF) and
// a console is written and read as UTF-16 through the console calls, so
// UTF-8 text shows as itself whatever the console's code page.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace qm::os {

// Called once at the start of the process: binary standard streams on
// Windows; elsewhere SIGPIPE is ignored, so a closed standard output is a
// write error rather than a silent death.
void prepare_standard_streams();

// Whether descriptor `fd` (0, 1 or 2) is an interactive terminal: a
// console on Windows, where the null device does not count as one.
bool is_terminal(int fd);

// Writes all of `bytes` to descriptor `fd`.
Status write_stream(int fd, std::string_view bytes);

// Reads up to `size` bytes from descriptor `fd`; 0 at the end of the input
// (on a Windows console, a line that begins with Ctrl-Z or Ctrl-D). What is
// typed at a Windows console comes as UTF-8 with its lines ended by a line
// feed.
Result<size_t> read_stream(int fd, char* buffer, size_t size);

// Turns the echo of the terminal at `fd` off for the life of the object.
// Line editing stays on. The terminal's settings come back when the object
// goes away, and also when Ctrl-C (or another signal that ends the process)
// stops the process meanwhile.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::os
