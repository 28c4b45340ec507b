/*
 * Implements the user command group: list members, add a local user by username, and disable or
 * enable a member. disable and enable differ only in the flag they pass to set_user_state.
 * set_user_state resolves the member, PATCHes the disabled field and prints the outcome. The
 * TopCommand row ties define, from_matches and dispatch together.
 */
#include "commands/admin/user.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kUsersPath = "/api/v1/users";

// List columns; teams and disabled are shown as the server returns them.
constexpr Column kUserColumns[] = {
    {"ID", "id"},           {"KIND", "kind"},   {"NAME", "display_name"}, {"SUBJECT", "subject"},
    {"EMAIL", "email"},     {"TEAMS", "teams"}, {"DISABLED", "disabled"},
};

// Lists users page by page through print_paged_list.
HandlerOutcome run_user_subcommand(CommandContext& ctx, const UserCmd::List&) {
  TRY(print_paged_list(ctx, std::string(kUsersPath), kUserColumns));
  return 0;
}

// The body carries only the username, and the message takes the new id from the reply.
HandlerOutcome run_user_subcommand(CommandContext& ctx, const UserCmd::Add& a) {
  Json reply = TRY(api_post_json(*ctx.api, std::string(kUsersPath), Json{{"username", a.username}}, Expect::Document));
  TRY(print_outcome(ctx, reply, fmt::format("added {} ({})", a.username, cell_text(reply, "id"))));
  return 0;
}

// disable sends disabled true, and enable below sends false.
HandlerOutcome run_user_subcommand(CommandContext& ctx, const UserCmd::Disable& a) {
  TRY(set_user_state(ctx, a.user, true));
  return 0;
}

HandlerOutcome run_user_subcommand(CommandContext& ctx, const UserCmd::Enable& a) {
  TRY(set_user_state(ctx, a.user, false));
  return 0;
}

}  // namespace

// Each subcommand except list takes one required positional, read back under the same name in
// from_matches.
args::Command& UserCmd::define(args::Command& c) {
  c.subcommand("list", "Tenant members");
  c.subcommand("add", "Add a local user as a member").positional("username").required();
  c.subcommand("disable", "Disable a member").positional("user").required();
  c.subcommand("enable", "Enable a member").positional("user").required();
  return c;
}

Result<UserCmd> UserCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return UserCmd{List{}};
  if (sub->name == "add") return UserCmd{Add{TRY(s.required<std::string>("username"))}};
  if (sub->name == "disable") return UserCmd{Disable{TRY(s.required<std::string>("user"))}};
  if (sub->name == "enable") return UserCmd{Enable{TRY(s.required<std::string>("user"))}};
  return args::invalid_subcommand_error(sub->name);
}

// The member argument is resolved to a segment first, so an unknown user fails before the PATCH;
// for example, disabled true and user "alice" send {"disabled": true} and print "disabled alice".
Status set_user_state(CommandContext& ctx, const std::string& user, bool disabled) {
  std::string path = fmt::format("{}/{}", kUsersPath, TRY(member_path_segment(ctx, user)));
  Json reply = TRY(api_patch_json(*ctx.api, std::move(path), Json{{"disabled", disabled}}));
  // The message names the user as typed, and the print status becomes the function's result.
  return print_outcome(ctx, reply, fmt::format("{} {}", disabled ? "disabled" : "enabled", user));
}

// Dispatch by overload over List, Add, Disable and Enable.
HandlerOutcome run_user_command(CommandContext& ctx, const UserCmd& cmd) {
  return std::visit([&](const auto& a) { return run_user_subcommand(ctx, a); }, cmd.command);
}

// Built once on first call; run casts the std::any back to UserCmd.
const cli::TopCommand& user_command() {
  static const cli::TopCommand row{
      .name = "user",
      .help = "Tenant members",
      .kind = cli::TopCommand::Kind::Group,
      .define = &UserCmd::define,
      .from_matches = &cli::any_from_matches<UserCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_user_command(ctx, std::any_cast<const UserCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
