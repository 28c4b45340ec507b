// `connector`: the Kubernetes connectors of the tenant, one in detail (its
// workloads, pods, conditions and enrolled instances), forgetting one, and
// the Workload objects with what their connectors applied.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

struct ConnectorCmd {
  struct List {};
  struct Show {
    std::string connector;  // an id, or a "<cluster>/<namespace>" name
  };
  struct Forget {
    std::string connector;
  };
  struct Workloads {};
  std::variant<List, Show, Forget, Workloads> command;

  static args::Command& define(args::Command& c);
  static Result<ConnectorCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_connector_command(CommandContext& ctx, const ConnectorCmd& cmd);

// What table mode prints: the tables of lists, and texts whose every line
// ends with a line feed.
AnswerTable connectors_table();
std::string connector_detail_text(const Json& connector);
AnswerTable connector_workloads_table();

const cli::TopCommand& connector_command();

}  // namespace qm
