/*
 * Implements the `pin` command group: `define` declares the list, create and delete subcommands,
 * `from_matches` turns the parsed arguments into a PinCmd variant, and `run_pin_command` sends
 * that variant to one handler, each working against /api/v1/pins. Create builds its request in
 * pin_body, which runs every local check before any request and, for an agent pin, looks the
 * host's agent up before the POST. List prints the reply through items_table with pin_row, whose
 * TARGET cell comes from pin_target_cell and pin_selector_text. pin_command bundles define,
 * from_matches and the dispatcher into one static TopCommand row.
 */
#include "commands/preview/pin.h"

#include <fmt/format.h>

#include "base/usage_error.h"
#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "core/selector.h"
#include "http/api.h"
#include "http/wait.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Used both when no target is given and when both targets are given, so the user sees the same
// choice either way.
constexpr std::string_view kTargetChoice = "give --selector with --kind, or --agent HOST";

// The order must match the eight cells pin_row returns.
const std::vector<std::string> kPinHeaders = {"ID", "REVISION", "TARGET", "AGENTS",
                                              "ACTIVE", "FROM", "UNTIL", "REASON"};

// The selector of a selector pin as text: its compact JSON when it names a
// label or a term (the table form says more than the short one could), "(all
// hosts)" when it is empty, and the value's cell when it is no selector.
std::string pin_selector_text(const Json& pin) {
  const Json& selector = member(pin, "selector");
  // A value that does not parse as a selector table falls back to its plain cell text; the tests
  // show a label key such as "Bad Key" being refused here.
  Result<Selector> parsed = parse_selector_table(selector);
  if (!parsed) return value_to_cell(selector);
  // Both an empty object and one with empty matchLabels and matchExpressions reach this line.
  if (parsed->match_labels.empty() && parsed->match_expressions.empty()) return "(all hosts)";
  return json::dump(selector);
}

// Every check that can fail without the server comes first, so a refused
// command line sends nothing.
Result<Json> pin_body(CommandContext& ctx, const PinCmd::Create& args) {
  // The fields both pin forms share; the target fields are added by the branches below.
  Json body = {{"revision", args.revision},
               {"reason", args.reason},
               {"starts_at", optional_json(args.from)},
               {"expires_at", optional_json(args.until)}};
  // No --selector means an agent pin, which needs --agent.
  if (!args.selector) {
    if (!args.agent) return usage_error(std::string(kTargetChoice));
    // --kind can be repeated, but an agent pin takes at most one; with none, resolve_host_agent
    // gets no kind to narrow the host's agents.
    if (args.kinds.size() > 1) return usage_error("an agent pin takes one --kind");
    std::optional<std::string> kind;
    if (!args.kinds.empty()) kind = std::string(agent_kind_display(args.kinds.front()));
    // The only server call in pin_body comes after every local check; a failed lookup returns its
    // error before any POST is made.
    WaitContext wait = wait_context(ctx);
    Json agent = TRY(resolve_host_agent(wait, *args.agent, kind));
    // The body names the agent by its id, not by the host name the user typed.
    body["agent_id"] = member(agent, "id");
    return body;
  }
  // --selector and --agent together; define also declares them as conflicting, so this is a second
  // guard.
  if (args.agent) return usage_error(std::string(kTargetChoice));
  if (args.kinds.empty()) return usage_error("a selector pin needs --kind");
  // A selector that fails to parse stops the command before anything is sent.
  Selector selector = TRY(cli::parse_selector_arg(*args.selector));
  body["selector"] = selector_to_json(selector);
  Json kinds = Json::array();
  // Kinds go out in the order given, repeats kept: --kind vector --kind vector sends
  // ["vector","vector"].
  for (AgentKind kind : args.kinds) kinds.push_back(std::string(agent_kind_display(kind)));
  body["agent_kinds"] = std::move(kinds);
  return body;
}

HandlerOutcome run_list(CommandContext& ctx) {
  Json reply = TRY(api_get_json(*ctx.api, "/api/v1/pins", Expect::Document));
  TRY(print_reply(ctx, reply, items_table(kPinHeaders, pin_row)));
  return 0;
}

HandlerOutcome run_create(CommandContext& ctx, const PinCmd::Create& args) {
  Json body = TRY(pin_body(ctx, args));
  Json reply = TRY(api_post_json(*ctx.api, "/api/v1/pins", body, Expect::Document));
  // For id "p1", revision 42 and agents 3 this prints "pin p1 to r42: 3 agent(s)"; the revision is
  // dumped as JSON, so a string revision would show quoted.
  TRY(print_reply(ctx, reply, [](const Json& pin) {
    return fmt::format("pin {} to r{}: {} agent(s)\n", cell_text(pin, "id"), json::dump(member(pin, "revision")),
                       cell_text(pin, "agents"));
  }));
  return 0;
}

