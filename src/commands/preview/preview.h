// The previews: `validate`, `render`, `explain` and `impact` ask the server
// what the spec would be with the working copy's edits merged, changing
// nothing on the server.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "core/types.h"
#include "output/context.h"
#include "workcopy/working_copy.h"

namespace qm {

struct ValidateArgs {
  std::vector<std::string> paths;

  static args::Command& define(args::Command& c);
  static Result<ValidateArgs> from_matches(const args::Matches& m);
};

struct RenderArgs {
  std::string host;
  std::optional<AgentKind> kind;
  std::optional<std::string> version;
  bool base = false;

  static args::Command& define(args::Command& c);
  static Result<RenderArgs> from_matches(const args::Matches& m);
};

struct ExplainArgs {
  std::string host;
  std::string key;
  std::optional<AgentKind> kind;
  bool base = false;

  static args::Command& define(args::Command& c);
  static Result<ExplainArgs> from_matches(const args::Matches& m);
};

struct ImpactArgs {
  std::vector<std::string> by;  // split at commas, in order

  static args::Command& define(args::Command& c);
  static Result<ImpactArgs> from_matches(const args::Matches& m);
};

// `validate` exits 3 unless the reply's `ok` is true; `render` exits 3 for
// an error diagnostic without an artifact; the others exit 0.
cli::HandlerOutcome run_validate_command(CommandContext& ctx, const ValidateArgs& args);
cli::HandlerOutcome run_render_command(CommandContext& ctx, const RenderArgs& args);
cli::HandlerOutcome run_explain_command(CommandContext& ctx, const ExplainArgs& args);
cli::HandlerOutcome run_impact_command(CommandContext& ctx, const ImpactArgs& args);

// {} outside a working copy; else `base_revision` and `changes` (none when
// `base_only`), a change per edited file in path order, `content` null for
// a deleted one.
Result<Json> build_preview_overlay(const std::optional<WorkingCopy>& wc, bool base_only);

// The agent a preview is for, from the host record: {"agent_id"} when one
// agent of the kind is there and no version is asked for, else the
// hypothetical {"agent_kind", "agent_version", "host"}. Without a kind the
// host's agents must all be of one kind.
Result<Json> preview_target_from_host(std::string_view host, const Json& record,
                                      std::optional<AgentKind> kind,
                                      const std::optional<std::string>& version);

// The printed diagnostics (those of selected files, and those naming no
// file) and the summary line.
std::string validation_summary_text(const Json& reply, const std::set<std::string>& selection,
                                    bool ok);

const cli::TopCommand& validate_command();
const cli::TopCommand& render_command();
const cli::TopCommand& explain_command();
const cli::TopCommand& impact_command();

}  // namespace qm
