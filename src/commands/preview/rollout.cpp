/*
 * Implements the rollout command group and the releases command. define builds the subcommand
 * grammar, from_matches turns the parsed matches into one alternative of the RolloutCmd variant,
 * and run_rollout_command sends that alternative to a handler. Each handler calls an
 * /api/v1/rollouts endpoint and prints the reply through the view functions. The six steering
 * actions share one handler, which finds its path word from the variant index, so kActions must
 * follow the variant's order. The views read the server's JSON member by member and print a
 * placeholder for any member that is missing or of another type.
 */
#include "commands/preview/rollout.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "commands/workcopy/changeset_views.h"
#include "http/api.h"
#include "workcopy/revisions.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// The path word of each action, in the order of the variant from Pause on.
constexpr std::array<std::string_view, 6> kActions = {"pause",   "resume",  "advance",
                                                      "abort",   "approve", "start-stage"};
// Index of Pause in RolloutCmd::command (List 0, Show 1, Start 2); subtracting it from a variant
// index maps Pause to "pause" and StartStage (index 8) to "start-stage".
constexpr size_t kFirstAction = 3;

// Help texts parallel to kActions: RolloutCmd::define pairs entry i of each table when it defines
// the action subcommands.
constexpr std::array<std::string_view, 6> kActionHelp = {
    "Pause a rollout",
    "Resume a paused or halted rollout",
    "Advance to the next stage",
    "Abort a rollout",
    "Approve the next stage of a rollout whose policy asks for an approval",
    "Start the next stage now, outside its windows (--reason required)",
};

// Headers for the six cells rollout_row builds, in the same order.
const std::vector<std::string> kRolloutHeaders = {"ROLLOUT",   "AGENT KIND", "STATE",
                                                  "REVISIONS", "STAGE",      "CREATED"};
// Headers for the six cells rollout_stage_row builds, in the same order.
const std::vector<std::string> kStageHeaders = {"#",       "STAGE", "STATE",
                                                "APPLIED", "BAKE",  "GUARDRAILS"};

// Header and reply member of each column of the releases table, read from each entry of the
// reply's items.
constexpr Column kReleaseColumns[] = {
    {"AGENT KIND", "agent_kind"},
    {"REVISION", "revision"},
    {"ROLLOUT", "rollout_id"},
    {"SET", "set_at"},
};

// Numbers and revisions as the server wrote them: "null" when missing.
std::string revisions_text(const Json& rollout) {
  // Example: from_revision 40 and no to_revision give "r40 → rnull".
  return fmt::format("r{} \u2192 r{}", member_json_text(rollout, "from_revision"),
                     member_json_text(rollout, "to_revision"));
}

// The stage `current_stage` points at, when it points at one.
const Json* current_stage(const Json& rollout) {
  std::optional<int64_t> index = int64_member(rollout, "current_stage");
  const Json& stages = member(rollout, "stages");
  // Every index that names no element gives nullptr: missing, negative, past the end, or stages
  // not an array. Example: current_stage 2 with two stages shows no stage.
  if (!index || *index < 0 || !stages.is_array() || static_cast<uint64_t>(*index) >= stages.size())
    return nullptr;
  return &stages[static_cast<size_t>(*index)];
}

// Missing or non-integer counts read as 0, so a stage with neither count shows "0/0"; negative
// integers pass through unchanged.
int64_t count_of(const Json& object, std::string_view key) {
  return int64_member(object, key).value_or(0);
}

// Hands the reply to print_reply with the detail view as its text form; show and wait both print
// through here.
Status print_rollout(CommandContext& ctx, const Json& rollout) {
  return print_reply(ctx, rollout, print_rollout_detail);
}

HandlerOutcome run_list(CommandContext& ctx, const RolloutCmd::List& args) {
  // --state becomes the state query parameter, and print_paged_list prints the rows with
  // rollout_row.
  TRY(print_paged_list(ctx, with_query_string("/api/v1/rollouts", {{"state", args.state}}),
                       kRolloutHeaders, rollout_row));
  return 0;
}

