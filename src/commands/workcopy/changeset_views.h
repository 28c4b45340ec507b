// What the change set commands print. The builders are pure: they read the
// server's answers by key, never fail on a missing or mistyped member, and
// return the whole text, each line ending with a line feed. The printers
// write that text, or the answer itself in JSON mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

// The summary of an impact answer: its labelled counts, the table of its
// groups (columns from `group_keys`, or from the first group's `key` when
// none are given) and its approval requirements. Empty for an empty answer.
std::string format_impact_summary(const Json& impact, const std::vector<std::string>& group_keys);

// "{server}/delivery/changes/{number}": the server as shown (its password
// hidden) without its trailing "/", the number as JSON text ("null" when
// missing).
std::string change_set_link(std::string_view server, const Json& number);
// The same for the context's server (the empty text when none is set).
std::string change_set_link(const CommandContext& ctx, const Json& number);

// Whether a change set's validation ran and passed: `validation.ok` and
// `validated` are both JSON true.
bool validation_passed(const Json& change_set);

// One row of the list: CHANGE SET, STATE, APPROVED, VALIDATED, AUTHOR, BASE,
// TITLE.
TableRow changeset_row(const Json& item);
extern const std::vector<std::string> kChangesetHeaders;

// The detail view of `changeset show`: nine labelled lines, then the
// validation, impact, requirements and reviews sections when they have
// anything to show.
std::string print_changeset_detail(const Json& change_set, const Json& reviews, std::string_view link);
// Every readable diagnostic, then "CS-{}: validation passed|failed".
std::string print_changeset_validate_result(const Json& change_set, bool passed);
std::string changeset_revert_text(const Json& answer, int64_t rev, std::string_view link);
std::string changeset_review_text(const Json& answer, const Json& change_set);
std::string changeset_merge_text(const Json& answer, const Json& change_set);
// The result of a submit: its diagnostics, "CS-{} {state}[, approved]" and
// the link.
std::string changeset_submitted_text(const Json& answer, std::string_view link);

Status print_changeset_validate(CommandContext& ctx, const Json& change_set, bool passed);
Status print_changeset_revert(CommandContext& ctx, const Json& answer, int64_t rev, std::string_view link);
Status print_changeset_review(CommandContext& ctx, const Json& answer, const Json& change_set);
Status print_changeset_merge(CommandContext& ctx, const Json& answer, const Json& change_set);
Status print_changeset_validation(CommandContext& ctx, const Json& answer, std::string_view link);

}  // namespace qm
