/*
 * Implements the `connection` command group over the /api/v1/connections collection. define
 * declares the subcommands and their arguments, and from_matches builds the matching ConnectionCmd
 * alternative. run_connection_command visits that alternative into a run_one overload, which makes
 * the request and prints the answer. Connection names reach request paths through connection_path,
 * which makes each one a single segment; request bodies come from JSON files or stdin. The `run`
 * subcommand starts an operation and waits for it unless told not to; it exits 3 when the
 * operation failed or the newest run is held.
 */
#include "commands/connections/connection.h"

#include <fmt/format.h>

#include "base/os/path.h"
#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "commands/preview/effect.h"
#include "http/api.h"
#include "http/wait.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// NAME through KEYS come straight from each item; LAST RUN and HELD read members that
// connections_table adds to each item before the table is drawn.
constexpr Column kListColumns[] = {
    {"NAME", "name"},       {"KIND", "kind"},     {"KEYS", "label_keys"},
    {"ENABLED", "enabled"}, {"LAST RUN", "last"}, {"HELD", "held"},
};

// HOSTS and AGENTS are filled in by connection_runs_table from each run's effect.
constexpr Column kRunColumns[] = {
    {"ID", "id"},         {"TRIGGER", "trigger"},   {"STATE", "state"},         {"HOSTS", "hosts"},
    {"AGENTS", "agents"}, {"EXCEEDED", "exceeded"}, {"CREATED", "created_at"},
};

// The accepted values of the cloud-manage action, the cloud-export signal and the min_assurance
// option; the parser rejects anything else.
constexpr std::string_view kCloudActions[] = {"check", "renew", "disconnect"};
constexpr std::string_view kSignals[] = {"metrics", "logs"};
constexpr std::string_view kAssurances[] = {"low", "high"};

// The answer pretty-printed in both output modes: these answers have no
// table form.
Status print_answer_pretty(CommandContext& ctx, const Json& answer) { return print_json_pretty(ctx, answer); }

// A relative path is taken from the context's working directory, not the process's; an absolute
// path replaces it under std::filesystem's operator/.
Result<Json> read_connection_file(CommandContext& ctx, const std::filesystem::path& file) {
  return cli::read_json_file(ctx.cwd / file);
}

// One JSON value and nothing but white space after it; the reader's own
// message would point into input the user cannot see.
Result<Json> read_discovery_stdin(CommandContext& ctx) {
  Result<std::string> text = ctx.stdin->read_to_end();
  if (!text) return Error("expected Cloud discovery JSON on stdin");
  Result<Json> value = json::parse(*text);
  if (!value) return Error("expected Cloud discovery JSON on stdin");
  return std::move(value).value();
}

HandlerOutcome run_run(CommandContext& ctx, const std::string& path) {
  // An operation, followed or named by its id in either output mode.
  Json operation = TRY(api_post_json(*ctx.api, path + "/run", Json::object(), Expect::Object));
  WaitContext wait = wait_context(ctx);
  // With no_wait set, only the operation's id is printed and the exit code is 0, whatever the run
  // later does.
  if (ctx.no_wait) {
    TRY(print_answer_id(wait, operation));
    return 0;
  }
  // wait_operation returns the operation in its final state; if waiting itself fails, that error
  // ends the command before any run is fetched.
  Json final_operation = TRY(wait_operation(wait, operation));
  // No run in the answer shows as a run of "-", the exit code then from
  // the operation alone.
  Json runs = TRY(api_get_json(*ctx.api, path + "/runs?limit=1", Expect::Document));
  const Json& items = array_member(runs, "items");
  Json run = items.empty() ? Json() : items.front();
  // The newest run, which is the one just started unless another began
  // meanwhile.
  TRY(print_reply(ctx, run, print_connection_run));
  // Exit 3 when the operation failed, otherwise when the newest run is held; a missing run has no
  // state, so the exit code is 0.
  if (member(final_operation, "state") == "failed") return 3;
  return member(run, "state") == "held" ? 3 : 0;
}

std::string export_step_text(const Json& answer) {
  // A reply whose step is writer names its Secret; any other step is described by its route
  // member.
  if (member(answer, "step") == "writer") return "writer Secret " + cell_text(answer, "secret");
  return "Route " + cell_text(answer, "route");
}

