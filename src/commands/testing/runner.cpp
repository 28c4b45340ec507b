/*
 * Implements the `runner` command group: it defines four subcommands, turns parsed matches into
 * one alternative of RunnerCmd, and dispatches that alternative to its handler. Show, drain and
 * resume first turn the host name into the runner record through resolve_runner. Drain and resume
 * then use the record's id as one path segment under /api/v1/agents. List pages over the agents
 * collection, filtered by the runner kind and an optional selector, and sorts its rows with the
 * order from the views file. Each handler returns 0 once its output is written; any failed step
 * returns its error through TRY.
 */
#include "commands/testing/runner.h"

#include <utility>

#include <fmt/format.h>

#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "commands/testing/runner_views.h"
#include "core/selector.h"
#include "http/api.h"
#include "http/wait.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// This agent kind marks an agent as a test runner. It is sent as the kind query of list and used
// to pick the host's agent when resolving a host.
constexpr std::string_view kRunnerKind = "quillmesh-agent";

// The runner's id as one path segment. A record without one is an error:
// the empty id would send the request to the collection instead.
Result<std::string> runner_id_segment(const Json& record, const std::string& host) {
  return server_id_segment(record, fmt::format("the {} agent of host {}", kRunnerKind, host));
}

HandlerOutcome run_list(CommandContext& ctx, const RunnerCmd::List& args) {
  // The selector is only checked: the server gets it as typed.
  if (args.selector) TRY(cli::parse_selector_arg(*args.selector));
  // A group key that fails check_label_key is a usage error raised before any request is sent, and
  // a malformed selector fails at the TRY above with its parse error.
  if (args.group && !check_label_key(*args.group).ok())
    return usage_error(fmt::format("--group {}: not a label key", *args.group));
  // Page by page, the sorted rows waiting on disk: a tenant's runners can
  // be many, and each row would take several times its item.
  TRY(print_paged_list(
      ctx, with_query_string("/api/v1/agents", {{"kind", std::string(kRunnerKind)}, {"selector", args.selector}}),
      runner_table_headers(args.group), [&](const Json& item) { return runner_row(item, args.group).cells; }, {},
      runner_row_order(args.group.has_value())));
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const RunnerCmd::Show& args) {
  // The view shows what the record lacks as "-" or "never seen".
  Json record = TRY(resolve_runner(ctx, args.host, Expect::Document));
  TRY(print_reply(ctx, record, print_runner_detail));
  return 0;
}

// In JSON mode the reply is printed unchanged. In text mode a "draining" state reports how many
// cases or sessions are still held, with a missing holds value, or one that int64_member cannot
// read, shown as 0. Any other state reads as drained.
Status print_drain_result(CommandContext& ctx, const Json& reply, const std::string& host) {
  if (ctx.json) return print_json_pretty(ctx, reply);
  if (member(reply, "state") == "draining")
    return write_stdout_line(ctx, fmt::format("draining runner {}: it takes nothing new and still holds {} case(s) or session(s)",
                                              host, int64_member(reply, "holds").value_or(0)));
  return write_stdout_line(ctx, fmt::format("drained runner {}: it takes nothing new", host));
}

HandlerOutcome run_drain(CommandContext& ctx, const RunnerCmd::Drain& args) {
  // Expect::Object is required here because the id is read from this record and sent on in the URL
  // below.
  Json record = TRY(resolve_runner(ctx, args.host, Expect::Object));
  std::string id = TRY(runner_id_segment(record, args.host));
  // The key goes out even without a reason, as null.
  Json body = {{"reason", optional_json(args.reason)}};
  // The POST targets the drain sub-resource of that id, and the state in the reply decides which
  // sentence print_drain_result writes.
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/agents/" + id + "/drain", body, Expect::Document));
  TRY(print_drain_result(ctx, reply, args.host));
  return 0;
}

