// `rollout` (list, show, start, the six actions steering a running rollout,
// and wait) and `releases`: the server runs rollouts; the client starts,
// steers and shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "core/types.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

// What the six actions share: the rollout as typed, and why.
struct RolloutAct {
  std::string ro;
  std::optional<std::string> reason;
};

struct RolloutCmd {
  struct List {
    std::optional<std::string> state;
  };
  struct Show {
    std::string ro;
  };
  struct Start {
    AgentKind kind = AgentKind::Telegraf;
    std::optional<int64_t> to;
    std::optional<std::string> policy;
  };
  struct Pause : RolloutAct {};
  struct Resume : RolloutAct {};
  struct Advance : RolloutAct {};
  struct Abort : RolloutAct {};
  struct Approve : RolloutAct {};
  struct StartStage : RolloutAct {};
  struct Wait {
    std::string ro;
  };
  std::variant<List, Show, Start, Pause, Resume, Advance, Abort, Approve, StartStage, Wait> command;

  static args::Command& define(args::Command& c);
  static Result<RolloutCmd> from_matches(const args::Matches& m);
};

// 0, except `rollout wait`: 0 when the rollout completed, 3 when it halted
// or was aborted.
cli::HandlerOutcome run_rollout_command(CommandContext& ctx, const RolloutCmd& cmd);
cli::HandlerOutcome list_releases(CommandContext& ctx);

// "/api/v1/rollouts/{ro}", the text as typed in one path segment.
Result<std::string> rollout_path(std::string_view ro);

// The views, each line ending with a line feed.
TableRow rollout_row(const Json& rollout);
TableRow rollout_stage_row(const Json& stage);
std::string slo_row(const Json& guardrail);
std::string print_rollout_detail(const Json& rollout);
std::string rollout_progress_line(const Json& rollout);
AnswerTable releases_table();

const cli::TopCommand& releases_command();
const cli::TopCommand& rollout_command();

}  // namespace qm