HandlerOutcome run_export(CommandContext& ctx, const ConnectionCmd::CloudExport& args) {
  // Labels are checked before any request, so a malformed --label fails without a call to the
  // server.
  std::map<std::string, std::string> labels = TRY(export_labels(args.labels));
  std::string path = TRY(connection_path(args.connection)) + "/grafana-cloud/export";
  // Repeatable options arrive as lists and are sent as JSON arrays, even when empty.
  Json body = {{"layer_path", args.layer_path},
               {"signal", args.signal},
               {"change_set_id", optional_json(args.change_set)},
               {"measurements", args.measurements},
               {"inputs", args.inputs},
               {"labels", Json(labels)},
               {"min_assurance", args.min_assurance}};
  Json answer = TRY(api_post_json(*ctx.api, std::move(path), body, Expect::Document));
  std::string line = fmt::format(
      "drafted the {} in change set {}; merge it, then run cloud-export again for the next step",
      export_step_text(answer), cell_text(answer, "change_set_id"));
  TRY(print_outcome(ctx, answer, line));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::List&) {
  TRY(print_fetched(ctx, "/api/v1/connections", connections_table()));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Show& args) {
  // The path is built first, so a name that path_segment_arg rejects fails before any request is
  // made.
  TRY(print_fetched(ctx, TRY(connection_path(args.connection)), connection_detail_text));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Create& args) {
  Json body = TRY(read_connection_file(ctx, args.file));
  // The file's JSON is posted unchanged; the server's answer, not the file, supplies the name in
  // the message.
  Json answer = TRY(api_post_json(*ctx.api, "/api/v1/connections", body, Expect::Document));
  TRY(print_outcome(ctx, answer, "created connection " + cell_text(answer, "name")));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Update& args) {
  std::string path = TRY(connection_path(args.connection));
  // The path is checked before the file is read, so a bad name is reported even when the file is
  // also wrong.
  Json body = TRY(read_connection_file(ctx, args.file));
  Json answer = TRY(api_patch_json(*ctx.api, std::move(path), body, Expect::Document));
  TRY(print_outcome(ctx, answer, "updated connection " + cell_text(answer, "name")));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Delete& args) {
  TRY(api_delete(*ctx.api, TRY(connection_path(args.connection)), Expect::Any));
  // Nothing from the DELETE answer is kept, so the message uses the name as typed and the answer
  // passed on is a null value.
  TRY(print_outcome(ctx, Json(), "deleted connection " + args.connection));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Runs& args) {
  TRY(print_fetched(ctx, TRY(connection_path(args.connection)) + "/runs", connection_runs_table()));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Run& args) {
  return run_run(ctx, TRY(connection_path(args.connection)));
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Apply& args) {
  // The connection and the run id are each made a single path segment; the run is labelled RUN in
  // any error.
  std::string path = fmt::format("{}/runs/{}/apply", TRY(connection_path(args.connection)),
                                 TRY(path_segment_arg("RUN", args.run)));
  // The apply answer is a run and prints as one, like the result of `run`.
  Json answer = TRY(api_post_json(*ctx.api, std::move(path), Json::object(), Expect::Document));
  TRY(print_reply(ctx, answer, print_connection_run));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::Discard& args) {
  std::string path = fmt::format("{}/runs/{}/discard", TRY(connection_path(args.connection)),
                                 TRY(path_segment_arg("RUN", args.run)));
  Json answer = TRY(api_post_json(*ctx.api, std::move(path), Json::object()));
  TRY(print_outcome(ctx, answer, "discarded run " + args.run));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::CloudSetup& args) {
  Json answer = TRY(api_get_json(*ctx.api, TRY(connection_path(args.connection)) + "/grafana-cloud"));
  TRY(print_answer_pretty(ctx, answer));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::CloudDiscover& args) {
  // A FILE of "-" reads stdin; any other text is a path taken from the working directory, like
  // create's file.
  Json body = args.file == "-" ? TRY(read_discovery_stdin(ctx))
                                : TRY(read_connection_file(ctx, path_from_utf8(args.file)));
  // Discovery posts to the collection-wide endpoint, not to one below a connection.
  Json answer = TRY(api_post_json(*ctx.api, "/api/v1/connections/grafana-cloud/discover", body));
  TRY(print_answer_pretty(ctx, answer));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::CloudManage& args) {
  std::string path = TRY(connection_path(args.connection)) + "/grafana-cloud/manage";
  // define has already limited the action to check, renew or disconnect.
  Json answer = TRY(api_post_json(*ctx.api, std::move(path), Json{{"action", args.action}}));
  TRY(print_outcome(ctx, answer, args.action + ": done"));
  return 0;
}

