// The top-level commands of quillctl, in the order of the help page.
#pragma once

#include <span>

#include "cli/grammar.h"

namespace qm::commands {

std::span<const cli::TopCommand> top_commands();

const cli::TopCommand& commands_command();

}  // namespace qm::commands
