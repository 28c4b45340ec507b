// `zone`: network zones, CIDR blocks with labels.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

// Holds one parsed `zone` subcommand as a variant alternative; define and from_matches go into the
// command table as function pointers.
struct ZoneCmd {
  struct List {};
  struct Create {
    std::string cidr;
    // KEY=VALUE texts as typed, parsed into an object only when the request is built.
    std::vector<std::string> labels;
  };
  struct Delete {
    std::string id;
  };
  std::variant<List, Create, Delete> command;

  static args::Command& define(args::Command& c);
  static Result<ZoneCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_zone_command(CommandContext& ctx, const ZoneCmd& cmd);

const cli::TopCommand& zone_command();

}  // namespace qm
