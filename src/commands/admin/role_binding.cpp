/*
 * Runs the role-binding command group: list, create, review and delete calls against the
 * role-bindings endpoint. define declares the options and their groups, and from_matches copies
 * the parsed values into the matching variant member. The handlers turn those members into
 * requests, with role_binding_scope and role_binding_review_body building the JSON parts that can
 * be checked on their own. Create resolves its user or team name to an id first, then checks the
 * scope, and only then sends the request.
 */
#include "commands/admin/role_binding.h"

#include <utility>

#include <fmt/format.h>

#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "commands/lookups.h"
#include "core/selector.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kRoleBindingsPath = "/api/v1/role-bindings";

constexpr Column kRoleBindingColumns[] = {
    {"ID", "id"},
    {"SUBJECT", "subject_kind"},
    {"SUBJECT ID", "subject_id"},
    {"ROLE", "role"},
    {"SCOPE", "scope"},
    {"EXPIRES", "expires_at"},
    {"EXPIRED", "expired"},
    {"REVIEW DUE", "review_due"},
    {"REVIEWED", "reviewed_at"},
};

// Review and delete share this path, with the id checked as a single segment before any request.
Result<std::string> role_binding_path(const std::string& id) {
  return fmt::format("{}/{}", kRoleBindingsPath, TRY(path_segment_arg("ID", id)));
}

HandlerOutcome run_role_binding_subcommand(CommandContext& ctx, const RoleBindingCmd::List& a) {
  // One request: the server answers the whole list at once.
  TRY(print_fetched(ctx, fmt::format("{}{}", kRoleBindingsPath, a.due ? "?due=true" : ""), kRoleBindingColumns));
  return 0;
}

HandlerOutcome run_role_binding_subcommand(CommandContext& ctx, const RoleBindingCmd::Create& a) {
  // Both given, or both absent, compare equal, so either case stops here before any lookup.
  // from_matches itself accepts both.
  if (a.user.has_value() == a.team.has_value()) return usage_error("give --user or --team");
  // The subject is looked up before the scope is judged, so that a name
  // that does not exist is reported first.
  std::string subject_id = a.user ? TRY(resolve_member(ctx, *a.user)) : TRY(resolve_team(ctx, *a.team));
  // Built before the body: leaving a half-built initializer list early
  // would skip the destruction of its members.
  Json scope = TRY(role_binding_scope(a));
  // subject_kind follows whichever option was given, matching the resolver that produced
  // subject_id.
  Json body{{"subject_kind", a.user ? "user" : "team"},
            {"subject_id", std::move(subject_id)},
            {"role", a.role},
            {"scope", std::move(scope)},
            {"expires_at", optional_json(a.expires)},
            {"review_due", optional_json(a.review_due)}};
  Json reply = TRY(api_post_json(*ctx.api, std::string(kRoleBindingsPath), body, Expect::Document));
  // The message takes the id from the reply, since the binding has no id until the server creates
  // it.
  TRY(print_outcome(ctx, reply, fmt::format("created role binding {}", cell_text(reply, "id"))));
  return 0;
}

HandlerOutcome run_role_binding_subcommand(CommandContext& ctx, const RoleBindingCmd::Review& a) {
  // A review is a POST to the binding's /review sub-path, not a change to the binding itself.
  std::string path = TRY(role_binding_path(a.id)) + "/review";
  Json reply = TRY(api_post_json(*ctx.api, std::move(path), role_binding_review_body(a)));
  TRY(print_outcome(ctx, reply, fmt::format("reviewed role binding {}", a.id)));
  return 0;
}

