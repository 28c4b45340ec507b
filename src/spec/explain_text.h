// The text form of an explain reply: for each configuration path its value,
// then the contributions that set it, the winner first, each with the spec
// files it comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace qm::spec {

struct ExplainContributor {
  std::string file;
  std::optional<std::string> template_;
  std::optional<std::string> template_file;
  std::optional<std::string> use;
  std::vector<std::string> target_sets;
  std::optional<int64_t> precedence;
  std::optional<std::string> directive;  // never "set" or "absent": those are the default
  std::optional<Json> value;
  bool operator==(const ExplainContributor&) const = default;
};

struct ExplainEntry {
  std::string path;
  std::optional<Json> value;  // none: the path is removed
  std::vector<ExplainContributor> contributors;
  bool operator==(const ExplainEntry&) const = default;
};

// The reply's `entries`, in order. Members of the wrong type count as
// missing; a reply of any shape reads without failing.
std::vector<ExplainEntry> read_explain_entries(const Json& reply);

// One line per entry and one indented line per contributor.
std::string render_explain_text(const std::vector<ExplainEntry>& entries);

}  // namespace qm::spec
