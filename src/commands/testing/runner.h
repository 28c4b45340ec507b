// `runner`: the tenant's test runners (agents of kind quillmesh-agent),
// listed, shown, drained and resumed.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "http/api.h"
#include "output/context.h"

namespace qm {

struct RunnerCmd {
  struct List {
    std::optional<std::string> selector;
    std::optional<std::string> group;
  };
  struct Show {
    std::string host;
  };
  struct Drain {
    std::string host;
    std::optional<std::string> reason;
  };
  struct Resume {
    std::string host;
  };
  std::variant<List, Show, Drain, Resume> command;

  static args::Command& define(args::Command& c);
  static Result<RunnerCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_runner_command(CommandContext& ctx, const RunnerCmd& cmd);

// The runner record (GET "/api/v1/agents/{id}") of the host's one
// quillmesh-agent agent, of the shape `expect`: an object where its id is
// sent on, any JSON where it is only shown.
Result<Json> resolve_runner(CommandContext& ctx, const std::string& host, Expect expect);

const cli::TopCommand& runner_command();

}  // namespace qm
