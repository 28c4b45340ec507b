// The `commands` row: the registry is derived from the very table the
// grammar is built from, so it can never list a command that is absent.
#include "cli/registry.h"
#include "commands/table.h"

namespace qm::commands {

const cli::TopCommand& commands_command() {
  static const cli::TopCommand row{
      .name = "commands",
      .help = "Print the command registry (names, arguments, effects)",
      .kind = cli::TopCommand::Kind::Record,
      .define = &cli::CommandsArgs::define,
      .from_matches = &cli::any_from_matches<cli::CommandsArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_commands_command(std::any_cast<cli::CommandsArgs&>(value), ctx, top_commands());
      },
  };
  return row;
}

}  // namespace qm::commands
