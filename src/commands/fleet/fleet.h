// The fleet listing: `agents` (the agent table, or with a subcommand the
// summary by group and the pipeline ranking) and `placements`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "commands/common.h"
#include "core/types.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

// The filter options, given directly on `agents`.
struct AgentFilter {
  std::optional<std::string> selector;
  std::vector<AgentKind> kind;  // in the order given, repeats kept
  std::optional<std::string> health;
  std::optional<std::string> sync;
  std::optional<std::string> sync_reason;
  std::optional<std::string> version;

  static args::Command& define(args::Command& c);
  static Result<AgentFilter> from_matches(const args::Matches& m);
};

// The subcommands of `agents`.
struct AgentsCmd {
  struct Summary {
    std::vector<std::string> by;  // at least one
    std::optional<std::string> selector;
    std::optional<AgentKind> kind;
  };
  struct Pipelines {
    std::string measure;
    uint32_t minutes = 60;
    std::optional<std::string> kind;
    std::optional<std::string> selector;
    uint32_t limit = 20;
  };
  std::variant<Summary, Pipelines> command;

  static args::Command& define(args::Command& c);
  // From the parse result of `agents`, which must hold a subcommand.
  static Result<AgentsCmd> from_matches(const args::Matches& m);
};

struct AgentsArgs {
  AgentFilter filter;
  std::optional<std::string> sort;
  std::optional<AgentsCmd> command;  // none: the listing

  static args::Command& define(args::Command& c);
  static Result<AgentsArgs> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_agents_command(CommandContext& ctx, AgentsArgs args);
cli::HandlerOutcome run_placements_command(CommandContext& ctx);

// The rows of the top-level command table.
const cli::TopCommand& agents_command();
const cli::TopCommand& placements_command();

// Request paths, before pagination adds its own pairs.
std::string agents_list_path(const AgentFilter& filter, const std::optional<std::string>& sort);
std::string agents_summary_path(const AgentsCmd::Summary& args);
std::string agents_pipelines_path(const AgentsCmd::Pipelines& args);

// The eight cells of one agent: HOST, KIND, VERSION, HEALTH, SYNC, DESIRED,
// APPLIED, FLAGS.
TableRow agent_row(const Json& agent);
// One row per element of `agents` (none when it is not an array).
std::string agent_table(const Json& agents);

// The tables printed in table mode.
AnswerTable agents_summary_table(const std::vector<std::string>& by);
AnswerTable agent_pipelines_table();
AnswerTable placements_table();

}  // namespace qm
