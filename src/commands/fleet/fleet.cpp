/*
 * Defines the `agents` and `placements` commands. Options are declared on an args::Command, read
 * back into AgentFilter, AgentsCmd and AgentsArgs, turned into API request paths, and the JSON
 * replies are rendered as table rows or AnswerTables. At run time, the run lambda of
 * agents_command hands the parsed value to run_agents_command. That function dispatches to the
 * listing, summary or pipelines handler, and each handler validates the selector before it
 * requests and prints anything. The path builders, agent_row and the table builders keep no state,
 * and each static command row is built once, on first call.
 */
#include "commands/fleet/fleet.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/case.h"
#include "cli/arg_parsers.h"
#include "http/api.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Only checked: the server gets the selector as typed, so that what it
// reports back matches what the user wrote.
Status check_selector(const std::optional<std::string>& text) {
  // A missing selector passes; a present one must parse, and the parsed form is dropped.
  if (text) TRY(cli::parse_selector_arg(*text));
  return {};
}

// Turns a number into query text so that numeric fields go to with_query_string as optionals, like
// the text fields: 60 becomes "60", and an absent number stays absent.
std::optional<std::string> decimal(std::optional<int64_t> n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

// Reads agent[key].revision as a signed 64-bit integer. {"desired":{"revision":12}} gives "r12". A
// missing object, the string "12", the float 12.0 or a value above INT64_MAX all give "-".
std::string revision_cell(const Json& agent, std::string_view key) {
  std::optional<int64_t> revision = int64_member(member(agent, key), "revision");
  return revision ? fmt::format("r{}", *revision) : "-";
}

// Joins with a bare comma and no space: {"health","sync"} gives "health,sync", which the query
// string then encodes as health%2Csync.
template <class Texts>
std::string join(const Texts& texts) {
  return fmt::format("{}", fmt::join(texts, ","));
}

// Values accepted by pipelines --measure; matching keeps case, so "Errors" is refused.
constexpr std::string_view kMeasures[] = {"received",      "sent",         "discarded",  "errors",
                                          "buffer_events", "buffer_bytes", "utilization"};
// The kinds accepted by pipelines --kind, a narrower set than the agent kinds, so alloy is refused
// here.
constexpr std::string_view kPipelineKinds[] = {"vector", "telegraf", "logstash"};

// The header order must match the order of the cells agent_row returns.
const std::vector<std::string> kAgentHeaders = {"HOST",   "KIND",    "VERSION", "HEALTH",
                                                "SYNC",   "DESIRED", "APPLIED", "FLAGS"};

// The first three columns read through each item's nested agent object, so an item without "agent"
// shows "-" in HOST, KIND and HEALTH.
constexpr Column kPipelineColumns[] = {
    {"HOST", "/agent/host_name"}, {"KIND", "/agent/kind"}, {"HEALTH", "/agent/health"},
    {"VALUE", "value"},           {"COMPONENT", "component_id"},
};

// The table's columns come from the same --by list that went into the request, so they follow the
// groups that were asked for.
Status print_agents_summary(CommandContext& ctx, const Json& reply, const std::vector<std::string>& by) {
  return print_reply(ctx, reply, agents_summary_table(by));
}

Status print_agent_pipelines(CommandContext& ctx, const Json& reply) {
  return print_reply(ctx, reply, agent_pipelines_table());
}

// print_paged_list fetches any further pages itself; per the handler test, an error on a later
// page leaves standard output empty.
HandlerOutcome run_agents_list(CommandContext& ctx, const AgentFilter& filter,
                               const std::optional<std::string>& sort) {
  TRY(check_selector(filter.selector));
  TRY(print_paged_list(ctx, agents_list_path(filter, sort), kAgentHeaders, agent_row));
  return 0;
}

// args.by goes into the path as group_by and into the table as the key of each column.
HandlerOutcome run_agents_summary(CommandContext& ctx, const AgentsCmd::Summary& args) {
  TRY(check_selector(args.selector));
  Json reply = TRY(api_get_json(*ctx.api, agents_summary_path(args), Expect::Document));
  TRY(print_agents_summary(ctx, reply, args.by));
  return 0;
}

HandlerOutcome run_agent_pipelines(CommandContext& ctx, const AgentsCmd::Pipelines& args) {
  TRY(check_selector(args.selector));
  Json reply = TRY(api_get_json(*ctx.api, agents_pipelines_path(args), Expect::Document));
  TRY(print_agent_pipelines(ctx, reply));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& AgentFilter::define(args::Command& c) {
  // Free text: selector is only syntax-checked by the handler, and health, sync, sync_reason and
  // version go to the server as typed.
  c.option("selector");
  // Repeatable and split on commas. Names must match cli::kAgentKindNames exactly, so "Vector" is
  // refused, and so is the empty piece left by "vector,".
  c.option("kind")
      .values(cli::kAgentKindNames)
      .repeatable()
      .delimiter(',')
      .help("One or more kinds, comma-separated (as --health, --sync and --version)");
  // Not repeatable: a second --health is refused, unlike --kind.
  c.option("health");
  c.option("sync");
  c.option("sync_reason")
      .help("Reasons of out_of_sync (reload_failed, watcher_stalled, ambiguous_address, "
            "restart_required, upgrade_failed)");
  c.option("version");
  return c;
}

// Raises no error of its own, since the parser has already checked the values. kind keeps order
// and repeats: --kind alloy,vector --kind alloy gives [alloy, vector, alloy].
Result<AgentFilter> AgentFilter::from_matches(const args::Matches& m) {
  AgentFilter f;
  f.selector = m.optional<std::string>("selector");
  f.kind = m.list<AgentKind>("kind");
  f.health = m.optional<std::string>("health");
  f.sync = m.optional<std::string>("sync");
  f.sync_reason = m.optional<std::string>("sync_reason");
  f.version = m.optional<std::string>("version");
  return f;
}

// The summary --kind takes a single value, unlike the repeatable --kind of the listing. The
// pipelines bounds are inclusive: --minutes takes 5 through 1440 and --limit takes 1 through 100,
// as the refusals of 4, 1441, 0 and 101 show.
args::Command& AgentsCmd::define(args::Command& c) {
  args::Command& summary =
      c.subcommand("summary", "Counts grouped by health, sync, version, revisions or label keys");
  // Repeats and commas merge, so --by health,sync --by version sends group_by=health,sync,version.
  summary.option("by").required().repeatable().delimiter(',');
  summary.option("selector");
  summary.option("kind").values(cli::kAgentKindNames);

  args::Command& pipelines = c.subcommand(
      "pipelines", "Vector, Telegraf and Logstash agents ranked by a component measure over a window");
  pipelines.option("measure").values(kMeasures).default_value("errors");
  // Defaults are given as text and go through the same integer rule, so a bare `pipelines` sends
  // minutes=60 and limit=20.
  pipelines.option("minutes").integer<uint32_t>(5, 1440).default_value("60");
  pipelines.option("kind").values(kPipelineKinds);
  pipelines.option("selector");
  pipelines.option("limit").integer<uint32_t>(1, 100).default_value("20");
  return c;
}

// Only meaningful when `agents` matched a subcommand. The subcommand's name picks which variant
// alternative is filled, and any other name is an error.
Result<AgentsCmd> AgentsCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "summary") {
    Summary a;
    a.by = s.list<std::string>("by");
    // A guard beside required(): a Summary from here never holds an empty by, which the header's
    // at-least-one rule needs.
    if (a.by.empty()) return args::missing_argument_error("by");
    a.selector = s.optional<std::string>("selector");
    a.kind = s.optional<AgentKind>("kind");
    return AgentsCmd{std::move(a)};
  }
  if (sub->name == "pipelines") {
    Pipelines a;
    // measure, minutes and limit all have defaults, so these required reads succeed whenever the
    // parse did.
    a.measure = TRY(s.required<std::string>("measure"));
    a.minutes = TRY(s.required<uint32_t>("minutes"));
    a.kind = s.optional<std::string>("kind");
    a.selector = s.optional<std::string>("selector");
    a.limit = TRY(s.required<uint32_t>("limit"));
    return AgentsCmd{std::move(a)};
  }
  return args::invalid_subcommand_error(sub->name);
}

