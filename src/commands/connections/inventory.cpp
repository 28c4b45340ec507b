/*
 * Implements the `inventory` command group over one connection's records. Push replaces the
 * records from a file, or only reports the effect with --dry_run; it is handed to run_push with
 * the connection's API path. Records lists them, optionally only those whose host never reported.
 * Both subcommands build the connection path with connection_path, so a bad connection argument
 * fails before any request.
 */
#include "commands/connections/inventory.h"

#include "commands/common.h"
#include "commands/connections/connection.h"
#include "commands/preview/effect.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr Column kRecordColumns[] = {
    {"KEY", "key"}, {"HOST", "host"}, {"LABELS", "labels"}, {"AGENTS", "agents"}, {"LAST SEEN", "last_seen_at"},
};

HandlerOutcome run_records(CommandContext& ctx, const InventoryCmd::Records& args) {
  // connection_path checks the connection as a single segment; the query is appended only with
  // --missing, and "?" is right because nothing else adds a query.
  std::string path = TRY(connection_path(args.connection)) + "/records";
  if (args.missing) path += "?missing=true";
  TRY(print_fetched(ctx, std::move(path), inventory_records_table()));
  return 0;
}

}  // namespace

args::Command& InventoryCmd::define(args::Command& c) {
  args::Command& push = c.subcommand("push", "Replace an inventory connection's records from a CSV or JSON file");
  push.positional("connection").required();
  push.positional("file").required().path();
  push.flag("dry_run").help("Print the effect; write nothing");
  args::Command& records = c.subcommand("records", "The connection's records and whether their hosts report");
  records.positional("connection").required();
  records.flag("missing").help("Only records whose host never reported");
  return c;
}

Result<InventoryCmd> InventoryCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "push")
    return InventoryCmd{Push{TRY(s.required<std::string>("connection")),
                             TRY(s.required<std::filesystem::path>("file")), s.flag("dry_run")}};
  if (sub->name == "records")
    return InventoryCmd{Records{TRY(s.required<std::string>("connection")), s.flag("missing")}};
  return args::invalid_subcommand_error(sub->name);
}

AnswerTable inventory_records_table() {
  return items_table(kRecordColumns);
}

// Push is taken with get_if; the variant has only two alternatives, so anything else is Records
// and std::get cannot throw.
HandlerOutcome run_inventory_command(CommandContext& ctx, const InventoryCmd& cmd) {
  if (const auto* push = std::get_if<InventoryCmd::Push>(&cmd.command))
    return run_push(ctx, TRY(connection_path(push->connection)), push->file, push->dry_run);
  return run_records(ctx, std::get<InventoryCmd::Records>(cmd.command));
}

const cli::TopCommand& inventory_command() {
  static const cli::TopCommand row{
      .name = "inventory",
      .help = "Inventory records pushed to an inventory connection",
      .kind = cli::TopCommand::Kind::Group,
      .define = &InventoryCmd::define,
      .from_matches = &cli::any_from_matches<InventoryCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast throws unless from_matches stored an InventoryCmd.
        return run_inventory_command(ctx, std::any_cast<const InventoryCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
