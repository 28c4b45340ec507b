#include "commands/table.h"

#include "cli/login.h"
#include "commands/catalog.h"
#include "commands/fleet.h"
#include "commands/mib.h"

namespace qm::commands {

// One row per top-level command, in help-page order. A command group adds
// its row here when it is built.
std::span<const cli::TopCommand> top_commands() {
  static const cli::TopCommand rows[] = {
      cli::login_command(),
      cli::context_command(),
      commands_command(),
      agents_command(),
      placements_command(),
      mib_command(),
      catalog_command(),
  };
  return rows;
}

}  // namespace qm::commands