HandlerOutcome run_role_binding_subcommand(CommandContext& ctx, const RoleBindingCmd::Delete& a) {
  TRY(api_delete(*ctx.api, TRY(role_binding_path(a.id)), Expect::Any));
  TRY(print_outcome(ctx, nullptr, fmt::format("deleted role binding {}", a.id)));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& RoleBindingCmd::define(args::Command& c) {
  c.subcommand("list", "Role bindings").flag("due").help("Only bindings to review: due or expired");

  args::Command& create = c.subcommand("create", "Bind a role");
  // Exactly one subject: both are required, and either one present waives
  // the other because the group makes them exclusive.
  create.option("user").required();
  create.option("team").required();
  create.arg_group("subject").args({"user", "team"});
  create.option("role").required();
  create.flag("tenant");
  create.option("owner");
  create.option("selector");
  // No scope option is required, so a create with no scope at all passes the parser and is refused
  // later by role_binding_scope.
  create.arg_group("scope").args({"tenant", "owner", "selector"});
  create.option("expires").help("Expiry (RFC 3339)");
  create.option("review_due").help("When the binding is due for review (RFC 3339)");

  args::Command& review = c.subcommand("review", "Record a review of a role binding");
  review.positional("id").required();
  review.option("next").help("The next review (RFC 3339); without it, no further review");
  // conflicts_with keeps --expires and --no_expiry apart at parse time. If both still reach
  // role_binding_review_body, no_expiry wins.
  review.option("expires").help("A new expiry (RFC 3339)").conflicts_with("no_expiry");
  review.flag("no_expiry").help("Remove the expiry");

  c.subcommand("delete", "Delete a role binding").positional("id").required();
  return c;
}

Result<RoleBindingCmd> RoleBindingCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  // The flag is false when --due is absent, which sends the plain list request.
  if (sub->name == "list") return RoleBindingCmd{List{s.flag("due")}};
  if (sub->name == "create") {
    Create a;
    a.user = s.optional<std::string>("user");
    a.team = s.optional<std::string>("team");
    a.role = TRY(s.required<std::string>("role"));
    a.tenant = s.flag("tenant");
    a.owner = s.optional<std::string>("owner");
    a.selector = s.optional<std::string>("selector");
    a.expires = s.optional<std::string>("expires");
    a.review_due = s.optional<std::string>("review_due");
    return RoleBindingCmd{std::move(a)};
  }
  if (sub->name == "review")
    return RoleBindingCmd{Review{TRY(s.required<std::string>("id")), s.optional<std::string>("next"),
                                 s.optional<std::string>("expires"), s.flag("no_expiry")}};
  if (sub->name == "delete") return RoleBindingCmd{Delete{TRY(s.required<std::string>("id"))}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Bodies

Result<Json> role_binding_scope(const RoleBindingCmd::Create& args) {
  // Counting each scope kind catches both none and several. For example, --owner ops with
  // --selector env=prod gives 2, no scope option gives 0, and either is a usage error.
  int asked = int{args.tenant} + int{args.owner.has_value()} + int{args.selector.has_value()};
  if (asked != 1) return usage_error("give one of --tenant, --owner TEAM or --selector S");
  if (args.tenant) return Json{{"tenant", true}};
  // The owner goes to the server as typed; it judges the name.
  if (args.owner) return Json{{"owner", *args.owner}};
  // Only the selector is parsed on this side, so a malformed one fails before any request is sent.
  Selector selector = TRY(cli::parse_selector_arg(*args.selector));
  return Json{{"selector", selector_to_json(selector)}};
}

Json role_binding_review_body(const RoleBindingCmd::Review& args) {
  Json body{{"review_due", optional_json(args.next)}};
  // An explicit null asks for the expiry to be removed. With neither option, expires_at is left
  // out of the body, unlike review_due, which is always present.
  if (args.no_expiry) body["expires_at"] = nullptr;
  else if (args.expires) body["expires_at"] = *args.expires;
  return body;
}

// ---- Handler

HandlerOutcome run_role_binding_command(CommandContext& ctx, const RoleBindingCmd& cmd) {
  // Overload resolution picks the handler from the variant's alternative: List, Create, Review or
  // Delete.
  return std::visit([&](const auto& a) { return run_role_binding_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& role_binding_command() {
  // Built once on first use and shared by reference, like the other command rows.
  static const cli::TopCommand row{
      .name = "role-binding",
      .help = "Role bindings",
      .kind = cli::TopCommand::Kind::Group,
      .define = &RoleBindingCmd::define,
      .from_matches = &cli::any_from_matches<RoleBindingCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_role_binding_command(ctx, std::any_cast<const RoleBindingCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
