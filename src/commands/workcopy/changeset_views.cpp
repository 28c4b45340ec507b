/*
 * Renders change set answers from the server as text for the changeset commands: field blocks,
 * tables and lines built from JSON members. format_impact_summary and print_changeset_detail
 * compose the detail view from impact figures, grouped counts, requirements, validation
 * diagnostics and reviews. The smaller text builders make the one-line reports for validate,
 * revert, review, merge and submit. Each print_ function hands its builder to print_reply together
 * with the answer. change_set_link builds the web link for a change set number, taking the server
 * from the command's API transport when there is one.
 */
#include "commands/workcopy/changeset_views.h"

#include <fmt/format.h>

#include "base/case.h"
#include "base/text.h"
#include "base/url.h"
#include "commands/common.h"
#include "http/api_error.h"

namespace qm {

namespace {

// Each diagnostic under the answer's validation.diagnostics becomes one line with the given
// indent; the result is empty when there are none, which the detail view uses to leave out its
// heading.
std::string diagnostic_lines(const Json& answer, std::string_view indent) {
  std::string out;
  for (const Diagnostic& d : diagnostics_from_value(member(member(answer, "validation"), "diagnostics")))
    out += fmt::format("{}{}\n", indent, format_diagnostic_line(d));
  return out;
}

// Display labels paired with the impact members they show, in output order; a member that is null
// is left out of the figures.
constexpr std::pair<std::string_view, std::string_view> kImpactFigures[] = {
    {"agents changed", "agents_changed"},
    {"render errors", "agents_render_error"},
    {"distinct artifacts", "distinct_artifacts"},
    {"by kind", "by_kind"},
};

// Column headings paired with the review item members they show, for the reviews table.
constexpr Column kReviewColumns[] = {
    {"REVIEWER", "reviewer"}, {"DECISION", "decision"},   {"CURRENT", "current"},
    {"AS", "acting_teams"},   {"AT", "created_at"},       {"COMMENT", "comment"},
};

// One requirement as a checkbox line: "[x]" when satisfied, a scope taken from team before
// pattern, and the string entries of satisfied_by joined by commas, others skipped. Example:
// satisfied, rule "owners", team "core", reason "ok", satisfied_by ["x", 7, "y"] gives "  [x]
// owners (core): ok — approved by x, y".
std::string requirement_line(const Json& r) {
  std::string scope;
  if (const std::string* team = string_member(r, "team"))
    scope = fmt::format(" ({})", *team);
  else if (const std::string* pattern = string_member(r, "pattern"))
    scope = fmt::format(" ({})", *pattern);

  std::string approvers;
  for (const Json& who : array_member(r, "satisfied_by"))
    if (const std::string* name = string_value(who)) approvers += (approvers.empty() ? "" : ", ") + *name;

  return fmt::format("  [{}] {}{}: {}{}\n", is_true(r, "satisfied") ? "x" : " ", text_member(r, "rule"), scope,
                     text_member(r, "reason"), approvers.empty() ? "" : " — approved by " + approvers);
}

}  // namespace

std::string format_impact_summary(const Json& impact, const std::vector<std::string>& group_keys) {
  Fields figures;
  for (const auto& [label, key] : kImpactFigures)
    if (const Json& v = member(impact, key); !v.is_null()) figures.emplace_back(label, value_to_cell(v));
  std::string out = format_fields(figures);

  if (const Json& groups = member(impact, "groups"); groups.is_array() && !groups.empty()) {
    // Columns are the given group keys; with none, the member names of the first group's key
    // object are used, so later groups show only those names.
    std::vector<std::string> columns = group_keys;
    if (columns.empty())
      if (const Json& key = member(groups.front(), "key"); key.is_object())
        for (const auto& [name, value] : key.items()) columns.push_back(name);
    std::vector<std::string> headers;
    for (const std::string& c : columns) headers.push_back(to_upper_full(c));
    headers.push_back("AGENTS");

    std::vector<TableRow> rows;
    for (const Json& group : groups) {
      TableRow row;
      const Json& key = member(group, "key");
      for (const std::string& c : columns) row.push_back(value_to_cell(member(key, c)));
      // Has the key, whatever it holds: a null count still wins over agents.
      const bool has_count = group.is_object() && group.contains("count");
      row.push_back(value_to_cell(member(group, has_count ? "count" : "agents")));
      rows.push_back(std::move(row));
    }
    out += "\n" + render_table(headers, rows);
  }

  // Requirements here are one plain line each, marked with team, four eyes and satisfied where
  // present, unlike the checkbox lines of the detail view.
  if (const Json& requirements = array_member(impact, "requirements"); !requirements.empty()) {
    out += "\nrequirements:\n";
    for (const Json& r : requirements) {
      const std::string* team = string_member(r, "team");
      out += fmt::format("  {}{}{}{}: {}\n", text_member(r, "rule"), team ? " team " + *team : "",
                         is_true(r, "four_eyes") ? ", four eyes" : "", is_true(r, "satisfied") ? " (satisfied)" : "",
                         text_member(r, "reason"));
    }
  }
  return out;
}

// The server as shown by url_for_display with trailing slashes trimmed, then the number as JSON
// text: 42 gives ".../delivery/changes/42".
std::string change_set_link(std::string_view server, const Json& number) {
  return fmt::format("{}/delivery/changes/{}", without_trailing_slashes(url_for_display(server)), json::dump(number));
}

// Without a transport, or when it names no server, the link is built on the empty server text.
std::string change_set_link(const CommandContext& ctx, const Json& number) {
  std::optional<std::string> server = ctx.api ? ctx.api->server() : std::nullopt;
  return change_set_link(server.value_or(""), number);
}

// Passes only when validation.ok and validated are both true; any other value, or a missing
// member, counts as not passed.
bool validation_passed(const Json& change_set) {
  return is_true(member(change_set, "validation"), "ok") && is_true(change_set, "validated");
}

const std::vector<std::string> kChangesetHeaders = {"CHANGE SET", "STATE", "APPROVED", "VALIDATED",
                                                    "AUTHOR",     "BASE",  "TITLE"};

// Cells in the order of kChangesetHeaders; the number gets a "CS-" prefix and the base revision an
// "r" prefix.
TableRow changeset_row(const Json& item) {
  return {"CS-" + member_json_text(item, "number"),
          cell_text(item, "state"),
          value_to_cell(member(item, "approved")),
          value_to_cell(member(item, "validated")),
          cell_text(item, "author"),
          "r" + member_json_text(item, "base_revision"),
          cell_text(item, "title")};
}

// The field block comes first; the validation, impact, requirements and reviews sections follow in
// that order, each only when its member holds something to show.
std::string print_changeset_detail(const Json& change_set, const Json& reviews, std::string_view link) {
  const Json& cs = change_set;
  std::string out = format_fields({
      {"change set", fmt::format("CS-{} {}", member_json_text(cs, "number"), text_member(cs, "title"))},
      {"state", cell_text(cs, "state")},
      {"external ref", cell_text(cs, "external_ref")},
      {"author", cell_text(cs, "author")},
      {"base", "r" + member_json_text(cs, "base_revision")},
      {"files", cell_text(cs, "files_changed")},
      {"validated", value_to_cell(member(cs, "validated"))},
      {"approved", value_to_cell(member(cs, "approved"))},
      {"link", std::string(link)},
  });

  if (std::string diagnostics = diagnostic_lines(cs, "  "); !diagnostics.empty())
    out += "\nvalidation:\n" + diagnostics;

  if (const Json& impact = member(cs, "impact"); impact.is_object())
    out += "\nimpact:\n" + indent_lines(format_impact_summary(impact, {}), true);

  if (const Json& requirements = member(cs, "requirements"); requirements.is_array() && !requirements.empty()) {
    out += "\nrequirements:\n";
    for (const Json& r : requirements) out += requirement_line(r);
  }

  if (const Json& items = member(reviews, "items"); items.is_array() && !items.empty())
    out += "\nreviews:\n" + indent_lines(table_from_items(items, kReviewColumns));
  return out;
}

// Diagnostics, unindented, come before the verdict line, which takes the verdict from `passed`
// rather than from the change set.
std::string print_changeset_validate_result(const Json& change_set, bool passed) {
  return diagnostic_lines(change_set, "") +
         fmt::format("CS-{}: validation {}\n", member_json_text(change_set, "number"), passed ? "passed" : "failed");
}

std::string changeset_revert_text(const Json& answer, int64_t rev, std::string_view link) {
  return fmt::format("CS-{} draft reverting r{}: {} file(s)\n{}\n", member_json_text(answer, "number"), rev,
                     member_json_text(answer, "files_changed"), link);
}

std::string changeset_review_text(const Json& answer, const Json& change_set) {
  return fmt::format("{} CS-{} as {}\n", text_member(answer, "decision"), member_json_text(change_set, "number"),
                     cell_text(answer, "acting_teams"));
}

// The number comes from the change set and the revision from the merge answer; each rollout adds a
// line when rollouts is an array.
std::string changeset_merge_text(const Json& answer, const Json& change_set) {
  std::string out =
      fmt::format("merged CS-{} as r{}\n", member_json_text(change_set, "number"), member_json_text(answer, "revision"));
  if (const Json& rollouts = member(answer, "rollouts"); rollouts.is_array())
    for (const Json& r : rollouts)
      out += fmt::format("rollout RO-{} ({}) {}\n", member_json_text(r, "number"), text_member(r, "agent_kind"),
                         text_member(r, "state"));
  return out;
}

// Diagnostics first, then number and state, with ", approved" only when approved is true, and the
// link on its own line.
std::string changeset_submitted_text(const Json& answer, std::string_view link) {
  return diagnostic_lines(answer, "") + fmt::format("CS-{} {}{}\n{}\n", member_json_text(answer, "number"),
                                                    text_member(answer, "state"),
                                                    is_true(answer, "approved") ? ", approved" : "", link);
}

// These wrappers pass the answer to print_reply with a builder that captures the extra values it
// needs by reference, so the builder must not outlive the call.
Status print_changeset_validate(CommandContext& ctx, const Json& change_set, bool passed) {
  return print_reply(ctx, change_set, [&](const Json& cs) { return print_changeset_validate_result(cs, passed); });
}

Status print_changeset_revert(CommandContext& ctx, const Json& answer, int64_t rev, std::string_view link) {
  return print_reply(ctx, answer, [&](const Json& a) { return changeset_revert_text(a, rev, link); });
}

Status print_changeset_review(CommandContext& ctx, const Json& answer, const Json& change_set) {
  return print_reply(ctx, answer, [&](const Json& a) { return changeset_review_text(a, change_set); });
}

Status print_changeset_merge(CommandContext& ctx, const Json& answer, const Json& change_set) {
  return print_reply(ctx, answer, [&](const Json& a) { return changeset_merge_text(a, change_set); });
}

Status print_changeset_validation(CommandContext& ctx, const Json& answer, std::string_view link) {
  return print_reply(ctx, answer, [&](const Json& a) { return changeset_submitted_text(a, link); });
}

}  // namespace qm