// The filter options sit on `agents` itself, beside the subcommands, so a single Command carries
// both.
args::Command& AgentsArgs::define(args::Command& c) {
  AgentFilter::define(c);
  c.option("sort")
      .allow_hyphen_values()
      .help("Order: external_id, host_name, kind, health, sync, version, applied_revision or "
            "last_seen_at; a leading '-' descends");
  // The filter and the order belong to the listing alone.
  c.args_conflicts_with_subcommands();
  return AgentsCmd::define(c);
}

// Filter and sort are read even when a subcommand is present; the conflict rule above means none
// of them were given in that case.
Result<AgentsArgs> AgentsArgs::from_matches(const args::Matches& m) {
  AgentsArgs a;
  a.filter = TRY(AgentFilter::from_matches(m));
  a.sort = m.optional<std::string>("sort");
  if (m.subcommand()) a.command = TRY(AgentsCmd::from_matches(m));
  return a;
}

// ---- Requests

std::string agents_list_path(const AgentFilter& filter, const std::optional<std::string>& sort) {
  // Kinds go out by display name, comma-joined in the order given: [vector, logstash] becomes
  // kind=vector%2Clogstash. An empty list leaves kind absent.
  std::optional<std::string> kind;
  if (!filter.kind.empty()) {
    std::vector<std::string_view> names;
    for (AgentKind k : filter.kind) names.push_back(agent_kind_display(k));
    kind = join(names);
  }
  // Pairs go out in this fixed order whatever the order on the command line, so --sort given first
  // still ends the query.
  return with_query_string("/api/v1/agents", {{"selector", filter.selector},
                                              {"kind", kind},
                                              {"health", filter.health},
                                              {"sync", filter.sync},
                                              {"sync_reason", filter.sync_reason},
                                              {"version", filter.version},
                                              {"sort", sort}});
}

