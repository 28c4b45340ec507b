// `usage`: the software-usage collectors of Quillmesh agents, listed over
// the fleet or shown for one host.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct UsageCmd {
  struct List {};
  struct Show {
    std::string host;  // a host name or an agent id
  };
  std::variant<List, Show> command;

  static args::Command& define(args::Command& c);
  static Result<UsageCmd> from_matches(const args::Matches& m);
};

// Exit code 3 from `list` when a listed collector reports an error.
cli::HandlerOutcome run_usage_command(CommandContext& ctx, const UsageCmd& cmd);

const cli::TopCommand& usage_command();

// The agents of one page whose `runner`.`usage` is present and not null
// (false, 0, "" and {} count), in page order.
std::vector<Json> collecting_agents(const Json& page);

// The table of the collecting agents and the count line after it.
std::string usage_hosts_text(const std::vector<Json>& agents);

// The view `usage show` prints: `host`, `health` (the agent's
// `runner`.`usage`) and `collects` (the `usage` member of the configuration
// document in `content`; null when that is missing or no JSON).
Json usage_view(const Json& agent, const Json& config_reply);
// Its table-mode text.
std::string usage_detail_text(const Json& view);

}  // namespace qm
