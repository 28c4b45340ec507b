/*
 * Judges the tags and alert labels of one template use and appends a Diagnostic for each fault,
 * each stamped with the input's file and path. validate_use_tags runs four passes in a fixed
 * order: layer kind, form of every entry, reserved names, then overlap. Findings therefore come
 * out in that order, and within a pass keys follow the map's byte order.
 */
#include "spec/checks/use_tags.h"

#include <array>

#include <fmt/format.h>

#include "core/types.h"

namespace qm::spec {

bool is_tag_name(std::string_view key) {
  if (key.empty() || key.starts_with("__")) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(key[0]) && key[0] != '_') return false;
  for (char c : key)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

bool is_reserved_tag(std::string_view key) {
  return key == "template" || key == "template_version" || key == "host";
}

void validate_use_tags(const UseTagsInput& input, std::vector<Diagnostic>& findings) {
  const auto add = [&](std::string_view code, std::string message) {
    Diagnostic finding;
    finding.code = code;
    finding.message = std::move(message);
    finding.file = std::string(input.file);
    finding.path = std::string(input.path);
    findings.push_back(std::move(finding));
  };
  // Walking both maps through this array puts tag findings ahead of alert-label findings in each
  // pass.
  const std::array<const std::map<std::string, std::string>*, 2> tables = {&input.tags,
                                                                           &input.alert_labels};

  if (!input.telegraf_layer && (!input.tags.empty() || !input.alert_labels.empty()))
    add("template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers");
  for (const auto* table : tables)
    for (const auto& [key, value] : *table)
      if (!is_tag_name(key) || !is_printable_text(value))
        add("spec.invalid_tag", fmt::format("invalid tag or label {}", key));
  for (const auto* table : tables)
    for (const auto& [key, value] : *table)
      if (is_reserved_tag(key)) add("template.tag", fmt::format("tag {} is reserved", key));
  // Stops at the first shared key, so there is at most one overlap finding; with tags b and a both
  // shared, it names a.
  for (const auto& [key, value] : input.tags) {
    if (input.alert_labels.contains(key)) {
      add("template.tag", fmt::format("{} is both a tag and an alert label", key));
      break;
    }
  }
}

}  // namespace qm::spec
