/*
 * Implements the `agent` command group. define declares the subcommands; most take AgentRef's host
 * and optional --kind first, and from_matches turns the chosen one into an AgentCmd alternative.
 * run_agent_command visits it. The Show, Config, Pipeline, Live, Logs and Events overloads resolve
 * the agent with resolve_agent_resource, which looks up the host's agent and builds its
 * /api/v1/agents/{id} path, then GET a path below it and pass the reply to a print view. Enroll
 * resolves nothing, and the path helpers add the query strings of config, pipeline and logs.
 */
#include "commands/fleet/agent.h"

#include <utility>

#include <fmt/format.h>

#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/fleet/agent_views.h"
#include "http/api.h"
#include "http/wait.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// The values allowed for pipeline's --which and --measure; define restricts the options to these
// lists.
constexpr std::string_view kWhich[] = {"applied", "served", "desired"};
constexpr std::string_view kMeasures[] = {"received",      "sent",         "discarded",  "errors",
                                          "buffer_events", "buffer_bytes", "utilization"};

// The server's kind is compared with the display name of AgentKind::ElasticAgent; a missing or
// non-string kind is not Elastic Agent.
bool is_elastic_agent(const Json& summary) {
  const Json& kind = member(summary, "kind");
  return kind.is_string() && kind.get_ref<const std::string&>() == agent_kind_display(AgentKind::ElasticAgent);
}

// One GET below the agent's path, printed by `view`.
template <class View>
HandlerOutcome get_and_print(CommandContext& ctx, const std::string& path, View view) {
  // Expect::Document requires an answer body; a failed request or a failing view returns before
  // the 0.
  Json reply = TRY(api_get_json(*ctx.api, path, Expect::Document));
  TRY(view(ctx, reply));
  return 0;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Show& a) {
  // The resolution is repeated in each overload: it gives both the summary and the agent's path,
  // and a host that cannot be resolved stops the command before its GET.
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  return get_and_print(ctx, agent.path, print_agent_show);
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Config& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  return get_and_print(ctx, agent_config_path(agent.path, a), print_agent_config);
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Pipeline& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  return get_and_print(ctx, agent_pipeline_path(agent.path, a), print_agent_topology);
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Live& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  // The status is printed first, so a script gets the output even when the exit code is 3.
  Json reply = TRY(api_get_json(*ctx.api, agent.path + "/live", Expect::Document));
  TRY(print_agent_live_status(ctx, reply));
  // A live query still running (or failed), or an answer that says no
  // state, is no success for a script, whatever the output format.
  const Json& state = member(reply, "state");
  return state.is_string() && state.get_ref<const std::string&>() == "done" ? 0 : 3;
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Logs& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  // The kind the server recorded decides, not --kind: a host's only agent
  // is picked without one.
  if (is_elastic_agent(agent.summary)) return get_and_print(ctx, agent.path + "/components", print_agent_components);
  // The log level, when given, is sent lowercased as a query parameter.
  return get_and_print(ctx, agent_logs_path(agent.path, a), print_agent_logs);
}

HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Events& a) {
  ResolvedAgent agent = TRY(resolve_agent_resource(ctx, a.agent));
  return get_and_print(ctx, agent.path + "/events", print_agent_events);
}

// Enrolls this machine: no agent of the fleet is resolved.
HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Enroll& a) {
  return cmd_agent_enroll(ctx, a.args);
}

}  // namespace

// ---- Arguments

args::Command& AgentRef::define(args::Command& c) {
  // --kind accepts only the names in cli::kAgentKindNames; without it the host must have a single
  // agent.
  c.positional("host").required();
  c.option("kind").values(cli::kAgentKindNames).help("Agent kind (default: the host's only agent)");
  return c;
}

// kind stays empty when --kind is not given, which resolve_agent passes on as no kind.
Result<AgentRef> AgentRef::from_matches(const args::Matches& m) {
  AgentRef r;
  r.host = TRY(m.required<std::string>("host"));
  r.kind = m.optional<AgentKind>("kind");
  return r;
}

