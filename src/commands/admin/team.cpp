/*
 * Implements the team command group with list, show, create, update and delete, plus a nested
 * member group for add and remove. Each argument naming a team goes through team_path, which turns
 * it into a URL segment before any request is sent. Membership paths resolve the team first and
 * then the user. TeamMemberCmd is one alternative of TeamCmd, so its parsing and dispatch are both
 * reached through TeamCmd. Request bodies and the detail text are built by separate functions that
 * the tests call directly.
 */
#include "commands/admin/team.h"

#include <utility>

#include <fmt/format.h>

#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Collection path under which every team and membership URL is built.
constexpr std::string_view kTeamsPath = "/api/v1/teams";

// List table columns; kMemberColumns below lays out the member table in show.
constexpr Column kTeamColumns[] = {
    {"SLUG", "slug"}, {"NAME", "display_name"}, {"SOURCE", "source"}, {"EXTERNAL ID", "external_id"}, {"ID", "id"},
};

constexpr Column kMemberColumns[] = {
    {"MEMBER", "display_name"}, {"SUBJECT", "subject"}, {"EMAIL", "email"}, {"ID", "id"},
};

// team_path_segment turns the team argument into the segment, and a failed lookup ends the command
// before any request on the team.
Result<std::string> team_path(CommandContext& ctx, const std::string& team) {
  return fmt::format("{}/{}", kTeamsPath, TRY(team_path_segment(ctx, team)));
}

// The team first: a team that does not exist ends the command before the
// user is looked up.
Result<std::string> membership_path(CommandContext& ctx, const std::string& team, const std::string& user) {
  std::string path = TRY(team_path(ctx, team));
  return fmt::format("{}/members/{}", path, TRY(member_path_segment(ctx, user)));
}

// Lists teams through print_paged_list, which reads the collection page by page.
HandlerOutcome run_team_subcommand(CommandContext& ctx, const TeamCmd::List&) {
  TRY(print_paged_list(ctx, std::string(kTeamsPath), kTeamColumns));
  return 0;
}

// The team is resolved, then fetched, then rendered with team_detail_text as the text form.
HandlerOutcome run_team_subcommand(CommandContext& ctx, const TeamCmd::Show& a) {
  Json team = TRY(api_get_json(*ctx.api, TRY(team_path(ctx, a.team)), Expect::Document));
  TRY(print_reply(ctx, team, team_detail_text));
  return 0;
}

// The message names the slug as typed, not anything from the reply.
HandlerOutcome run_team_subcommand(CommandContext& ctx, const TeamCmd::Create& a) {
  Json reply = TRY(api_post_json(*ctx.api, std::string(kTeamsPath), team_create_body(a), Expect::Document));
  TRY(print_outcome(ctx, reply, fmt::format("created team {}", a.slug)));
  return 0;
}

// With no options given, the body is {} and the PATCH is still sent to a resolved team.
HandlerOutcome run_team_subcommand(CommandContext& ctx, const TeamCmd::Update& a) {
  std::string path = TRY(team_path(ctx, a.team));
  Json reply = TRY(api_patch_json(*ctx.api, std::move(path), team_update_body(a)));
  TRY(print_outcome(ctx, reply, fmt::format("updated team {}", a.team)));
  return 0;
}

// Resolving the team first means an unknown team fails before any DELETE is sent.
HandlerOutcome run_team_subcommand(CommandContext& ctx, const TeamCmd::Delete& a) {
  TRY(api_delete(*ctx.api, TRY(team_path(ctx, a.team)), Expect::Any));
  TRY(print_outcome(ctx, nullptr, fmt::format("deleted team {}", a.team)));
  return 0;
}

// The member variant holds only Add and Remove, so whatever is not Add is taken as Remove below.
HandlerOutcome run_team_subcommand(CommandContext& ctx, const TeamMemberCmd& member_cmd) {
  if (const auto* add = std::get_if<TeamMemberCmd::Add>(&member_cmd.command)) {
    // A membership is created by PUT on its path with an empty object body; any reply is accepted.
    TRY(api_put_json(*ctx.api, TRY(membership_path(ctx, add->team, add->user)), Json::object(), Expect::Any));
    TRY(print_outcome(ctx, nullptr, fmt::format("added {} to {}", add->user, add->team)));
    return 0;
  }
  const auto& remove = std::get<TeamMemberCmd::Remove>(member_cmd.command);
  TRY(api_delete(*ctx.api, TRY(membership_path(ctx, remove.team, remove.user)), Expect::Any));
  TRY(print_outcome(ctx, nullptr, fmt::format("removed {} from {}", remove.user, remove.team)));
  return 0;
}

