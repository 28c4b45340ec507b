// The working-copy commands: `spec pull` (a revision's spec tree into a
// directory) and `status` (the overlay against the base copy).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "workcopy/working_copy.h"

namespace qm {

struct PullArgs {
  std::optional<std::filesystem::path> dir;
  std::optional<int64_t> revision;  // none: the latest

  static args::Command& define(args::Command& c);
  static Result<PullArgs> from_matches(const args::Matches& m);
};

// The subcommands of `spec`.
struct SpecCmd {
  PullArgs pull;

  static args::Command& define(args::Command& c);
  static Result<SpecCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_spec_pull(CommandContext& ctx, const PullArgs& args);
cli::HandlerOutcome run_status_command(CommandContext& ctx);

// "added" when the base copy lacks the path, else "deleted" without a text,
// else "modified".
std::string change_kind_name(const SpecFiles& base, const std::string& path,
                             const std::optional<std::string>& text);

const cli::TopCommand& spec_command();
const cli::TopCommand& status_command();

}  // namespace qm
