// The top level of the command line: global options, the top-level commands
// in their fixed order, and the parsed command value.
//
// Command groups plug in through one row each of the command table
// (`TopCommand`): their `define`, their `from_matches` and their handler.
// The grammar is built from the table it is given, so a group that is not
// built is simply absent.
#pragma once

#include <any>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/env.h"

namespace qm {
struct CommandContext;
}

namespace qm::cli {

struct OutputContext;

inline constexpr std::string_view kProgramName = "quillctl";
inline constexpr std::string_view kVersion = "1.0.0-rc.9";
inline constexpr std::string_view kFullVersion = "1.0.0-rc.9 (38afeab023c4)";
inline constexpr std::string_view kAbout = "Command-line client of the Quillmesh management API";

// Value sets: names in value order, matched exactly.
enum class OutputFormat : uint8_t { Table, Json };
inline constexpr std::array<std::string_view, 2> kOutputFormatNames = {"table", "json"};
inline constexpr std::array<std::string_view, 6> kAgentKindNames = {
    "telegraf", "elastic-agent", "quillmesh-agent", "vector", "logstash", "alloy"};
enum class EnrollAgentKind : uint8_t { Telegraf, Vector, Logstash, Alloy, QuillmeshAgent };
inline constexpr std::array<std::string_view, 5> kEnrollAgentKindNames = {
    "telegraf", "vector", "logstash", "alloy", "quillmesh-agent"};
enum class ServiceFormat : uint8_t { Env, Plist };
inline constexpr std::array<std::string_view, 2> kServiceFormatNames = {"env", "plist"};
enum class ReviewDecision : uint8_t { Approve, Reject, Comment };
inline constexpr std::array<std::string_view, 3> kReviewDecisionNames = {"approve", "reject",
                                                                         "comment"};

struct Global {
  OutputFormat output = OutputFormat::Table;
  bool no_wait = false;
  std::optional<std::string> context;

  static args::Command& define(args::Command& c);
  static Result<Global> from_matches(const args::Matches& m);
};

struct LoginArgs {
  std::string server;
  std::optional<std::string> name;
  std::optional<std::filesystem::path> ca_cert;

  static args::Command& define(args::Command& c);
  static Result<LoginArgs> from_matches(const args::Matches& m);
};

struct ContextCmd {
  enum class Kind : uint8_t { List, Use } kind = Kind::List;
  std::string name;  // for use

  static args::Command& define(args::Command& c);
  static Result<ContextCmd> from_matches(const args::Matches& m);
};

struct CommandsArgs {
  bool json = false;
  bool assistant = false;

  static args::Command& define(args::Command& c);
  static Result<CommandsArgs> from_matches(const args::Matches& m);
};

// A command handler's outcome: an exit code, or the error to report.
using HandlerOutcome = Result<int>;

// One row of the top-level command table.
struct TopCommand {
  enum class Kind : uint8_t { Group, Record, Plain };

  std::string_view name;
  std::string_view help;
  Kind kind;
  // Adds the arguments or subcommands; none for a plain command.
  args::Command& (*define)(args::Command&) = nullptr;
  // Builds the carried value from the command's own parse result; none for
  // a plain command (the value is then empty).
  Result<std::any> (*from_matches)(const args::Matches&) = nullptr;
  // Served by the main task itself (login, context), before any
  // configuration is read for a transport.
  Status (*run_in_main)(std::any& value, OutputContext& out, const EnvSettings& env,
                        bool json) = nullptr;
  // Served through the dispatcher with a command context.
  HandlerOutcome (*run)(std::any& value, CommandContext& ctx) = nullptr;
};

// from_matches of a record as the table wants it.
template <class T>
Result<std::any> any_from_matches(const args::Matches& m) {
  return std::any(TRY(T::from_matches(m)));
}

struct Cli {
  Global global;
  const TopCommand* command = nullptr;
  std::any value;  // what the command carries; empty for a plain command
};

// The whole definition: global options, then the commands of `table` in
// order, the top-level settings, version and about text.
args::Command& define_cli(args::Command& c, std::span<const TopCommand> table);
Result<Cli> cli_from_matches(const args::Matches& m, std::span<const TopCommand> table);

// The rows this folder serves itself.
const TopCommand& context_command();

}  // namespace qm::cli