HandlerOutcome run_resume(CommandContext& ctx, const RunnerCmd::Resume& args) {
  Json record = TRY(resolve_runner(ctx, args.host, Expect::Object));
  std::string id = TRY(runner_id_segment(record, args.host));
  // Resume deletes the same drain sub-resource and accepts a reply of any shape. The message
  // printed afterwards is therefore built locally rather than read from the reply.
  TRY(api_delete(*ctx.api, "/api/v1/agents/" + id + "/drain", Expect::Any));
  std::string message = fmt::format("resumed runner {}", args.host);
  TRY(print_outcome(ctx, Json{{"message", message}, {"ok", true}}, message));
  return 0;
}

}  // namespace

// Show, drain and resume each require the host positional. from_matches reads the options back
// under these same names ("selector", "group", "reason", "host"), so renaming one here means
// renaming it there too.
args::Command& RunnerCmd::define(args::Command& c) {
  args::Command& list =
      c.subcommand("list", "Quillmesh Agent instances with their engines, load, desktop, trust and drain");
  list.option("selector").help("Label selector, short form");
  list.option("group").value_name("KEY").help(
      "Group by this label key (a pool): a first column with its value, sorted by it");
  c.subcommand("show", "One runner: its engines, slots, desktop, trust and drain").positional("host").required();
  args::Command& drain = c.subcommand(
      "drain", "Take no new suite cases, exploration sessions or trial runs; what it holds finishes, monitors go on");
  drain.positional("host").required();
  drain.option("reason").help("Shown on the runner and in the wait reason of the cases that wait for it");
  c.subcommand("resume", "Take suite cases, sessions and trial runs again").positional("host").required();
  return c;
}

// Maps the matched subcommand name to the matching alternative of the variant. Options that are
// absent stay nullopt, and a name not handled here becomes the invalid-subcommand error.
Result<RunnerCmd> RunnerCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list")
    return RunnerCmd{List{s.optional<std::string>("selector"), s.optional<std::string>("group")}};
  if (sub->name == "show") return RunnerCmd{Show{TRY(s.required<std::string>("host"))}};
  if (sub->name == "drain")
    return RunnerCmd{Drain{TRY(s.required<std::string>("host")), s.optional<std::string>("reason")}};
  if (sub->name == "resume") return RunnerCmd{Resume{TRY(s.required<std::string>("host"))}};
  return args::invalid_subcommand_error(sub->name);
}

// The lookup takes two steps. First resolve_host_agent finds the host's agent of the runner kind
// through a wait context. Then the full record is fetched by that agent's id, in the shape the
// caller expects. An agent without an id fails before the second request.
Result<Json> resolve_runner(CommandContext& ctx, const std::string& host, Expect expect) {
  WaitContext wait = wait_context(ctx);
  Json agent = TRY(resolve_host_agent(wait, host, std::string(kRunnerKind)));
  std::string id = TRY(runner_id_segment(agent, host));
  return api_get_json(*ctx.api, "/api/v1/agents/" + id, expect);
}

// List, Show and Drain are tried in turn, and anything left over is taken as Resume. A new
// alternative therefore needs its own branch here, or std::get throws bad_variant_access.
HandlerOutcome run_runner_command(CommandContext& ctx, const RunnerCmd& cmd) {
  if (const auto* list = std::get_if<RunnerCmd::List>(&cmd.command)) return run_list(ctx, *list);
  if (const auto* show = std::get_if<RunnerCmd::Show>(&cmd.command)) return run_show(ctx, *show);
  if (const auto* drain = std::get_if<RunnerCmd::Drain>(&cmd.command)) return run_drain(ctx, *drain);
  return run_resume(ctx, std::get<RunnerCmd::Resume>(cmd.command));
}

// The command is built once as a function-local static. Its run casts the std::any back to
// RunnerCmd, which matches what any_from_matches<RunnerCmd> stores.
const cli::TopCommand& runner_command() {
  static const cli::TopCommand row{
      .name = "runner",
      .help = "Test runners: their engines, load, desktop, trust and drain",
      .kind = cli::TopCommand::Kind::Group,
      .define = &RunnerCmd::define,
      .from_matches = &cli::any_from_matches<RunnerCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_runner_command(ctx, std::any_cast<const RunnerCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