args::Command& AgentCmd::define(args::Command& c) {
  // Each subcommand gets the host positional and --kind from AgentRef::define before its own
  // arguments, so the host comes first on the command line.
  AgentRef::define(c.subcommand("show", "Health, sync and reason, desired/served/applied, flags, identity"));

  args::Command& config = AgentRef::define(c.subcommand("config", "A rendered config of the agent"));
  config.flag("desired");
  config.flag("served");
  config.flag("applied");
  // The three flags form the arg group "which"; agent_config_path reads served first, then
  // applied, and takes desired when none is set.
  config.arg_group("which").args({"desired", "served", "applied"});

  args::Command& pipeline = AgentRef::define(c.subcommand(
      "pipeline",
      "Configuration graph of a Vector, Telegraf, Logstash or Elastic Agent instance and its runtime history"));
  // The defaults ensure that from_matches finds which, measure and minutes; minutes must lie
  // within 5 to 60 and is 15 when not given.
  pipeline.option("which").values(kWhich).default_value("applied");
  pipeline.option("measure").values(kMeasures).default_value("received");
  pipeline.option("minutes").integer<uint32_t>(5, 60).default_value("15");

  AgentRef::define(
      c.subcommand("live", "The components a pod enrolled through a connector runs, with counters, from its API"));

  args::Command& tap = AgentRef::define(c.subcommand(
      "tap",
      "Sample the events of a Vector, Logstash or Telegraf agent (or a pod enrolled through a connector), redacted; "
      "prints them as JSON lines"));
  // Given as --of and --into; both can repeat, and either may end up empty.
  tap.option("outputs")
      .long_name("of")
      .repeatable()
      .help("Sample the output of this component (a Vector named output, route.keep; a Logstash input or filter; a "
            "Telegraf input); globs allowed (repeatable)");
  tap.option("inputs")
      .long_name("into")
      .repeatable()
      .help("Sample what flows into this component instead (Logstash: an output; repeatable)");
  // limit must lie within 1 to 100 and interval_ms within 100 to 10000; their defaults are 5 and
  // 500.
  tap.option("limit").integer<uint32_t>(1, 100).default_value("5").help("Events per interval (and pod)");
  tap.option("interval_ms").integer<uint32_t>(100, 10000).default_value("500");
  // Only the lower bound comes from the type; the help names the server setting that caps it.
  tap.option("seconds").integer<uint32_t>().default_value("10").help(
      "Duration; at most tap.maxSeconds of the kind's Settings");
  tap.option("max_events").integer<uint32_t>().help("Events kept; at most tap.maxEvents");

  AgentRef::define(c.subcommand("restart", "Restart the pod of an agent enrolled through a connector"));

  AgentRef::define(c.subcommand("logs", "Heartbeat logs, or component and unit state for Elastic Agent"))
      .option("level");

  AgentRef::define(c.subcommand("events", "Status transitions"));

  // Labels stay raw KEY=VALUE strings here; nothing in this file splits them.
  AgentRef::define(c.subcommand("approve", "Approve a pending enrollment, optionally setting manual labels"))
      .positional("labels")
      .repeatable()
      .help("KEY=VALUE manual labels");
  // quarantine cannot be parsed without --reason.
  AgentRef::define(c.subcommand("quarantine", "Stop config and secret delivery")).option("reason").required();
  AgentRef::define(c.subcommand("release", "Resume config and secret delivery"));
  args::Command& action =
      AgentRef::define(c.subcommand("action", "Queue an action (Elastic Agent), e.g. settings log_level=debug"));
  action.positional("action").required().help("settings, or upgrade (a retry, without data)");
  action.positional("data").repeatable().help("KEY=VALUE data");
  // diagnostics is a nested group whose subcommands take their own host positional, not AgentRef.
  DiagnosticsCmd::define(c.group("diagnostics", "Elastic Agent diagnostics bundles"));
  AgentRef::define(c.subcommand("revoke-credential", "Force re-enrollment"));
  AgentRef::define(c.subcommand("forget", "Forget the instance"));
  EnrollArgs::define(c.subcommand("enroll", "Enroll this machine and write the env file"));
  return c;
}

// Every branch but enroll and diagnostics starts from AgentRef::from_matches, so a missing host
// fails the same way everywhere.
Result<AgentCmd> AgentCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "show") return AgentCmd{Show{TRY(AgentRef::from_matches(s))}};
  if (sub->name == "config") {
    Config a{TRY(AgentRef::from_matches(s))};
    // Each flag reads false when absent; precedence among them is left to agent_config_path.
    a.desired = s.flag("desired");
    a.served = s.flag("served");
    a.applied = s.flag("applied");
    return AgentCmd{std::move(a)};
  }
  if (sub->name == "pipeline") {
    Pipeline a{TRY(AgentRef::from_matches(s))};
    // required succeeds even when the option is omitted, because define gave each a default value.
    a.which = TRY(s.required<std::string>("which"));
    a.measure = TRY(s.required<std::string>("measure"));
    a.minutes = TRY(s.required<uint32_t>("minutes"));
    return AgentCmd{std::move(a)};
  }
  if (sub->name == "live") return AgentCmd{Live{TRY(AgentRef::from_matches(s))}};
  if (sub->name == "tap") {
    Tap a;
    a.agent = TRY(AgentRef::from_matches(s));
    // Repeatable options give a list that is empty when none are given.
    a.outputs = s.list<std::string>("outputs");
    a.inputs = s.list<std::string>("inputs");
    a.limit = TRY(s.required<uint32_t>("limit"));
    a.interval_ms = TRY(s.required<uint32_t>("interval_ms"));
    a.seconds = TRY(s.required<uint32_t>("seconds"));
    // max_events has no default, so it stays empty unless given.
    a.max_events = s.optional<uint32_t>("max_events");
    return AgentCmd{std::move(a)};
  }
  if (sub->name == "restart") return AgentCmd{Restart{TRY(AgentRef::from_matches(s))}};
  if (sub->name == "logs") return AgentCmd{Logs{TRY(AgentRef::from_matches(s)), s.optional<std::string>("level")}};
  if (sub->name == "events") return AgentCmd{Events{TRY(AgentRef::from_matches(s))}};
  if (sub->name == "enroll") return AgentCmd{Enroll{TRY(EnrollArgs::from_matches(s))}};
  if (sub->name == "approve") return AgentCmd{Approve{TRY(AgentRef::from_matches(s)), s.list<std::string>("labels")}};
  if (sub->name == "quarantine")
    return AgentCmd{Quarantine{TRY(AgentRef::from_matches(s)), TRY(s.required<std::string>("reason"))}};
  if (sub->name == "release") return AgentCmd{Release{TRY(AgentRef::from_matches(s))}};
  if (sub->name == "action")
    return AgentCmd{Action{TRY(AgentRef::from_matches(s)), TRY(s.required<std::string>("action")),
                           s.list<std::string>("data")}};
  if (sub->name == "diagnostics") return AgentCmd{Diagnostics{TRY(DiagnosticsCmd::from_matches(s))}};
  if (sub->name == "revoke-credential") return AgentCmd{RevokeCredential{TRY(AgentRef::from_matches(s))}};
  if (sub->name == "forget") return AgentCmd{Forget{TRY(AgentRef::from_matches(s))}};
  return args::invalid_subcommand_error(sub->name);
}