HandlerOutcome run_one(CommandContext& ctx, const ConnectionCmd::CloudExport& args) { return run_export(ctx, args); }

}  // namespace

// ---- Arguments

args::Command& ConnectionCmd::define(args::Command& c) {
  c.subcommand("list", "Connections with their last and held runs");
  c.subcommand("show", "One connection").positional("connection").required();
  c.subcommand("create", "Create a connection from a JSON file (name, kind, config, credential, label_keys, limits)")
      .positional("file")
      .required()
      .path();
  args::Command& update =
      c.subcommand("update", "Update a connection from a JSON file (config, credential, label_keys, limits, enabled)");
  update.positional("connection").required();
  update.positional("file").required().path();
  c.subcommand("delete", "Delete a connection with the labels it wrote").positional("connection").required();
  c.subcommand("runs", "Runs, newest first").positional("connection").required();
  c.subcommand("run", "Run a pulled connection now (directory: a team sync) and wait for it")
      .positional("connection")
      .required();
  // apply and discard have the same shape, a connection and a run id, so one loop declares both.
  for (auto [name, about] : {std::pair{"apply", "Apply a held run"}, std::pair{"discard", "Discard a held run"}}) {
    args::Command& sub = c.subcommand(name, about);
    sub.positional("connection").required();
    sub.positional("run").required();
  }
  c.subcommand("cloud-setup", "Inspect a linked Grafana Cloud stack and the provider resources it owns (tenant admin)")
      .positional("connection")
      .required();
  c.subcommand("cloud-discover", "Preview discovered endpoints with a management CAP JSON request (use - for stdin)")
      .positional("file")
      .required();
  args::Command& manage =
      c.subcommand("cloud-manage", "Check, renew or disconnect the connection's management credential");
  manage.positional("connection").required();
  manage.positional("action").required().values(kCloudActions);
  args::Command& export_ = c.subcommand(
      "cloud-export", "Draft the next step of sending a Layer's data to the stack: its writer Secret, then its Route");
  export_.positional("connection").required();
  export_.positional("layer_path").required();
  export_.positional("signal").required().values(kSignals);
  export_.option("change_set").help("Add to this draft change set instead of a new one");
  // Each repeatable option keeps a plural id for from_matches but a singular flag, so each value
  // is given with its own --measurement, --input or --label.
  export_.option("measurements").long_name("measurement").repeatable().help(
      "Telegraf: export only this measurement (repeatable)");
  export_.option("inputs").long_name("input").repeatable().help(
      "Vector: a component output the sink reads (repeatable)");
  export_.option("labels").long_name("label").repeatable().help(
      "Vector logs: a static stream label KEY=VALUE (repeatable)");
  // min_assurance defaults to low, so from_matches can read it as required even when the flag is
  // absent.
  export_.option("min_assurance").values(kAssurances).default_value("low");
  return c;
}

Result<ConnectionCmd> ConnectionCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  const std::string& name = sub->name;
  // Reads a required string argument by id; TRY turns a missing one into the command's error.
  auto text = [&](std::string_view id) { return s.required<std::string>(id); };
  if (name == "list") return ConnectionCmd{List{}};
  if (name == "show") return ConnectionCmd{Show{TRY(text("connection"))}};
  // create and update read their file as a filesystem path; cloud-discover reads it as text so
  // that "-" can mean stdin.
  if (name == "create") return ConnectionCmd{Create{TRY(s.required<std::filesystem::path>("file"))}};
  if (name == "update")
    return ConnectionCmd{Update{TRY(text("connection")), TRY(s.required<std::filesystem::path>("file"))}};
  if (name == "delete") return ConnectionCmd{Delete{TRY(text("connection"))}};
  if (name == "runs") return ConnectionCmd{Runs{TRY(text("connection"))}};
  if (name == "run") return ConnectionCmd{Run{TRY(text("connection"))}};
  if (name == "apply") return ConnectionCmd{Apply{TRY(text("connection")), TRY(text("run"))}};
  if (name == "discard") return ConnectionCmd{Discard{TRY(text("connection")), TRY(text("run"))}};
  if (name == "cloud-setup") return ConnectionCmd{CloudSetup{TRY(text("connection"))}};
  if (name == "cloud-discover") return ConnectionCmd{CloudDiscover{TRY(text("file"))}};
  if (name == "cloud-manage") return ConnectionCmd{CloudManage{TRY(text("connection")), TRY(text("action"))}};
  if (name == "cloud-export") {
    CloudExport a;
    a.connection = TRY(text("connection"));
    a.layer_path = TRY(text("layer_path"));
    a.signal = TRY(text("signal"));
    // change_set stays nullopt when the option is absent, and the lists are then empty.
    a.change_set = s.optional<std::string>("change_set");
    a.measurements = s.list<std::string>("measurements");
    a.inputs = s.list<std::string>("inputs");
    a.labels = s.list<std::string>("labels");
    a.min_assurance = TRY(text("min_assurance"));
    return ConnectionCmd{std::move(a)};
  }
  // A name that define declared but no case above handles ends here as an invalid-subcommand
  // error.
  return args::invalid_subcommand_error(name);
}

