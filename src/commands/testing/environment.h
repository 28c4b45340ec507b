// `environment`: the places tests run, with their values (a Secret only by
// its name) and the runners their selector matches.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct EnvironmentCmd {
  struct List {};
  struct Show {
    std::string name;
  };
  std::variant<List, Show> command;

  static args::Command& define(args::Command& c);
  static Result<EnvironmentCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_environment_command(CommandContext& ctx, const EnvironmentCmd& cmd);

std::string print_environment_detail(const Json& environment);
// How one entry of `values` is shown: "Secret {name}" for a reference, a
// string in its JSON form, anything else as compact JSON.
std::string environment_value_text(const Json& value);
// A copy of `runners` with each `browser` replaced by its text; an entry
// that is neither an object nor null stays as it is.
Json environment_runner_rows(const Json& runners);
std::string print_product_versions(const Json& browser);

const cli::TopCommand& environment_command();

}  // namespace qm
