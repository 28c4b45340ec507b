/*
 * Handles the `monitor` command group with three subcommands: list, show and run. define declares
 * the subcommands, from_matches turns the parsed arguments into one variant of MonitorCmd, and
 * run_monitor_command sends it to its handler. The handlers build a request path under the
 * monitors API and print the reply through shared table and field helpers. Run posts to the
 * monitor's runs path and sets the exit code from monitor_runs_passed: 0 when every run passed, 3
 * otherwise.
 */
#include "commands/testing/monitor.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Columns of the list table, with one row per monitor and its counts of runners by result.
constexpr Column kListColumns[] = {
    {"NAME", "name"},
    {"TEST", "test"},
    {"ENV", "environment"},
    {"OWNER", "owner"},
    {"INTERVAL", "interval"},
    {"RUNNERS", "/runners/total"},
    {"PASSED", "/runners/passed"},
    {"FAILED", "/runners/failed"},
    {"ERROR", "/runners/error"},
    {"STALE", "/runners/stale"},
    {"LAST RUN", "last_run_at"},
};

constexpr Column kRunColumns[] = {
    {"RUNNER", "/runner/name"}, {"RESULT", "result"}, {"MS", "duration_ms"},
    {"RUN", "run_id"},          {"MESSAGE", "message"},
};

// Columns of the per-runner table that monitor_detail_text appends under the fields.
constexpr Column kRunnerStateColumns[] = {
    {"RUNNER", "host"},          {"RESULT", "result"},   {"STALE", "stale"},
    {"LAST RUN", "started_at"}, {"MESSAGE", "message"},
};

// The monitor's path; NAME as typed, in one segment.
Result<std::string> monitor_path(const std::string& name) {
  return "/api/v1/monitors/" + TRY(path_segment_arg("NAME", name));
}

HandlerOutcome run_list(CommandContext& ctx, const MonitorCmd::List& args) {
  // The status and test filters are added to the query string only as far as with_query_string
  // accepts them; print_paged_list fetches and prints the pages.
  TRY(print_paged_list(ctx, with_query_string("/api/v1/monitors", {{"status", args.status}, {"test", args.test}}),
                       kListColumns));
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const MonitorCmd::Show& args) {
  TRY(print_fetched(ctx, TRY(monitor_path(args.name)), monitor_detail_text));
  return 0;
}

HandlerOutcome run_run(CommandContext& ctx, const MonitorCmd::Run& args) {
  std::string path = TRY(monitor_path(args.name)) + "/runs";
  // Without --runner the body stays an empty object, which the option's help text describes as
  // running on all of the monitor's runners.
  Json body = Json::object();
  if (args.runner) body["runner"] = *args.runner;
  // Its runs give the exit code in either mode; an answer without an
  // `items` array shows no runs and did not pass.
  Json answer = TRY(api_post_json(*ctx.api, std::move(path), body, Expect::Document));
  TRY(print_reply(ctx, answer, items_table(kRunColumns)));
  return monitor_runs_passed(answer) ? 0 : 3;
}

}  // namespace

args::Command& MonitorCmd::define(args::Command& c) {
  args::Command& list = c.subcommand("list", "Monitors with runners and latest results");
  list.option("status");
  list.option("test").help("Monitors of this test");
  c.subcommand("show", "A monitor with its latest result per runner").positional("name").required();
  args::Command& run = c.subcommand("run", "Run a monitor now on its runners, or one");
  run.positional("name").required();
  run.option("runner").help("One runner: host name or agent id (default: all runners of the monitor)");
  return c;
}

Result<MonitorCmd> MonitorCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return MonitorCmd{List{s.optional<std::string>("status"), s.optional<std::string>("test")}};
  if (sub->name == "show") return MonitorCmd{Show{TRY(s.required<std::string>("name"))}};
  if (sub->name == "run")
    return MonitorCmd{Run{TRY(s.required<std::string>("name")), s.optional<std::string>("runner")}};
  // A subcommand name not matched above gives the parser's invalid-subcommand error.
  return args::invalid_subcommand_error(sub->name);
}

// Fields are printed in a fixed order, with last_run_at formatted as a time. The unplaced reason
// is added only when it is a string, and the runner table only when runner_states is a non-empty
// array.
std::string monitor_detail_text(const Json& monitor) {
  Fields fields;
  for (const char* key : {"name", "owner", "path", "test", "environment", "params", "interval", "timeout",
                          "selector", "runners"})
    fields.emplace_back(key, cell_text(monitor, key));
  fields.emplace_back("last run", time_cell_text(monitor, "last_run_at"));
  std::string text = format_fields(fields);
  if (const Json& reason = member(monitor, "unplaced_reason"); reason.is_string())
    text += fmt::format("unplaced: {}\n", reason.get_ref<const std::string&>());
  if (const Json& states = member(monitor, "runner_states"); states.is_array() && !states.empty())
    text += "\n" + table_from_items(states, kRunnerStateColumns);
  return text;
}

// An items array that is present but empty counts as passed, because no item fails the check; a
// missing or non-array items member counts as failed.
bool monitor_runs_passed(const Json& answer) {
  const Json& items = member(answer, "items");
  if (!items.is_array()) return false;
  for (const Json& item : items)
    if (member(item, "result") != "passed") return false;
  return true;
}

HandlerOutcome run_monitor_command(CommandContext& ctx, const MonitorCmd& cmd) {
  if (const auto* list = std::get_if<MonitorCmd::List>(&cmd.command)) return run_list(ctx, *list);
  if (const auto* show = std::get_if<MonitorCmd::Show>(&cmd.command)) return run_show(ctx, *show);
  // Any command that is neither List nor Show is taken to be Run; std::get throws if the variant
  // holds something else.
  return run_run(ctx, std::get<MonitorCmd::Run>(cmd.command));
}

const cli::TopCommand& monitor_command() {
  // The row is built once, on the first call; run casts the std::any back to MonitorCmd, and
  // std::any_cast throws if it holds another type.
  static const cli::TopCommand row{
      .name = "monitor",
      .help = "Monitors: the tests runners run on an interval",
      .kind = cli::TopCommand::Kind::Group,
      .define = &MonitorCmd::define,
      .from_matches = &cli::any_from_matches<MonitorCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_monitor_command(ctx, std::any_cast<const MonitorCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