HandlerOutcome run_show(CommandContext& ctx, const RolloutCmd::Show& args) {
  // rollout_path checks the RO argument before any request is sent.
  Json rollout = TRY(api_get_json(*ctx.api, TRY(rollout_path(args.ro)), Expect::Document));
  TRY(print_rollout(ctx, rollout));
  return 0;
}

HandlerOutcome run_start(CommandContext& ctx, const RolloutCmd::Start& args) {
  // latest_revision is fetched only when --to is absent, one extra request; an explicit --to, even
  // negative, is sent as given.
  const int64_t to = args.to ? *args.to : TRY(latest_revision(*ctx.api));
  Json body = {{"agent_kind", agent_kind_display(args.kind)},
               {"to_revision", to},
               {"policy", optional_json(args.policy)}};
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/rollouts", body, Expect::Document));
  // Plain-text confirmation, e.g. "started RO-12 (vector) r40 → r42".
  TRY(print_reply(ctx, reply, [](const Json& r) {
    return fmt::format("started RO-{} ({}) {}\n", member_json_text(r, "number"),
                       cell_text(r, "agent_kind"), revisions_text(r));
  }));
  return 0;
}

HandlerOutcome run_action(CommandContext& ctx, std::string_view action, const RolloutAct& act) {
  // Appends the path word to the rollout path, e.g. RO "12" with pause gives
  // "/api/v1/rollouts/12/pause".
  const std::string path = fmt::format("{}/{}", TRY(rollout_path(act.ro)), action);
  // All six actions send the same body, holding only the optional reason.
  Json body = {{"reason", optional_json(act.reason)}};
  Json reply = TRY(api_post_json(*ctx.api, path, body, Expect::Document));
  TRY(print_reply(ctx, reply, [](const Json& r) {
    return fmt::format("RO-{}: {}\n", member_json_text(r, "number"), cell_text(r, "state"));
  }));
  return 0;
}

// Polls until the rollout ends, with no limit of its own: the server owns
// the rollout's pace, and the user stops the wait by ending the process.
HandlerOutcome run_wait(CommandContext& ctx, const RolloutCmd::Wait& args) {
  const std::string path = TRY(rollout_path(args.ro));
  std::string last_line;
  PollPacer pacer(*ctx.api);
  while (true) {
    pacer.sent();
    Json rollout = TRY(api_get_json(*ctx.api, path, Expect::Object));
    std::string line = rollout_progress_line(rollout);
    // Only a changed line is written, so a rollout sitting in one state prints once.
    bool progressed = line != last_line;
    if (progressed) {
      // One line, whatever the server's names hold.
      write_stderr_one_line(ctx, line);
      last_line = std::move(line);
    }
    const Json& state = member(rollout, "state");
    // States are compared case-sensitively with JSON strings, so "Completed" or a missing state
    // keeps the loop polling.
    if (state == "completed" || state == "halted" || state == "aborted") {
      TRY(print_rollout(ctx, rollout));
      // Exit 3 marks halted or aborted; a failed request or print leaves the loop as an error
      // through TRY instead.
      return state == "completed" ? 0 : 3;
    }
    // A reply with a changed line is followed by one poll interval, an unchanged one by a longer
    // pause; with a 5 ms interval the test records 5 and 1000.
    pacer.pause(progressed, ctx.poll_interval);
  }
}

// Each action takes a required RO positional and an optional --reason.
args::Command& define_act(args::Command& c, std::string_view name, std::string_view help) {
  args::Command& act = c.subcommand(std::string(name), std::string(help));
  act.positional("ro").value_name("RO").required();
  act.option("reason").value_name("REASON");
  return act;
}

// Fills the RolloutAct fields of Act; building RolloutCmd from an Act value selects the variant
// alternative of exactly that type.
template <class Act>
Result<RolloutCmd> act_from(const args::Matches& s) {
  Act act;
  act.ro = TRY(s.required<std::string>("ro"));
  act.reason = s.optional<std::string>("reason");
  return RolloutCmd{std::move(act)};
}

}  // namespace

// ---- Arguments

