/*
 * Implements `audit`: `events` lists the audit events with optional filters, and `sink` lists,
 * creates, updates and deletes export sinks. from_matches turns the matched subcommand into nested
 * variants, with AuditCmd holding either Events or an AuditSinkCmd, and the run functions visit
 * them down to one handler per alternative. Sink bodies come from JSON files read relative to the
 * context's working directory and are sent as read. Ids given on the command line are checked as
 * path segments before they enter a request path, and events are fetched page by page through
 * print_paged_list.
 */
#include "commands/admin/audit.h"

#include <utility>

#include <fmt/format.h>

#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kSinksPath = "/api/v1/audit/sinks";

// No key ends in "_at": the event time is shown exactly as sent.
constexpr Column kEventColumns[] = {
    {"SEQ", "seq"},       {"TIME", "ts"}, {"ACTOR", "actor_id"}, {"ACTION", "action"},
    {"OBJECT", "object_kind"}, {"ID", "object_id"}, {"DETAILS", "details"},
};

constexpr Column kSinkColumns[] = {
    {"ID", "id"},         {"KIND", "kind"}, {"CONFIG", "config"}, {"CURSOR", "cursor_seq"},
    {"LAG", "lag"},       {"LAST ERROR", "last_error"},
};

// The id is checked before formatting, so an id that path_segment_arg rejects fails here and no
// request is sent.
Result<std::string> sink_path(const std::string& id) {
  return fmt::format("{}/{}", kSinksPath, TRY(path_segment_arg("ID", id)));
}

// A sink file may hold the sink's credential: it goes to the server as read
// and is never shown.
Result<Json> read_sink_file(CommandContext& ctx, const std::filesystem::path& file) {
  // A relative path is taken from ctx.cwd; an absolute one replaces it, as std::filesystem's
  // operator/ does.
  return cli::read_json_file(ctx.cwd / file);
}

HandlerOutcome run_audit_subcommand(CommandContext& ctx, const AuditCmd::Events& a) {
  // The path is built, and --object checked, before any page is fetched.
  TRY(print_audit_events_table(ctx, TRY(audit_events_path(a))));
  return 0;
}

HandlerOutcome run_sink_subcommand(CommandContext& ctx, const AuditSinkCmd::List&) {
  TRY(print_fetched(ctx, std::string(kSinksPath), kSinkColumns));
  return 0;
}

HandlerOutcome run_sink_subcommand(CommandContext& ctx, const AuditSinkCmd::Create& a) {
  Json body = TRY(read_sink_file(ctx, a.file));
  Json reply = TRY(api_post_json(*ctx.api, std::string(kSinksPath), body, Expect::Document));
  // The message names the id from the server's reply, since the sink has no id before it is
  // created.
  TRY(print_outcome(ctx, reply, fmt::format("created audit sink {}", cell_text(reply, "id"))));
  return 0;
}

HandlerOutcome run_sink_subcommand(CommandContext& ctx, const AuditSinkCmd::Update& a) {
  Json body = TRY(read_sink_file(ctx, a.file));
  Json reply = TRY(api_patch_json(*ctx.api, TRY(sink_path(a.id)), body));
  // Unlike create, the message uses the id as typed, not anything from the reply.
  TRY(print_outcome(ctx, reply, fmt::format("updated audit sink {}", a.id)));
  return 0;
}

HandlerOutcome run_sink_subcommand(CommandContext& ctx, const AuditSinkCmd::Delete& a) {
  TRY(api_delete(*ctx.api, TRY(sink_path(a.id)), Expect::Any));
  // Delete passes nullptr as the reply, since its answer body is not read.
  TRY(print_outcome(ctx, nullptr, fmt::format("deleted audit sink {}", a.id)));
  return 0;
}

HandlerOutcome run_audit_subcommand(CommandContext& ctx, const AuditSinkCmd& sink) {
  // Second overload of run_audit_subcommand: the sink group's own variant is visited one level
  // further down.
  return std::visit([&](const auto& a) { return run_sink_subcommand(ctx, a); }, sink.command);
}

}  // namespace

// ---- Arguments

args::Command& AuditSinkCmd::define(args::Command& c) {
  c.subcommand("list", "Audit sinks");
  c.subcommand("create", "Create a sink from a JSON file (kind, config, credential, start_after_seq)")
      .positional("file")
      .required()
      .path();
  args::Command& update = c.subcommand("update", "Update a sink from a JSON file");
  update.positional("id").required();
  update.positional("file").required().path();
  c.subcommand("delete", "Delete a sink").positional("id").required();
  return c;
}

Result<AuditSinkCmd> AuditSinkCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return AuditSinkCmd{List{}};
  // Each required value goes through TRY, so a missing one returns its error before any command is
  // built.
  if (sub->name == "create") return AuditSinkCmd{Create{TRY(s.required<std::filesystem::path>("file"))}};
  if (sub->name == "update") {
    std::string id = TRY(s.required<std::string>("id"));
    std::filesystem::path file = TRY(s.required<std::filesystem::path>("file"));
    return AuditSinkCmd{Update{std::move(id), std::move(file)}};
  }
  if (sub->name == "delete") return AuditSinkCmd{Delete{TRY(s.required<std::string>("id"))}};
  return args::invalid_subcommand_error(sub->name);
}

args::Command& AuditCmd::define(args::Command& c) {
  args::Command& events = c.subcommand("events", "Audit events");
  events.option("object").help("KIND/ID");
  events.option("actor");
  events.option("since").help("RFC 3339");
  events.option("action");
  // The sink group is nested, so its subcommands sit under `audit sink`, beside `events`.
  AuditSinkCmd::define(c.group("sink", "Audit sinks"));
  return c;
}

Result<AuditCmd> AuditCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "events")
    return AuditCmd{Events{s.optional<std::string>("object"), s.optional<std::string>("actor"),
                           s.optional<std::string>("since"), s.optional<std::string>("action")}};
  // The nested group's matches are handed on whole, so AuditSinkCmd reads its own subcommand from
  // them.
  if (sub->name == "sink") return AuditCmd{TRY(AuditSinkCmd::from_matches(s))};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Requests and output

Result<std::string> audit_events_path(const AuditCmd::Events& args) {
  std::optional<std::string> kind, id;
  if (args.object) {
    // Split at the first slash: "host/a/b" gives kind "host" and id "a/b", and "/x" gives an empty
    // kind.
    size_t slash = args.object->find('/');
    if (slash == std::string::npos) return usage_error("--object is KIND/ID");
    kind = args.object->substr(0, slash);
    id = args.object->substr(slash + 1);
  }
  // The server judges --since; it is sent as typed.
  return with_query_string("/api/v1/audit/events", {{"object_kind", std::move(kind)},
                                                    {"object_id", std::move(id)},
                                                    {"actor_id", args.actor},
                                                    {"since", args.since},
                                                    {"action", args.action}});
}

Status print_audit_events_table(CommandContext& ctx, const std::string& path) {
  return print_paged_list(ctx, path, kEventColumns);
}

HandlerOutcome run_audit_command(CommandContext& ctx, const AuditCmd& cmd) {
  return std::visit([&](const auto& a) { return run_audit_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& audit_command() {
  static const cli::TopCommand row{
      .name = "audit",
      .help = "Audit chain and export",
      .kind = cli::TopCommand::Kind::Group,
      .define = &AuditCmd::define,
      .from_matches = &cli::any_from_matches<AuditCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast throws std::bad_any_cast unless the value holds an AuditCmd.
        return run_audit_command(ctx, std::any_cast<const AuditCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
