// The system's side of the Ctrl-C futures (interrupt.cpp): a wake channel
// per slot, which a wait can watch, and the process-wide Ctrl-C handler.
// A pipe and SIGINT on POSIX systems; a pair of loopback sockets and the
// console control handler on Windows, where only sockets can be waited on
// beside libcurl's.
#pragma once

namespace qm::interrupt_platform {

// A connected pair: what is written to `write_end` becomes readable at
// `read_end`. Neither end blocks, and neither goes to a child process.
bool make_wake_pair(int& read_end, int& write_end);
// Reads away whatever is waiting at `read_end`.
void drain(int read_end);
// One byte to `write_end`; safe inside a signal handler.
void wake(int write_end);
// Whether `read_end` becomes readable within `timeout_ms` (0: right now).
bool wait_readable(int read_end, int timeout_ms);
void sleep_ms(int milliseconds);

// Installs `on_ctrl_c` as the handler of Ctrl-C, saving the one before;
// false when that fails. remove_handler() puts the saved one back.
bool install_handler(void (*on_ctrl_c)());
void remove_handler();

}  // namespace qm::interrupt_platform