HandlerOutcome run_delete(CommandContext& ctx, const PinCmd::Delete& args) {
  // path_segment_arg checks the id before the DELETE is sent; Expect::Any because the reply body
  // is not read.
  TRY(api_delete(*ctx.api, "/api/v1/pins/" + TRY(path_segment_arg("ID", args.id)), Expect::Any));
  // The JSON output echoes the id the user gave, not anything from the reply.
  if (ctx.json) TRY(print_json_pretty(ctx, Json{{"deleted", args.id}}));
  else TRY(write_stdout_line(ctx, "deleted pin " + args.id));
  return 0;
}

}  // namespace

args::Command& PinCmd::define(args::Command& c) {
  c.subcommand("list", "Pins, including scheduled ones");
  args::Command& create = c.subcommand("create", "Pin agents to a revision");
  // Negative revisions are accepted by the parser; nothing here limits the range.
  create.option("revision").required().integer<int64_t>().allow_negative_numbers();
  create.option("selector").conflicts_with("agent");
  // Only names in kAgentKindNames are accepted, and the option may be repeated.
  create.option("kind").values(cli::kAgentKindNames).repeatable();
  create.option("agent").help("Pin one agent (host name)");
  create.option("reason").required();
  create.option("from").help("Start time (RFC 3339)");
  create.option("until").help("End time (RFC 3339)");
  c.subcommand("delete", "Remove a pin; its agents follow the release again").positional("id").required();
  return c;
}

// A missing required value (reason, revision or id) returns its error through TRY before any
// PinCmd is built.
Result<PinCmd> PinCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return PinCmd{List{}};
  if (sub->name == "create") {
    Create a;
    a.kinds = s.list<AgentKind>("kind");
    a.reason = TRY(s.required<std::string>("reason"));
    a.selector = s.optional<std::string>("selector");
    a.agent = s.optional<std::string>("agent");
    a.from = s.optional<std::string>("from");
    a.until = s.optional<std::string>("until");
    a.revision = TRY(s.required<int64_t>("revision"));
    return PinCmd{std::move(a)};
  }
  if (sub->name == "delete") return PinCmd{Delete{TRY(s.required<std::string>("id"))}};
  // Reached only for a subcommand name not handled above.
  return args::invalid_subcommand_error(sub->name);
}

std::string pin_target_cell(const Json& pin) {
  // Only a string agent_id makes an agent pin; a number or null falls through to the selector
  // form, as the tests show.
  if (const Json& agent = member(pin, "agent_id"); agent.is_string())
    return "agent " + agent.get<std::string>();
  // The kinds cell, a space, then the selector text; a pin with neither field reads "- -".
  return fmt::format("{} {}", value_to_cell(member(pin, "agent_kinds")), pin_selector_text(pin));
}

TableRow pin_row(const Json& pin) {
  // The revision is dumped as JSON after "r": 42 gives "r42", a missing one "rnull", the string
  // "7" gives "r\"7\"".
  return {cell_text(pin, "id"),
          "r" + json::dump(member(pin, "revision")),
          pin_target_cell(pin),
          cell_text(pin, "agents"),
          cell_text(pin, "active_now"),
          time_cell_text(pin, "starts_at"),
          time_cell_text(pin, "expires_at"),
          cell_text(pin, "reason")};
}

HandlerOutcome run_pin_command(CommandContext& ctx, const PinCmd& cmd) {
  // The variant has three alternatives, so whatever is neither List nor Create is Delete.
  if (std::holds_alternative<PinCmd::List>(cmd.command)) return run_list(ctx);
  if (const auto* create = std::get_if<PinCmd::Create>(&cmd.command)) return run_create(ctx, *create);
  return run_delete(ctx, std::get<PinCmd::Delete>(cmd.command));
}

const cli::TopCommand& pin_command() {
  // Built once on the first call; the returned reference stays valid for the rest of the program.
  static const cli::TopCommand row{
      .name = "pin",
      .help = "Pins",
      .kind = cli::TopCommand::Kind::Group,
      .define = &PinCmd::define,
      .from_matches = &cli::any_from_matches<PinCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The std::any must hold the PinCmd that any_from_matches<PinCmd> stored; an any_cast to a
        // reference throws std::bad_any_cast otherwise.
        return run_pin_command(ctx, std::any_cast<const PinCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
