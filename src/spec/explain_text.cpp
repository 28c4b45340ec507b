#include "spec/explain_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "spec/canonical/canonical.h"

namespace qm::spec {
namespace {

std::optional<std::string> string_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A null counts as no value at all.
std::optional<Json> value_member(const Json& object) {
  auto found = object.find("value");
  if (found == object.end() || found->is_null()) return std::nullopt;
  return *found;
}

ExplainContributor read_contributor(const Json& object) {
  ExplainContributor c;
  c.file = string_member(object, "file").value_or("");
  c.template_ = string_member(object, "template");
  c.template_file = string_member(object, "template_file");
  c.use = string_member(object, "use");
  if (auto sets = object.find("target_sets"); sets != object.end() && sets->is_array())
    for (const Json& set : *sets)
      if (set.is_string()) c.target_sets.push_back(set.get<std::string>());
  if (auto precedence = object.find("precedence"); precedence != object.end())
    c.precedence = json::as_int64(*precedence);
  c.directive = string_member(object, "directive");
  if (c.directive == "set" || c.directive == "absent") c.directive.reset();
  c.value = value_member(object);
  return c;
}

ExplainEntry read_entry(const Json& element) {
  ExplainEntry entry;
  if (!element.is_object()) return entry;
  entry.path = string_member(element, "path").value_or("");
  entry.value = value_member(element);
  if (auto winner = element.find("winner"); winner != element.end() && winner->is_object())
    entry.contributors.push_back(read_contributor(*winner));
  if (auto overridden = element.find("overridden");
      overridden != element.end() && overridden->is_array())
    for (const Json& other : *overridden)
      if (other.is_object()) entry.contributors.push_back(read_contributor(other));
  return entry;
}

std::string source_text(const ExplainContributor& c) {
  if (!c.template_file || !c.use) return c.file;
  if (c.target_sets.empty())
    return fmt::format("{} via {} (use {})", *c.template_file, c.file, *c.use);
  return fmt::format("{} via {} (use {}, reading {})", *c.template_file, c.file, *c.use,
                     fmt::join(c.target_sets, ", "));
}

std::string annotation(const ExplainContributor& c) {
  if (c.precedence && c.directive) return fmt::format("  ({}, {})", *c.precedence, *c.directive);
  if (c.precedence) return fmt::format("  ({})", *c.precedence);
  if (c.directive) return fmt::format("  (route, {})", *c.directive);
  return "  (route)";
}

}  // namespace

std::vector<ExplainEntry> read_explain_entries(const Json& reply) {
  std::vector<ExplainEntry> entries;
  if (!reply.is_object()) return entries;
  auto list = reply.find("entries");
  if (list == reply.end() || !list->is_array()) return entries;
  for (const Json& element : *list) entries.push_back(read_entry(element));
  return entries;
}

std::string render_explain_text(const std::vector<ExplainEntry>& entries) {
  std::string text;
  for (const ExplainEntry& entry : entries) {
    text += fmt::format("{} = {}\n", entry.path,
                        entry.value ? write_canonical_value(*entry.value) : "(removed)");
    for (const ExplainContributor& c : entry.contributors) {
      text += "  \u2190 " + source_text(c) + annotation(c);
      if (c.value) text += " " + write_canonical_value(*c.value);
      text += "\n";
    }
  }
  return text;
}

}  // namespace qm::spec