args::Command& RolloutCmd::define(args::Command& c) {
  c.subcommand("list", "Rollouts").option("state").value_name("STATE");
  c.subcommand("show", "Stages with agents and guardrail values")
      .positional("ro")
      .value_name("RO")
      .required();
  args::Command& start = c.subcommand("start", "Start a rollout (default: to the latest revision)");
  start.positional("kind").value_name("KIND").values(cli::kAgentKindNames).required();
  start.option("to").value_name("TO").integer<int64_t>().allow_negative_numbers();
  start.option("policy").value_name("POLICY");
  // Defines the six action subcommands from the two parallel tables.
  for (size_t i = 0; i < kActions.size(); ++i) define_act(c, kActions[i], kActionHelp[i]);
  c.subcommand("wait", "Wait until the rollout completes (exit 0), halts or is aborted (exit 3)")
      .positional("ro")
      .value_name("RO")
      .required();
  return c;
}

Result<RolloutCmd> RolloutCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  const std::string& name = sub->name;
  // Each branch matches a subcommand defined in define; a name with no branch gives
  // invalid_subcommand_error.
  if (name == "list") return RolloutCmd{List{s.optional<std::string>("state")}};
  if (name == "show") return RolloutCmd{Show{TRY(s.required<std::string>("ro"))}};
  if (name == "start")
    return RolloutCmd{Start{TRY(s.required<AgentKind>("kind")), s.optional<int64_t>("to"),
                            s.optional<std::string>("policy")}};
  if (name == "pause") return act_from<Pause>(s);
  if (name == "resume") return act_from<Resume>(s);
  if (name == "advance") return act_from<Advance>(s);
  if (name == "abort") return act_from<Abort>(s);
  if (name == "approve") return act_from<Approve>(s);
  if (name == "start-stage") return act_from<StartStage>(s);
  if (name == "wait") return RolloutCmd{Wait{TRY(s.required<std::string>("ro"))}};
  return args::invalid_subcommand_error(name);
}

Result<std::string> rollout_path(std::string_view ro) {
  // path_segment_arg checks RO as one path segment and labels any error with "RO".
  return "/api/v1/rollouts/" + TRY(path_segment_arg("RO", ro));
}

// ---- Views

TableRow rollout_row(const Json& rollout) {
  const Json* stage = current_stage(rollout);
  return {"RO-" + member_json_text(rollout, "number"),
          cell_text(rollout, "agent_kind"),
          cell_text(rollout, "state"),
          revisions_text(rollout),
          stage ? cell_text(*stage, "name") : "-",
          time_cell_text(rollout, "created_at")};
}

std::string slo_row(const Json& guardrail) {
  const Json& name = member(guardrail, "name");
  const Json& value = member(guardrail, "value");
  const Json& ok = member(guardrail, "ok");
  // Example: name "a", value 0.013, threshold 0.05, ok true gives "a 0.01/0.05 ok". A non-string
  // name gives an empty name, a non-number value "-", and a non-boolean ok "?".
  return fmt::format("{} {}/{} {}", name.is_string() ? name.get<std::string>() : "",
                     value.is_number() ? fmt::format("{:.2f}", value.get<double>()) : "-",
                     value_to_cell(member(guardrail, "threshold")),
                     !ok.is_boolean() ? "?" : ok.get<bool>() ? "ok" : "BREACHED");
}

TableRow rollout_stage_row(const Json& stage) {
  std::vector<std::string> guardrails;
  if (const Json& list = member(stage, "guardrails"); list.is_array())
    for (const Json& guardrail : list) guardrails.push_back(slo_row(guardrail));
  // Guardrails are joined with "; " and read "-" when missing or empty; APPLIED is applied/total
  // through count_of.
  return {value_to_cell(member(stage, "idx")),
          cell_text(stage, "name"),
          cell_text(stage, "state"),
          fmt::format("{}/{}", count_of(stage, "agents_applied"), count_of(stage, "agents_total")),
          cell_text(stage, "bake_time"),
          guardrails.empty() ? "-" : fmt::format("{}", fmt::join(guardrails, "; "))};
}