// Each subcommand declares its own host, so none of them takes --kind.
args::Command& DiagnosticsCmd::define(args::Command& c) {
  args::Command& request = c.subcommand("request", "Ask the Elastic Agent on HOST for a bundle (REQUEST_DIAGNOSTICS)");
  request.positional("host").required();
  request.flag("cpu").help("Add a CPU profile");
  c.subcommand("list", "Requests and bundles of the Elastic Agent on HOST").positional("host").required();
  args::Command& download =
      c.subcommand("download", "Download a ready bundle (secret-admin; recorded as a secret delivery)");
  download.positional("host").required();
  download.positional("action").required().help("The request's action id");
  download.option("out").path().help("Output file (default: the bundle's name)");
  return c;
}

Result<DiagnosticsCmd> DiagnosticsCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  // --cpu is a flag and reads false when absent.
  if (sub->name == "request") return DiagnosticsCmd{Request{TRY(s.required<std::string>("host")), s.flag("cpu")}};
  if (sub->name == "list") return DiagnosticsCmd{List{TRY(s.required<std::string>("host"))}};
  if (sub->name == "download")
    return DiagnosticsCmd{Download{TRY(s.required<std::string>("host")), TRY(s.required<std::string>("action")),
                                   s.optional<std::filesystem::path>("out")}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Resolution and requests

Result<ResolvedAgent> resolve_agent_resource(CommandContext& ctx, const AgentRef& ref) {
  // The summary is kept beside the path so handlers such as logs can read the recorded kind
  // without another request.
  Json summary = TRY(resolve_agent(ctx, ref));
  std::string path = TRY(agent_path(summary));
  return ResolvedAgent{std::move(summary), std::move(path)};
}

Result<Json> resolve_agent(CommandContext& ctx, const AgentRef& ref) {
  // The kind is passed as its display string; with no --kind it goes as no kind, and
  // resolve_host_agent then chooses.
  WaitContext wait = wait_context(ctx);
  std::optional<std::string> kind;
  if (ref.kind) kind = std::string(agent_kind_display(*ref.kind));
  return resolve_host_agent(wait, ref.host, kind);
}

Result<std::string> agent_path(const Json& summary) {
  // The id comes from the summary and is checked as one path segment.
  return "/api/v1/agents/" + TRY(server_id_segment(summary, "agent summary"));
}

std::string agent_config_path(const std::string& a, const AgentCmd::Config& args) {
  // Served beats applied, and applied beats desired: with no flags the path ends in
  // "/config?which=desired".
  std::string_view which = args.served ? "served" : args.applied ? "applied" : "desired";
  return fmt::format("{}/config?which={}", a, which);
}

std::string agent_pipeline_path(const std::string& a, const AgentCmd::Pipeline& args) {
  // With the defaults this gives which=applied, measure=received and minutes=15; minutes is
  // written in decimal.
  return with_query_string(a + "/pipeline",
                           {{"which", args.which}, {"measure", args.measure}, {"minutes", std::to_string(args.minutes)}});
}

std::string agent_logs_path(const std::string& a, const AgentCmd::Logs& args) {
  // The level is lowercased before it goes into the query.
  return with_query_string(a + "/logs", {{"level", lowercase_optional(args.level)}});
}

// ---- Handler

HandlerOutcome run_agent_command(CommandContext& ctx, const AgentCmd& cmd) {
  // Every AgentCmd alternative needs a run_agent_subcommand overload, or this visit does not
  // compile.
  return std::visit([&](const auto& a) { return run_agent_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& agent_command() {
  static const cli::TopCommand row{
      .name = "agent",
      .help = "One agent instance",
      .kind = cli::TopCommand::Kind::Group,
      .define = &AgentCmd::define,
      .from_matches = &cli::any_from_matches<AgentCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // std::any_cast throws unless from_matches stored an AgentCmd.
        return run_agent_command(ctx, std::any_cast<const AgentCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
