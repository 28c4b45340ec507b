// Starting another program and waiting for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::os {

// How a program run by run_and_capture ended, and what it wrote.
struct CapturedRun {
  int code = 0;
  std::string output;  // its standard output and standard error, in the order written
};

// At most this much of a child's output is kept; the rest is read and
// dropped, so that the child never blocks on a full pipe.
inline constexpr size_t kMaxCapturedOutput = 64 * 1024;

// Runs `program` (a name found on the search path, or a path) with
// `arguments`, each passed as one argument, and waits for it to end. Its
// standard output and standard error go into one pipe that is read here,
// not to this process's streams, so that a system program's messages are
// shown only when they matter; it inherits standard input and the
// environment. Returns its exit code and output; an error, with the
// system's message, when it cannot be started. On Windows the output, which
// a console program writes in the console's code page (the OEM one when
// there is no console), is turned into UTF-8 and its CR LF line ends into
// LF; a bare name is looked for in the system directory and then in PATH,
// never in the current directory, so a program dropped into the folder a
// command runs in is not started in place of the system's own.
Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& arguments);

// The Windows command line that the C runtime and CommandLineToArgvW split
// back into exactly `program` and `arguments`: an argument that is empty or
// holds a blank, a tab, a line break or a quotation mark is quoted, with the
// backslashes before a quotation mark (or before the closing one) doubled.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace qm::os
