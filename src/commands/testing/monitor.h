// `monitor`: the tests runners run on an interval, listed with their latest
// results, shown per runner, and run now.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct MonitorCmd {
  struct List {
    std::optional<std::string> status;
    std::optional<std::string> test;
  };
  struct Show {
    std::string name;
  };
  struct Run {
    std::string name;
    std::optional<std::string> runner;
  };
  std::variant<List, Show, Run> command;

  static args::Command& define(args::Command& c);
  static Result<MonitorCmd> from_matches(const args::Matches& m);
};

// 0 for list and show; for run, 0 only when every run passed, else 3.
cli::HandlerOutcome run_monitor_command(CommandContext& ctx, const MonitorCmd& cmd);

std::string monitor_detail_text(const Json& monitor);
// Whether `items` of a run answer is an array whose every `result` is
// "passed" (none at all counts).
bool monitor_runs_passed(const Json& answer);

const cli::TopCommand& monitor_command();

}  // namespace qm
