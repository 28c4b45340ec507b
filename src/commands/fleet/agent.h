// The `agent` command group: one agent instance, named by the host it runs
// on and, where that host runs several, by its kind.
//
// Each subcommand is one alternative of AgentCmd, declared in help order;
// a subcommand is added with its alternative, its declaration in
// AgentCmd::define, its case in AgentCmd::from_matches and its overload of
// run_agent_subcommand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "commands/fleet/enroll/enroll.h"
#include "core/types.h"
#include "output/context.h"

namespace qm {

// HOST and --kind: the reference that opens most `agent` subcommands.
struct AgentRef {
  std::string host;
  std::optional<AgentKind> kind;

  static args::Command& define(args::Command& c);
  static Result<AgentRef> from_matches(const args::Matches& m);
};

// The diagnostics bundles of a host's Elastic Agent: a plain HOST, never
// --kind.
struct DiagnosticsCmd {
  struct Request {
    std::string host;
    bool cpu = false;
  };
  struct List {
    std::string host;
  };
  struct Download {
    std::string host;
    std::string action;
    std::optional<std::filesystem::path> out;
  };
  std::variant<Request, List, Download> command;

  static args::Command& define(args::Command& c);
  static Result<DiagnosticsCmd> from_matches(const args::Matches& m);
};

struct AgentCmd {
  struct Show {
    AgentRef agent;
  };
  struct Config {
    AgentRef agent;
    bool desired = false;
    bool served = false;
    bool applied = false;
  };
  struct Pipeline {
    AgentRef agent;
    std::string which = "applied";
    std::string measure = "received";
    uint32_t minutes = 15;
  };
  struct Live {
    AgentRef agent;
  };
  struct Tap {
    AgentRef agent;
    std::vector<std::string> outputs;  // --of, in command-line order
    std::vector<std::string> inputs;   // --into
    uint32_t limit = 5;
    uint32_t interval_ms = 500;
    uint32_t seconds = 10;
    std::optional<uint32_t> max_events;
  };
  struct Restart {
    AgentRef agent;
  };
  struct Logs {
    AgentRef agent;
    std::optional<std::string> level;
  };
  struct Events {
    AgentRef agent;
  };
  struct Approve {
    AgentRef agent;
    std::vector<std::string> labels;  // KEY=VALUE, checked after resolution
  };
  struct Quarantine {
    AgentRef agent;
    std::string reason;
  };
  struct Release {
    AgentRef agent;
  };
  struct Action {
    AgentRef agent;
    std::string action;
    std::vector<std::string> data;  // KEY=VALUE, checked after resolution
  };
  struct Diagnostics {
    DiagnosticsCmd command;
  };
  struct RevokeCredential {
    AgentRef agent;
  };
  struct Forget {
    AgentRef agent;
  };
  struct Enroll {
    EnrollArgs args;
  };
  std::variant<Show, Config, Pipeline, Live, Tap, Restart, Logs, Events, Approve, Quarantine, Release, Action,
               Diagnostics, RevokeCredential, Forget, Enroll>
      command;

  static args::Command& define(args::Command& c);
  static Result<AgentCmd> from_matches(const args::Matches& m);
};

// The agent's resource after resolution: its summary and its path.
struct ResolvedAgent {
  Json summary;
  std::string path;
};
Result<ResolvedAgent> resolve_agent_resource(CommandContext& ctx, const AgentRef& ref);

// The agent summary: the one element of the host record's `agents` that
// the reference picks (the host is fetched, never the agent list).
Result<Json> resolve_agent(CommandContext& ctx, const AgentRef& ref);

// "/api/v1/agents/{id}" with the summary's `id` as one encoded segment; the
// error "no id in agent summary" when it is missing, not a string, empty,
// "." or "..", so that no request goes to another resource.
Result<std::string> agent_path(const Json& summary);

// Runs one subcommand; the exit code (3 for a live state other than done).
cli::HandlerOutcome run_agent_command(CommandContext& ctx, const AgentCmd& cmd);

const cli::TopCommand& agent_command();

// The subcommands that act on the agent (agent_actions.cpp).
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Tap& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Restart& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Approve& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Quarantine& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Release& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Action& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Diagnostics& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::RevokeCredential& a);
cli::HandlerOutcome run_agent_subcommand(CommandContext& ctx, const AgentCmd::Forget& a);

// The tap's request body: all six members, `max_events` null when not given.
Json tap_request_body(const AgentCmd::Tap& args);

// What the tap does after one poll reply.
enum class TapNext { Wait, PollNow, End, Fail };
struct TapStep {
  std::vector<std::string> lines;  // each event's compact JSON, in order
  int64_t cursor = 0;              // the `after` of the next poll
  TapNext next = TapNext::End;
  std::string error;  // with Fail: "tap {state}: {reason}"
};
// Reads one poll reply: the events to print (the inner `event` in table
// mode, the element's `event` in JSON mode), the cursor moved by an integer
// `next`, and the next step by `state`.
TapStep tap_step(const Json& reply, bool json_mode, int64_t cursor);

// The file name a diagnostics bundle is saved under when no --out is given:
// the last component of the server's `file_name`, with every byte but
// letters, digits, ".", "_" and "-" made "_" and no leading dot.
std::string diagnostics_bundle_name(const Json& file_name);

// The request path of an inspection subcommand below the agent path `a`.
std::string agent_config_path(const std::string& a, const AgentCmd::Config& args);
std::string agent_pipeline_path(const std::string& a, const AgentCmd::Pipeline& args);
// The logs, with --level lower-cased (an Elastic Agent's components take no
// query).
std::string agent_logs_path(const std::string& a, const AgentCmd::Logs& args);

}  // namespace qm
