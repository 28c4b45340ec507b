/*
 * Implements the `connector` command group. define declares four subcommands, from_matches turns
 * the chosen one into a ConnectorCmd alternative, and run_connector_command visits it into the
 * matching run_one overload. Show and Forget first resolve the typed connector to an id, then read
 * or delete below /api/v1/connectors. The view functions build what table mode prints, adding
 * derived cells (pod counts, ready counts, versions) to copies of the server's items.
 */
#include "commands/connections/connector.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr Column kListColumns[] = {
    {"NAME", "name"},           {"ONLINE", "online"},       {"VERSION", "version"},
    {"ASSURANCE", "assurance"}, {"INSTANCES", "instances"}, {"LAST SEEN", "last_seen_at"},
};

// The server sends pods as a list; connector_detail_text replaces it by its count before this
// table reads it.
constexpr Column kWorkloadColumns[] = {
    {"NAME", "name"}, {"MANAGED", "managed"}, {"REPLICAS", "replicas"}, {"READY", "ready_replicas"}, {"PODS", "pods"},
};

constexpr Column kConditionColumns[] = {{"TYPE", "type"}, {"MESSAGE", "message"}};

constexpr Column kInstanceColumns[] = {
    {"HOST", "host"}, {"WORKLOAD", "workload"}, {"HEALTH", "health"},
    {"SYNC", "sync"}, {"VERSION", "version"},   {"FLAGS", "flags"},
};

// "ready" and "version" are no members the server sends; connector_workloads_table derives them
// for each item.
constexpr Column kWorkloadListColumns[] = {
    {"NAME", "name"},       {"STATE", "state"}, {"REASON", "reason"},   {"VERSION", "version"},
    {"APPLIED", "applied"}, {"READY", "ready"}, {"REMOVED", "removed"},
};

HandlerOutcome run_one(CommandContext& ctx, const ConnectorCmd::List&) {
  TRY(print_fetched(ctx, "/api/v1/connectors", connectors_table()));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectorCmd::Show& args) {
  // resolve_connector turns an id or a "<cluster>/<namespace>" name into the id the path needs; a
  // failed lookup returns before any request below it.
  std::string id = TRY(resolve_connector(ctx, args.connector));
  TRY(print_fetched(ctx, "/api/v1/connectors/" + id, connector_detail_text));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectorCmd::Forget& args) {
  std::string id = TRY(resolve_connector(ctx, args.connector));
  // Expect::Any takes whatever answer the delete gives; the printed line names the connector as
  // the user typed it, not its resolved id.
  TRY(api_delete(*ctx.api, "/api/v1/connectors/" + id, Expect::Any));
  TRY(print_outcome(ctx, Json(), "forgot " + args.connector));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectorCmd::Workloads&) {
  TRY(print_fetched(ctx, "/api/v1/workloads", connector_workloads_table()));
  return 0;
}

}  // namespace

args::Command& ConnectorCmd::define(args::Command& c) {
  c.subcommand("list", "Connectors with their state");
  c.subcommand("show", "A connector (`<cluster>/<namespace>` or id): workloads, pods, conditions, instances")
      .positional("connector")
      .required();
  c.subcommand("forget", "Forget a connector with the instances it enrolled").positional("connector").required();
  c.subcommand("workloads", "Workload objects and what their connectors applied");
  return c;
}

// The names compared here are the ones define declares; any other subcommand name gets
// invalid_subcommand_error.
Result<ConnectorCmd> ConnectorCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return ConnectorCmd{List{}};
  if (sub->name == "show") return ConnectorCmd{Show{TRY(s.required<std::string>("connector"))}};
  if (sub->name == "forget") return ConnectorCmd{Forget{TRY(s.required<std::string>("connector"))}};
  if (sub->name == "workloads") return ConnectorCmd{Workloads{}};
  return args::invalid_subcommand_error(sub->name);
}

AnswerTable connectors_table() { return items_table(kListColumns); }

// Sections follow in a fixed order: the fields, then the workloads table and the instances table
// always, with the conditions table between them only when that array is not empty; each section
// opens with a blank line and a heading.
std::string connector_detail_text(const Json& connector) {
  std::string text = format_fields({
      {"name", cell_text(connector, "name")},
      {"id", cell_text(connector, "id")},
      {"online", cell_text(connector, "online")},
      {"version", cell_text(connector, "version")},
      {"platform", cell_text(connector, "platform")},
      {"assurance", cell_text(connector, "assurance")},
      {"last seen", cell_text(connector, "last_seen_at")},
  });
  // The connector is const, so the pod counts go into the returned copy, whose workloads are then
  // read from that copy.
  Json workloads = with_derived_members(connector, "workloads", [](Json& workload) {
    workload["pods"] = array_member(workload, "pods").size();
  });
  text += "\nworkloads:\n" + table_from_items(member(workloads, "workloads"), kWorkloadColumns);
  if (const Json& conditions = array_member(connector, "conditions"); !conditions.empty())
    text += "\nconditions:\n" + table_from_items(conditions, kConditionColumns);
  text += "\ninstances:\n" + table_from_items(member(connector, "instance_list"), kInstanceColumns);
  return text;
}

AnswerTable connector_workloads_table() {
  return items_table(kWorkloadListColumns, [](Json& workload) {
    const Json& status = member(workload, "status");
    // From the tests, ready_replicas -2 with replicas 18446744073709551615 gives "-2/0": a value
    // that int64_member cannot give as an int64 becomes 0.
    workload["ready"] = fmt::format("{}/{}", int64_member(status, "ready_replicas").value_or(0),
                                    int64_member(status, "replicas").value_or(0));
    // The version sits three levels down; when any level is missing, or spec is no object, the
    // cell gets null and prints as "-".
    const Json* version = json_pointer_find(workload, "/desired/spec/version");
    workload["version"] = version ? *version : Json();
  });
}

HandlerOutcome run_connector_command(CommandContext& ctx, const ConnectorCmd& cmd) {
  // Every alternative of the variant needs a run_one overload, or this visit does not compile.
  return std::visit([&](const auto& args) { return run_one(ctx, args); }, cmd.command);
}

const cli::TopCommand& connector_command() {
  // Built once on first call; run casts the std::any back to the ConnectorCmd that
  // any_from_matches stored, and std::any_cast throws on any other type.
  static const cli::TopCommand row{
      .name = "connector",
      .help = "Kubernetes connectors and the Workloads they run",
      .kind = cli::TopCommand::Kind::Group,
      .define = &ConnectorCmd::define,
      .from_matches = &cli::any_from_matches<ConnectorCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_connector_command(ctx, std::any_cast<const ConnectorCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
