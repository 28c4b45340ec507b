// `assistant providers`: the LLM providers the server's assistant may use,
// shown and replaced as one list guarded by its entity tag.
#pragma once

#include <filesystem>
#include <variant>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct ProvidersCmd {
  struct Get {};
  struct Set {
    std::filesystem::path file;
  };
  std::variant<Get, Set> command;

  static args::Command& define(args::Command& c);
  static Result<ProvidersCmd> from_matches(const args::Matches& m);
};

struct AssistantCmd {
  std::variant<ProvidersCmd> command;

  static args::Command& define(args::Command& c);
  static Result<AssistantCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_assistant_command(CommandContext& ctx, const AssistantCmd& cmd);

const cli::TopCommand& assistant_command();

}  // namespace qm
