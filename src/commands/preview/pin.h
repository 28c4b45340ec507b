// `pin`: agents held on one spec revision whatever their kind's release
// says, one agent of a host or the agents of some kinds on the hosts a
// selector picks, optionally within a time window.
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
#include "core/types.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

struct PinCmd {
  struct List {};
  struct Create {
    std::vector<AgentKind> kinds;  // in the order given, repeats kept
    std::string reason;
    std::optional<std::string> selector;
    std::optional<std::string> agent;  // a host name
    std::optional<std::string> from;   // passed on unread
    std::optional<std::string> until;
    int64_t revision = 0;
  };
  struct Delete {
    std::string id;
  };
  std::variant<List, Create, Delete> command;

  static args::Command& define(args::Command& c);
  static Result<PinCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_pin_command(CommandContext& ctx, const PinCmd& cmd);

// The TARGET cell: "agent {id}" for an agent pin, else the kinds and the
// selector ("(all hosts)" when it picks every host).
std::string pin_target_cell(const Json& pin);
// The eight cells of one pin: ID, REVISION, TARGET, AGENTS, ACTIVE, FROM,
// UNTIL, REASON.
TableRow pin_row(const Json& pin);

const cli::TopCommand& pin_command();

}  // namespace qm