std::string agents_summary_path(const AgentsCmd::Summary& args) {
  std::optional<std::string> kind;
  // The single kind is sent by display name, for example kind=elastic-agent.
  if (args.kind) kind = std::string(agent_kind_display(*args.kind));
  return with_query_string("/api/v1/agents/summary",
                           {{"group_by", join(args.by)}, {"selector", args.selector}, {"kind", kind}});
}

std::string agents_pipelines_path(const AgentsCmd::Pipelines& args) {
  // minutes and limit always appear because they always hold values; a bare `pipelines` gives
  // measure=errors&minutes=60&limit=20.
  return with_query_string("/api/v1/agents/pipelines", {{"measure", args.measure},
                                                        {"minutes", decimal(args.minutes)},
                                                        {"kind", args.kind},
                                                        {"selector", args.selector},
                                                        {"limit", decimal(args.limit)}});
}

// ---- Rows

TableRow agent_row(const Json& agent) {
  // A reason is appended only when it is a JSON string, even an empty one: no sync with reason ""
  // gives "- ()". A null or any other type adds nothing.
  std::string sync = cell_text(agent, "sync");
  if (const Json& reason = member(agent, "sync_reason"); reason.is_string())
    sync += fmt::format(" ({})", reason.get_ref<const std::string&>());

  // pending-approval comes before quarantined, comma-joined. Per the tests, only JSON true sets a
  // flag; "true" and 1 do not.
  std::string flags;
  if (is_true(agent, "pending_approval")) flags = "pending-approval";
  if (is_true(agent, "quarantined")) flags += flags.empty() ? "quarantined" : ",quarantined";

  return {cell_text(agent, "host_name"),  cell_text(agent, "kind"),     cell_text(agent, "version"),
          cell_text(agent, "health"),     std::move(sync),              revision_cell(agent, "desired"),
          revision_cell(agent, "applied"), flags.empty() ? "-" : flags};
}

// A non-array, such as an object, yields only the header line, the same as an empty array.
std::string agent_table(const Json& agents) {
  std::vector<TableRow> rows;
  if (agents.is_array()) {
    rows.reserve(agents.size());
    for (const Json& agent : agents) rows.push_back(agent_row(agent));
  }
  return render_table(kAgentHeaders, rows);
}

