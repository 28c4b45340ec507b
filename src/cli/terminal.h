// Reading a secret from the terminal without showing it.
#pragma once

#include <string>

#include "base/error.h"

namespace qm {

// Reads one line (without its line feed) from the terminal at `fd` with the
// echo turned off. The terminal's settings come back afterwards, also when
// the read fails and when Ctrl-C (or another ending signal) stops the
// process during the read.
Result<std::string> read_line_without_echo(int fd);

}  // namespace qm
