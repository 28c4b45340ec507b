/*
 * Lists the MCP grants the server reports and revokes one of them by id, behind the mcp-grant
 * command group. define declares the list and revoke subcommands, and from_matches turns the
 * parsed arguments into one McpGrantCmd variant. run_mcp_grant_command dispatches on that variant
 * to the matching overload. The TopCommand row ties these three together for the command table.
 */
#include "commands/admin/mcp_grant.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kGrantsPath = "/api/v1/mcp/grants";

// Each pair is a column heading and the member of each fetched grant shown under it.
constexpr Column kGrantColumns[] = {
    {"ID", "id"},       {"CLIENT", "client_name"},     {"USER", "user"},          {"ROLES", "roles"},
    {"CONNECTED", "created_at"}, {"LAST USED", "last_used_at"}, {"EXPIRES", "expires_at"},
};

HandlerOutcome run_mcp_grant_subcommand(CommandContext& ctx, const McpGrantCmd::List&) {
  TRY(print_fetched(ctx, std::string(kGrantsPath), kGrantColumns));
  return 0;
}

HandlerOutcome run_mcp_grant_subcommand(CommandContext& ctx, const McpGrantCmd::Revoke& a) {
  // The grant is checked as one path segment before the DELETE is sent. Expect::Any accepts any
  // reply body, and nothing from it is printed.
  TRY(api_delete(*ctx.api, fmt::format("{}/{}", kGrantsPath, TRY(path_segment_arg("GRANT", a.grant))), Expect::Any));
  TRY(print_outcome(ctx, nullptr, fmt::format("revoked MCP grant {}", a.grant)));
  return 0;
}

}  // namespace

args::Command& McpGrantCmd::define(args::Command& c) {
  c.subcommand("list", "MCP clients connected as a user: your own; an admin's: every user's");
  c.subcommand("revoke", "Revoke an MCP client's grant: its tokens stop working").positional("grant").required();
  return c;
}

Result<McpGrantCmd> McpGrantCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "list") return McpGrantCmd{List{}};
  if (sub->name == "revoke") return McpGrantCmd{Revoke{TRY(sub->matches.required<std::string>("grant"))}};
  // A subcommand name that neither branch knows ends as an error rather than an empty command.
  return args::invalid_subcommand_error(sub->name);
}

HandlerOutcome run_mcp_grant_command(CommandContext& ctx, const McpGrantCmd& cmd) {
  return std::visit([&](const auto& a) { return run_mcp_grant_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& mcp_grant_command() {
  // Built once on first use and returned by reference, so every caller gets the same row.
  static const cli::TopCommand row{
      .name = "mcp-grant",
      .help = "MCP clients connected as a user (docs/mcp.md)",
      .kind = cli::TopCommand::Kind::Group,
      .define = &McpGrantCmd::define,
      .from_matches = &cli::any_from_matches<McpGrantCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The cast expects the McpGrantCmd that from_matches built; a value of any other type
        // would make std::any_cast throw std::bad_any_cast.
        return run_mcp_grant_command(ctx, std::any_cast<const McpGrantCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
