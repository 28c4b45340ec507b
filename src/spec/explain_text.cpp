/*
 * Reads an explain reply leniently into ExplainEntry values and renders them as text.
 * read_explain_entries walks the reply's `entries` array; an element of the wrong shape becomes an
 * empty entry rather than an error. Each entry lists the winner first, then the overridden
 * contributors in reply order. render_explain_text writes one line per entry with its canonical
 * value or "(removed)", then one arrow line per contributor showing its source, a precedence or
 * route annotation, and its value.
 */
#include "spec/explain_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json_access.h"
#include "spec/canonical/canonical.h"

namespace qm::spec {
namespace {

// A null counts as no value at all.
std::optional<Json> value_member(const Json& object) {
  // A missing member and an explicit null both give nullopt. At entry level this renders as
  // "(removed)", and for a contributor no value is printed.
  const Json& value = member(object, "value");
  if (value.is_null()) return std::nullopt;
  return value;
}

ExplainContributor read_contributor(const Json& object) {
  ExplainContributor c;
  c.file = text_member(object, "file");
  c.template_ = optional_text_member(object, "template");
  c.template_file = optional_text_member(object, "template_file");
  c.use = optional_text_member(object, "use");
  // Names that are not strings are dropped, so ["dc1",2,"dc2"] reads as dc1, dc2.
  for (const Json& set : array_member(object, "target_sets"))
    if (const std::string* name = string_value(set)) c.target_sets.push_back(*name);
  // A precedence that does not fit int64, such as 2.5 or 9223372036854775808, reads as none and
  // renders as "(route)".
  c.precedence = int64_member(object, "precedence");
  c.directive = optional_text_member(object, "directive");
  // "set" and "absent" are cleared here on reading, so neither an annotation nor a reader ever
  // sees them.
  if (c.directive == "set" || c.directive == "absent") c.directive.reset();
  c.value = value_member(object);
  return c;
}

ExplainEntry read_entry(const Json& element) {
  ExplainEntry entry;
  // A non-object element still yields an entry, with an empty path and no value, so it renders " =
  // (removed)".
  if (!element.is_object()) return entry;
  entry.path = text_member(element, "path");
  entry.value = value_member(element);
  // The winner is pushed first so that contributors[0] is always the winner when one exists. A
  // winner that is not a table is skipped.
  if (const Json& winner = member(element, "winner"); winner.is_object())
    entry.contributors.push_back(read_contributor(winner));
  for (const Json& other : array_member(element, "overridden"))
    if (other.is_object()) entry.contributors.push_back(read_contributor(other));
  return entry;
}

std::string source_text(const ExplainContributor& c) {
  // Without both template_file and use, only the layer file is shown, which may be empty. A
  // contributor with template_file but no use therefore prints just its file.
  if (!c.template_file || !c.use) return c.file;
  if (c.target_sets.empty())
    return fmt::format("{} via {} (use {})", *c.template_file, c.file, *c.use);
  return fmt::format("{} via {} (use {}, reading {})", *c.template_file, c.file, *c.use,
                     fmt::join(c.target_sets, ", "));
}

std::string annotation(const ExplainContributor& c) {
  // A contributor with no precedence is labelled "route". Examples: (10), (-3, append), (route,
  // merge), (route).
  if (c.precedence && c.directive) return fmt::format("  ({}, {})", *c.precedence, *c.directive);
  if (c.precedence) return fmt::format("  ({})", *c.precedence);
  if (c.directive) return fmt::format("  (route, {})", *c.directive);
  return "  (route)";
}

}  // namespace

std::vector<ExplainEntry> read_explain_entries(const Json& reply) {
  std::vector<ExplainEntry> entries;
  for (const Json& element : array_member(reply, "entries")) entries.push_back(read_entry(element));
  return entries;
}

std::string render_explain_text(const std::vector<ExplainEntry>& entries) {
  std::string text;
  for (const ExplainEntry& entry : entries) {
    // Values are written in canonical form, so tables come out with sorted keys and strings stay
    // quoted.
    text += fmt::format("{} = {}\n", entry.path,
                        entry.value ? write_canonical_value(*entry.value) : "(removed)");
    for (const ExplainContributor& c : entry.contributors) {
      // Each contributor line starts with two spaces and a left arrow. The contributor's own value
      // is appended only when it had one.
      text += "  \u2190 " + source_text(c) + annotation(c);
      if (c.value) text += " " + write_canonical_value(*c.value);
      text += "\n";
    }
  }
  return text;
}

}  // namespace qm::spec
