#include "commands/table.h"

namespace qm::commands {

// One row per top-level command, in help-page order. A command group adds
// its row here when it is built.
std::span<const cli::TopCommand> top_commands() {
  static const cli::TopCommand rows[] = {
      cli::context_command(),
  };
  return rows;
}

}  // namespace qm::commands
