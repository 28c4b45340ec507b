// Starting another program and waiting for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::os {

// Runs `program` (a name found on the search path, or a path) with
// `arguments`, each passed as one argument, and waits for it to end. The
// child inherits the standard streams and the environment. Returns its exit
// code; an error, with the system's message, when it cannot be started.
// On Windows a bare name is looked for in the system directory and then in
// PATH, never in the current directory, so a program dropped into the folder
// a command runs in is not started in place of the system's own.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// The Windows command line that the C runtime and CommandLineToArgvW split
// back into exactly `program` and `arguments`: an argument that is empty or
// holds a blank, a tab, a line break or a quotation mark is quoted, with the
// backslashes before a quotation mark (or before the closing one) doubled.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace qm::os
