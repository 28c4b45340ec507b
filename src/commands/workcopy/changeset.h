// The `changeset` group: the working copy's overlay sent to the server as a
// change set (`submit`), and the change sets carried through validation,
// review, merge or close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

enum class ReviewDecision : uint8_t { Approve, Reject, Comment };

struct ChangesetCmd {
  struct Submit {
    std::string message;
    std::optional<std::string> external_ref;
  };
  struct Validate {
    std::optional<std::string> cs;
  };
  struct Revert {
    int64_t rev = 0;
    std::string message;
    std::optional<std::string> external_ref;
  };
  struct List {
    std::optional<std::string> state;
    bool mine = false;
    bool needs_review = false;
  };
  struct Show {
    std::optional<std::string> cs;
  };
  struct Review {
    std::string cs;
    ReviewDecision decision = ReviewDecision::Approve;
    std::optional<std::string> message;
    std::vector<std::string> acting_as;  // in the order given
  };
  struct Merge {
    std::optional<std::string> cs;
    bool rollout = false;
  };
  struct Close {
    std::optional<std::string> cs;
  };
  std::variant<Submit, Validate, Revert, List, Show, Review, Merge, Close> command;

  static args::Command& define(args::Command& c);
  static Result<ChangesetCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_changeset_command(CommandContext& ctx, const ChangesetCmd& cmd);
// Creates or updates the working copy's change set, records it, validates
// it and submits it: 0 once submitted (or left validating under --no-wait),
// 3 when its validation did not pass.
cli::HandlerOutcome submit_changeset(CommandContext& ctx, const std::string& title,
                                     const std::optional<std::string>& external_ref);

// The reference a command acts on: the one typed, else the number of the
// change set the working copy records.
Result<std::string> resolve_change_set_arg(const std::optional<std::string>& cs, const CommandContext& ctx);
// "/api/v1/change-sets/" and the reference as one path segment; the empty
// text, "." and ".." are refused as usage errors.
Result<std::string> change_set_path(std::string_view reference);

const cli::TopCommand& changeset_command();

}  // namespace qm
