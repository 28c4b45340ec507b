// The working-copy commands: `spec pull` (a revision's spec tree into a
// directory), `status` and `diff` (the overlay against the base copy),
// `log` (the server's revisions), `restore` (files as they were at a
// revision) and `rebase` (onto the latest revision, merging three-way).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

struct DiffArgs {
  std::vector<std::filesystem::path> paths;  // as typed
  bool stat = false;

  static args::Command& define(args::Command& c);
  static Result<DiffArgs> from_matches(const args::Matches& m);
};

struct LogArgs {
  std::optional<std::filesystem::path> path;
  int64_t limit = 20;

  static args::Command& define(args::Command& c);
  static Result<LogArgs> from_matches(const args::Matches& m);
};

struct RestoreArgs {
  int64_t revision = 0;
  std::vector<std::filesystem::path> paths;  // as typed

  static args::Command& define(args::Command& c);
  static Result<RestoreArgs> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_spec_pull(CommandContext& ctx, const PullArgs& args);
cli::HandlerOutcome run_status_command(CommandContext& ctx);
cli::HandlerOutcome run_diff_command(CommandContext& ctx, const DiffArgs& args);
cli::HandlerOutcome run_log_command(CommandContext& ctx, const LogArgs& args);
cli::HandlerOutcome run_restore_command(CommandContext& ctx, const RestoreArgs& args);
// Exit status 3 when a file was left with conflict markers.
cli::HandlerOutcome run_rebase_command(CommandContext& ctx);

// The answer of the revision list or of a file's history as a table; the
// CHANGE column only for a file's history.
Status print_spec_log_table(CommandContext& ctx, const Json& answer, const std::optional<std::string>& spec_path);

// "added" when the base copy lacks the path, else "deleted" without a text,
// else "modified".
std::string change_kind_name(const SpecFiles& base, const std::string& path,
                             const std::optional<std::string>& text);

const cli::TopCommand& spec_command();
const cli::TopCommand& status_command();
const cli::TopCommand& diff_command();
const cli::TopCommand& log_command();
const cli::TopCommand& restore_command();
const cli::TopCommand& rebase_command();

}  // namespace qm
