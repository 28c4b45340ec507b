// `mcp-grant`: the MCP clients that connected as a user, and their revoking.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct McpGrantCmd {
  struct List {};
  struct Revoke {
    std::string grant;
  };
  std::variant<List, Revoke> command;

  static args::Command& define(args::Command& c);
  static Result<McpGrantCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_mcp_grant_command(CommandContext& ctx, const McpGrantCmd& cmd);

const cli::TopCommand& mcp_grant_command();

}  // namespace qm