// Headers are the --by keys upper-cased with full case mapping, so straße becomes STRASSE; AGENTS
// is always last.
AnswerTable agents_summary_table(const std::vector<std::string>& by) {
  AnswerTable table;
  for (const std::string& b : by) table.headers.push_back(to_upper_full(b));
  table.headers.push_back("AGENTS");
  // by is captured by value because the callback lives on in the returned table and runs after
  // this function has returned.
  table.rows = [by](const Json& reply, const RowSink& add) -> Status {
    for (const Json& group : array_member(reply, "groups")) {
      TableRow row;
      // A member lookup, not cell_text: a --by text beginning with '/' is a
      // key like any other.
      const Json& key = member(group, "key");
      // A group whose key is missing or is not an object gives "-" in every --by column, and a
      // missing count also gives "-".
      for (const std::string& b : by) row.push_back(value_to_cell(member(key, b)));
      row.push_back(cell_text(group, "count"));
      TRY(add(row));
    }
    return {};
  };
  // A reply without total prints "total: -".
  table.after = [](const Json& reply) { return fmt::format("total: {}\n", cell_text(reply, "total")); };
  return table;
}

AnswerTable agent_pipelines_table() {
  // items_table supplies the headers and rows from the columns; only the trailing line is added
  // here.
  AnswerTable table = items_table(kPipelineColumns);
  table.after = [](const Json& reply) {
    return fmt::format("history: {}, agents: {}\n", cell_text(reply, "history_status"), cell_text(reply, "total"));
  };
  return table;
}

// One row per group, each repeating the placement's name, owner and label, so a placement with no
// groups, or with no groups member, adds no row.
AnswerTable placements_table() {
  return {{"PLACEMENT", "OWNER", "LABEL", "SPREAD", "PICKED", "SHORTFALL", "HOSTS"},
          [](const Json& reply, const RowSink& add) -> Status {
            for (const Json& placement : array_member(reply, "items")) {
              for (const Json& group : array_member(placement, "groups")) {
                const Json& hosts = member(group, "hosts");
                // PICKED is hosts/count. A non-array hosts counts as 0 picked, and a missing or
                // non-integer count such as 2.0 counts as 0 wanted. Shortfall never drops below
                // zero: 3 wanted with 1 host gives 2, 1 wanted with 2 hosts gives 0, and a count
                // of -5 shows 1/-5 with shortfall 0.
                int64_t picked = hosts.is_array() ? static_cast<int64_t>(hosts.size()) : 0;
                int64_t wanted = int64_member(group, "count").value_or(0);
                int64_t shortfall = wanted > picked ? wanted - picked : 0;
                TRY(add({cell_text(placement, "name"), cell_text(placement, "owner"), cell_text(placement, "label"),
                         cell_text(group, "spread_value"), fmt::format("{}/{}", picked, wanted),
                         std::to_string(shortfall), value_to_cell(hosts)}));
              }
            }
            return {};
          },
          {}};
}

// ---- Handlers

HandlerOutcome run_agents_command(CommandContext& ctx, AgentsArgs args) {
  // No subcommand means the listing, the only path that uses filter and sort. Otherwise the get_if
  // has already taken Summary, so std::get here meets Pipelines.
  if (!args.command) return run_agents_list(ctx, args.filter, args.sort);
  if (const auto* summary = std::get_if<AgentsCmd::Summary>(&args.command->command))
    return run_agents_summary(ctx, *summary);
  return run_agent_pipelines(ctx, std::get<AgentsCmd::Pipelines>(args.command->command));
}

HandlerOutcome run_placements_command(CommandContext& ctx) {
  TRY(print_fetched(ctx, "/api/v1/placements", placements_table()));
  return 0;
}

const cli::TopCommand& agents_command() {
  // Built once and returned by reference. The run lambda moves the parsed AgentsArgs out of the
  // std::any, so a run consumes the value.
  static const cli::TopCommand row{
      .name = "agents",
      .help = "Agent instances",
      .kind = cli::TopCommand::Kind::Record,
      .define = &AgentsArgs::define,
      .from_matches = &cli::any_from_matches<AgentsArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_agents_command(ctx, std::any_cast<AgentsArgs&&>(std::move(value)));
      },
  };
  return row;
}

const cli::TopCommand& placements_command() {
  // Leaves define and from_matches unset, and its run lambda ignores the std::any value.
  static const cli::TopCommand row{
      .name = "placements",
      .help = "Placements with their picks and shortfall",
      .kind = cli::TopCommand::Kind::Plain,
      .run = [](std::any&, CommandContext& ctx) { return run_placements_command(ctx); },
  };
  return row;
}

}  // namespace qm
