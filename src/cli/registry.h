// The command registry: every command path with its effect, purpose, usage
// and arguments, for people (a table) and for the browser assistant (JSON).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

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

}  // namespace qm
