// What the process is given at its start: the command line and the
// environment, as UTF-8 text on every platform (on Windows read through the
// wide-character calls, so no text passes through the system's code page).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm::os {

// The arguments after the program's own name.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// One variable of the environment; none when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace qm::os
