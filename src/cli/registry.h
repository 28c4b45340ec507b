// The command registry: every command path with its effect, purpose, usage
// and arguments, for people (a table) and for the browser assistant (JSON).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

// Where a command acts (on this machine or on the server) and what it does
// there. The assistant is never offered a remote-write command.
enum class Effect : uint8_t { LocalRead, LocalStage, RemoteRead, RemoteStage, RemoteRun, RemoteWrite };

std::string_view effect_name(Effect effect);

struct EffectRow {
  std::string_view path;
  Effect effect;
};

// Every command path of the grammar, exactly once. A command added to the
// grammar needs its row here, or `commands` stops with an internal error.
extern const std::array<EffectRow, 183> EFFECTS;

// The first row of `path`, byte for byte.
std::optional<Effect> find_effect(std::string_view path);

struct ArgEntry {
  std::string name;
  std::optional<std::string> long_name;
  std::optional<char> short_name;
  bool positional = false;
  bool required = false;
  bool takes_value = false;
  bool multiple = false;
  std::vector<std::string> values;
  std::optional<std::string> default_value;
  std::string help;
};

struct CommandEntry {
  std::string name;
  Effect effect = Effect::LocalRead;
  std::string about;
  std::string usage;
  std::vector<ArgEntry> args;
  bool assistant = false;
};

// Whether the assistant's shell offers the command at `path`.
bool offered_to_assistant(std::string_view path, Effect effect);

Json serialize_arg_entry(const ArgEntry& entry);
Json serialize_command_entry(const CommandEntry& entry);

// None for hidden arguments and for the help and version flags.
std::optional<ArgEntry> arg_entry(const args::Arg& arg);
// The command's own arguments; global options are listed once, at the top.
std::vector<ArgEntry> command_arg_entries(const args::Command& command);
std::vector<ArgEntry> global_arg_entries(const args::Command& top);

// (path, command) pairs of a built definition, depth-first, a command
// before its subcommands. A group whose subcommand is required is not
// listed itself, and the generated `help` commands never are.
using WalkedCommands = std::vector<std::pair<std::string, const args::Command*>>;
void collect_subcommands(std::string_view prefix, const args::Command& command, WalkedCommands& out);

// Builds the definition and returns the entry of every walked command.
std::vector<CommandEntry> collect_registry_entries(args::Command& top);

// The whole definition of quillctl with the commands of `table`, finalised
// as the parser finalises it.
args::Command registry_definition(std::span<const cli::TopCommand> table);
std::vector<CommandEntry> collect_registry_entries(std::span<const cli::TopCommand> table);
std::vector<CommandEntry> assistant_registry_entries(std::span<const cli::TopCommand> table);
// What `commands --json` prints: program, version, global_args, commands.
Json registry_document(bool assistant, std::span<const cli::TopCommand> table);

// The `commands` command: the registry as a table, or with --json as the
// document; --assistant keeps the assistant's commands.
cli::HandlerOutcome run_commands_command(const cli::CommandsArgs& args, CommandContext& ctx,
                                         std::span<const cli::TopCommand> table);

}  // namespace qm
