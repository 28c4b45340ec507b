/*
 * Renders an impact reply as plain text in up to three parts: labelled figures, a table of groups
 * with an agent count column, and the approval requirements. A part is skipped when its member is
 * null, missing or empty, so an empty reply gives empty text.
 */
#include "commands/changeset_views.h"

#include <fmt/format.h>

#include "base/case.h"
#include "commands/common.h"
#include "output/output.h"

namespace qm {

std::string format_impact_summary(const Json& impact, const std::vector<std::string>& keys) {
  constexpr std::pair<std::string_view, std::string_view> kFigures[] = {
      {"agents changed", "agents_changed"},
      {"render errors", "agents_render_error"},
      {"distinct artifacts", "distinct_artifacts"},
      {"by kind", "by_kind"},
  };
  Fields figures;
  // Figures come out in kFigures order, whatever order the reply uses.
  for (const auto& [label, key] : kFigures)
    if (const Json& value = member(impact, key); !value.is_null())
      figures.emplace_back(std::string(label), value_to_cell(value));
  std::string text = figures.empty() ? "" : format_fields(figures);

  if (const Json& groups = member(impact, "groups"); groups.is_array() && !groups.empty()) {
    std::vector<std::string> columns = keys;
    // With no keys given, the columns are the member names of the first group's key object, so
    // members that appear only in later groups' keys are not shown.
    if (columns.empty())
      if (const Json& first = member(groups[0], "key"); first.is_object())
        for (const auto& [name, value] : first.items()) columns.push_back(name);
    std::vector<std::string> headers;
    for (const std::string& column : columns) headers.push_back(to_upper_full(column));
    headers.push_back("AGENTS");
    std::vector<TableRow> rows;
    for (const Json& group : groups) {
      TableRow row;
      const Json& key = member(group, "key");
      for (const std::string& column : columns) row.push_back(value_to_cell(member(key, column)));
      const bool has_count = group.is_object() && group.contains("count");
      const bool has_agents = group.is_object() && group.contains("agents");
      // The count prefers `count`, then `agents`; a group with neither shows a null cell.
      row.push_back(value_to_cell(has_count    ? group.at("count")
                                  : has_agents ? group.at("agents")
                                               : Json(nullptr)));
      rows.push_back(std::move(row));
    }
    text += "\n" + render_table(headers, rows);
  }

  if (const Json& requirements = member(impact, "requirements");
      requirements.is_array() && !requirements.empty()) {
    text += "\nrequirements:\n";
    for (const Json& requirement : requirements) {
      const auto text_of = [&](std::string_view key) {
        const Json& value = member(requirement, key);
        return value.is_string() ? value.get<std::string>() : std::string();
      };
      const Json& team = member(requirement, "team");
      // For example, rule "r1" with team "ops" and four_eyes true gives "  r1 team ops, four eyes:
      // " followed by the reason.
      text += fmt::format("  {}{}{}{}: {}\n", text_of("rule"),
                          team.is_string() ? " team " + team.get<std::string>() : "",
                          is_true(requirement, "four_eyes") ? ", four eyes" : "",
                          is_true(requirement, "satisfied") ? " (satisfied)" : "",
                          text_of("reason"));
    }
  }
  return text;
}

}  // namespace qm
