/*
 * Implements the service-account command group with list, create and delete subcommands. define
 * declares the grammar; from_matches turns the parsed arguments into one alternative of
 * ServiceAccountCmd, reading the same names define declared. run_service_account_command visits
 * that variant and calls the matching run_service_account_subcommand overload. Each handler talks
 * to the server under kServiceAccountsPath. service_account_command packs these steps into a
 * TopCommand row whose run casts the stored std::any back to ServiceAccountCmd.
 */
#include "commands/admin/service_account.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Each pair is a table header and the JSON key it reads, in column order for the list output.
constexpr Column kServiceAccountColumns[] = {
    {"ID", "id"}, {"NAME", "name"}, {"OWNER", "owner"}, {"CREATED", "created_at"}};

// Fetches the whole collection and prints it with the columns above; 0 is the success outcome, and
// a failed TRY step returns its error instead.
HandlerOutcome run_service_account_subcommand(CommandContext& ctx, const ServiceAccountCmd::List&) {
  TRY(print_fetched(ctx, std::string(kServiceAccountsPath), kServiceAccountColumns));
  return 0;
}

HandlerOutcome run_service_account_subcommand(CommandContext& ctx, const ServiceAccountCmd::Create& a) {
  // optional_json sends an absent description or owner as null, so the body always carries all
  // three keys.
  Json body{{"name", a.name}, {"description", optional_json(a.description)}, {"owner", optional_json(a.owner)}};
  Json reply = TRY(api_post_json(*ctx.api, std::string(kServiceAccountsPath), body, Expect::Document));
  // The id comes from the server's reply, and a reply without one shows "-" in the message.
  TRY(print_outcome(ctx, reply, fmt::format("created service account {} ({})", a.name, cell_text(reply, "id"))));
  return 0;
}

HandlerOutcome run_service_account_subcommand(CommandContext& ctx, const ServiceAccountCmd::Delete& a) {
  // The argument is matched against the name field of the listed accounts before anything is
  // deleted, so an unknown name ends the command without a DELETE.
  std::string id = TRY(resolve_name_in_list(ctx, kServiceAccountsPath, "name", a.account));
  // The URL segment is built through path_segment_from_server from the lookup's answer, not pasted
  // from the typed argument.
  std::string path = fmt::format("{}/{}", kServiceAccountsPath, TRY(path_segment_from_server(a.account, id)));
  // Expect::Any accepts any reply body, since a delete need not return a document.
  TRY(api_delete(*ctx.api, std::move(path), Expect::Any));
  // No server document is passed, only the message, and it names the account as the user typed it.
  TRY(print_outcome(ctx, nullptr, fmt::format("deleted service account {}", a.account)));
  return 0;
}

}  // namespace

args::Command& ServiceAccountCmd::define(args::Command& c) {
  c.subcommand("list", "Service accounts");
  args::Command& create = c.subcommand("create", "Create a service account");
  create.positional("name").required();
  create.option("description");
  create.option("owner");
  c.subcommand("delete", "Delete a service account").positional("account").required();
  return c;
}

// required_subcommand fails when no subcommand was given; a name that matches no branch falls
// through to invalid_subcommand_error.
Result<ServiceAccountCmd> ServiceAccountCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return ServiceAccountCmd{List{}};
  if (sub->name == "create")
    return ServiceAccountCmd{Create{TRY(s.required<std::string>("name")), s.optional<std::string>("description"),
                                    s.optional<std::string>("owner")}};
  if (sub->name == "delete") return ServiceAccountCmd{Delete{TRY(s.required<std::string>("account"))}};
  return args::invalid_subcommand_error(sub->name);
}

// std::visit picks the overload for the alternative held, so every alternative in the variant
// needs a handler or this does not compile.
HandlerOutcome run_service_account_command(CommandContext& ctx, const ServiceAccountCmd& cmd) {
  return std::visit([&](const auto& a) { return run_service_account_subcommand(ctx, a); }, cmd.command);
}

// The function-local static is built once on first call, so the returned reference stays valid for
// the program's life.
const cli::TopCommand& service_account_command() {
  static const cli::TopCommand row{
      .name = "service-account",
      .help = "Service accounts",
      .kind = cli::TopCommand::Kind::Group,
      .define = &ServiceAccountCmd::define,
      .from_matches = &cli::any_from_matches<ServiceAccountCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // any_cast to a const reference throws std::bad_any_cast unless value holds a
        // ServiceAccountCmd, which any_from_matches<ServiceAccountCmd> stores.
        return run_service_account_command(ctx, std::any_cast<const ServiceAccountCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