// Shared by create and update so both accept the same option names, which from_matches reads back.
args::Command& define_name_options(args::Command& c) {
  c.option("display_name");
  c.option("external_id");
  return c;
}

}  // namespace

// ---- Arguments

args::Command& TeamMemberCmd::define(args::Command& c) {
  // add and remove take the same two positionals, team then user, in that order.
  for (auto [name, about] : {std::pair{"add", "Add a member"}, std::pair{"remove", "Remove a member"}}) {
    args::Command& sub = c.subcommand(name, about);
    sub.positional("team").required();
    sub.positional("user").required();
  }
  return c;
}

// The name is checked first, so an unknown subcommand reports that error rather than a missing
// argument.
Result<TeamMemberCmd> TeamMemberCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name != "add" && sub->name != "remove") return args::invalid_subcommand_error(sub->name);
  std::string team = TRY(s.required<std::string>("team"));
  std::string user = TRY(s.required<std::string>("user"));
  if (sub->name == "add") return TeamMemberCmd{Add{std::move(team), std::move(user)}};
  return TeamMemberCmd{Remove{std::move(team), std::move(user)}};
}

// member is a nested group whose subcommands come from TeamMemberCmd::define.
args::Command& TeamCmd::define(args::Command& c) {
  c.subcommand("list", "Teams");
  c.subcommand("show", "A team with its members").positional("team").required();
  args::Command& create = c.subcommand("create", "Create a team");
  create.positional("slug").required();
  define_name_options(create);
  args::Command& update = c.subcommand("update", "Update a team");
  update.positional("team").required();
  define_name_options(update);
  c.subcommand("delete", "Delete a team").positional("team").required();
  TeamMemberCmd::define(c.group("member", "Team members"));
  return c;
}

Result<TeamCmd> TeamCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return TeamCmd{List{}};
  if (sub->name == "show") return TeamCmd{Show{TRY(s.required<std::string>("team"))}};
  if (sub->name == "create")
    return TeamCmd{Create{TRY(s.required<std::string>("slug")), s.optional<std::string>("display_name"),
                          s.optional<std::string>("external_id")}};
  if (sub->name == "update")
    return TeamCmd{Update{TRY(s.required<std::string>("team")), s.optional<std::string>("display_name"),
                          s.optional<std::string>("external_id")}};
  if (sub->name == "delete") return TeamCmd{Delete{TRY(s.required<std::string>("team"))}};
  // The member group's own matches are passed on, and TeamMemberCmd::from_matches reads its
  // subcommand from them.
  if (sub->name == "member") return TeamCmd{TRY(TeamMemberCmd::from_matches(s))};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Bodies and views

Json team_create_body(const TeamCmd::Create& args) {
  // value_or keeps an empty display name as given; only an absent one falls back to the slug, as
  // with {"platform", none, none} giving display_name "platform".
  return Json{{"slug", args.slug},
              {"display_name", args.display_name.value_or(args.slug)},
              {"external_id", optional_json(args.external_id)}};
}

Json team_update_body(const TeamCmd::Update& args) {
  // Starting from an empty object makes the no-option case serialize as {} rather than null.
  Json body = Json::object();
  if (args.display_name) body["display_name"] = *args.display_name;
  if (args.external_id) body["external_id"] = args.external_id->empty() ? Json() : Json(*args.external_id);
  return body;
}

std::string team_detail_text(const Json& team) {
  Fields fields;
  // Labels pair with response keys in display order, and a missing key shows as "-".
  for (auto [label, key] : {std::pair{"team", "slug"}, std::pair{"name", "display_name"}, std::pair{"source", "source"},
                            std::pair{"external id", "external_id"}, std::pair{"id", "id"}})
    fields.emplace_back(label, cell_text(team, key));
  // member returns whatever "members" holds; when that is an object such as {"a": 1}, the table
  // has only its header line.
  return format_fields(fields) + "\n" + table_from_items(member(team, "members"), kMemberColumns);
}

// ---- Handler

HandlerOutcome run_team_command(CommandContext& ctx, const TeamCmd& cmd) {
  // Dispatch by overload, including the member group's alternative.
  return std::visit([&](const auto& a) { return run_team_subcommand(ctx, a); }, cmd.command);
}

// Built once on first call; run casts the std::any back to TeamCmd.
const cli::TopCommand& team_command() {
  static const cli::TopCommand row{
      .name = "team",
      .help = "Teams",
      .kind = cli::TopCommand::Kind::Group,
      .define = &TeamCmd::define,
      .from_matches = &cli::any_from_matches<TeamCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_team_command(ctx, std::any_cast<const TeamCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