std::string print_rollout_detail(const Json& rollout) {
  std::string state = cell_text(rollout, "state");
  // Any string halt reason, even an empty one, follows the state, e.g. "halted: stage wave-1
  // breached a guardrail".
  if (const Json& reason = member(rollout, "halt_reason"); reason.is_string())
    state += ": " + reason.get<std::string>();
  // Each change set is dumped as JSON after "CS-", so 7 prints CS-7 and "a" prints CS-"a".
  std::vector<std::string> change_sets;
  if (const Json& list = member(rollout, "change_sets"); list.is_array())
    for (const Json& change_set : list) change_sets.push_back("CS-" + json::dump(change_set));

  std::string text = format_fields({
      {"rollout", fmt::format("RO-{} {}", member_json_text(rollout, "number"),
                              cell_text(rollout, "agent_kind"))},
      {"state", std::move(state)},
      {"revisions", revisions_text(rollout)},
      {"change sets", change_sets.empty() ? "-" : fmt::format("{}", fmt::join(change_sets, ", "))},
      {"policy", cell_text(rollout, "policy")},
      {"created", fmt::format("{} by {}", time_cell_text(rollout, "created_at"),
                              cell_text(rollout, "created_by"))},
  });
  std::vector<TableRow> stages;
  if (const Json& list = member(rollout, "stages"); list.is_array())
    for (const Json& stage : list) stages.push_back(rollout_stage_row(stage));
  // The stage table follows a blank line, and only when stages holds at least one entry.
  if (!stages.empty()) text += "\n" + render_table(kStageHeaders, stages);
  return text;
}

std::string rollout_progress_line(const Json& rollout) {
  const Json& state = member(rollout, "state");
  // A non-string state leaves an empty word after the number, e.g. "RO-12 ".
  const std::string head = fmt::format("RO-{} {}", member_json_text(rollout, "number"),
                                       state.is_string() ? state.get<std::string>() : "");
  const Json* stage = current_stage(rollout);
  if (!stage) return head;
  // Example: "RO-12 running: stage wave-1 running 3/10".
  return fmt::format("{}: stage {} {} {}/{}", head, cell_text(*stage, "name"),
                     cell_text(*stage, "state"), count_of(*stage, "agents_applied"),
                     count_of(*stage, "agents_total"));
}

AnswerTable releases_table() {
  return items_table(kReleaseColumns);
}

// ---- Handlers

HandlerOutcome run_rollout_command(CommandContext& ctx, const RolloutCmd& cmd) {
  return std::visit(
      [&](const auto& args) -> HandlerOutcome {
        using Args = std::decay_t<decltype(args)>;
        // The final branch covers the six RolloutAct alternatives; their index minus kFirstAction
        // picks the path word.
        if constexpr (std::is_same_v<Args, RolloutCmd::List>) return run_list(ctx, args);
        else if constexpr (std::is_same_v<Args, RolloutCmd::Show>) return run_show(ctx, args);
        else if constexpr (std::is_same_v<Args, RolloutCmd::Start>) return run_start(ctx, args);
        else if constexpr (std::is_same_v<Args, RolloutCmd::Wait>) return run_wait(ctx, args);
        else return run_action(ctx, kActions[cmd.command.index() - kFirstAction], args);
      },
      cmd.command);
}

HandlerOutcome list_releases(CommandContext& ctx) {
  TRY(print_fetched(ctx, "/api/v1/releases", releases_table()));
  return 0;
}

const cli::TopCommand& releases_command() {
  // Built once on first call and returned by reference.
  static const cli::TopCommand row{
      .name = "releases",
      .help = "The release pointer per agent kind",
      .kind = cli::TopCommand::Kind::Plain,
      .run = [](std::any&, CommandContext& ctx) { return list_releases(ctx); },
  };
  return row;
}

const cli::TopCommand& rollout_command() {
  static const cli::TopCommand row{
      .name = "rollout",
      .help = "Rollouts",
      .kind = cli::TopCommand::Kind::Group,
      .define = &RolloutCmd::define,
      .from_matches = &cli::any_from_matches<RolloutCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast to a reference throws std::bad_any_cast if value holds anything but a
        // RolloutCmd.
        return run_rollout_command(ctx, std::any_cast<const RolloutCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