// ---- Requests

Result<std::string> connection_path(std::string_view connection) {
  // path_segment_arg makes the name one path segment or rejects it, with CONNECTION as its label
  // in errors.
  return "/api/v1/connections/" + TRY(path_segment_arg("CONNECTION", connection));
}

Result<std::map<std::string, std::string>> export_labels(std::span<const std::string> labels) {
  std::map<std::string, std::string> out;
  for (const std::string& label : labels) {
    // Only the first = splits, so "a=b=c" gives key a and value b=c; a later label with the same
    // key replaces an earlier one.
    size_t eq = label.find('=');
    if (eq == std::string::npos) return usage_error(fmt::format("--label {}: expected KEY=VALUE", label));
    out.insert_or_assign(label.substr(0, eq), label.substr(eq + 1));
  }
  return out;
}

// ---- Output

AnswerTable connections_table() {
  // The callback adds last and held to each item before the columns are read: last is the last
  // run's state, and held tells whether a held run exists.
  return items_table(kListColumns, [](Json& item) {
    item["last"] = member(member(item, "last_run"), "state");
    item["held"] = member(item, "held_run").is_object();
  });
}

std::string connection_detail_text(const Json& connection) {
  std::string text = format_fields({
      {"connection", cell_text(connection, "name")},
      {"kind", cell_text(connection, "kind")},
      {"config", json::dump(member(connection, "config"))},
      {"credential", is_true(connection, "credential_set") ? "set" : "\u2013"},
      {"label keys", cell_text(connection, "label_keys")},
      {"limits", json::dump(member(connection, "limits"))},
      {"enabled", cell_text(connection, "enabled")},
  });
  const Json& held = member(connection, "held_run");
  if (held.is_object()) text += "\nheld run:\n" + print_connection_run(held);
  // A last run that is also the held one is shown once, as the held run.
  const Json& last = member(connection, "last_run");
  // When there is no held run its id reads as null, so a last run with an id is shown.
  if (last.is_object() && member(last, "id") != member(held, "id")) text += "\nlast run:\n" + print_connection_run(last);
  return text;
}

AnswerTable connection_runs_table() {
  return items_table(kRunColumns, [](Json& item) {
    // Run counts sit inside each run's effect; they are lifted to top-level members for the AGENTS
    // and HOSTS columns.
    item["agents"] = member(member(item, "effect"), "agents_changed");
    item["hosts"] = member(member(item, "effect"), "hosts_changed");
  });
}

// ---- Handler

HandlerOutcome run_connection_command(CommandContext& ctx, const ConnectionCmd& cmd) {
  // Overload resolution on the alternative's type picks the run_one to call.
  return std::visit([&](const auto& args) { return run_one(ctx, args); }, cmd.command);
}

const cli::TopCommand& connection_command() {
  // Built once on the first call and returned by reference, so every caller shares one row.
  static const cli::TopCommand row{
      .name = "connection",
      .help = "Connections to outside systems that write labels",
      .kind = cli::TopCommand::Kind::Group,
      .define = &ConnectionCmd::define,
      .from_matches = &cli::any_from_matches<ConnectionCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The any is expected to hold a ConnectionCmd; any_cast to a reference of another type
        // throws std::bad_any_cast.
        return run_connection_command(ctx, std::any_cast<const ConnectionCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
