// The `agent` command group: one agent instance, named by the host it runs
// on and, where that host runs several, by its kind.
//
// Each subcommand is one alternative of AgentCmd, declared in help order;
// a subcommand is added with its alternative, its declaration in
// AgentCmd::define, its case in AgentCmd::from_matches and its overload of
// run_agent_subcommand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "commands/enroll/enroll.h"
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
  struct Logs {
    AgentRef agent;
    std::optional<std::string> level;
  };
  struct Events {
    AgentRef agent;
  };
  struct Enroll {
    EnrollArgs args;
  };
  std::variant<Show, Config, Pipeline, Live, Logs, Events, Enroll> command;

  static args::Command& define(args::Command& c);
  static Result<AgentCmd> from_matches(const args::Matches& m);
};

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

// The request path of an inspection subcommand below the agent path `a`.
std::string agent_config_path(const std::string& a, const AgentCmd::Config& args);
std::string agent_pipeline_path(const std::string& a, const AgentCmd::Pipeline& args);
// The logs, with --level lower-cased (an Elastic Agent's components take no
// query).
std::string agent_logs_path(const std::string& a, const AgentCmd::Logs& args);

}  // namespace qm
