// The checks of the tags and alert labels a Layer gives its template uses.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostic.h"

namespace qm::spec {

// [A-Za-z_][A-Za-z0-9_]* without a "__" prefix: the names tags and
// Prometheus labels share.
bool is_tag_name(std::string_view key);
// The tags every template use sets itself.
bool is_reserved_tag(std::string_view key);

struct UseTagsInput {
  bool telegraf_layer = false;  // whether the layer's agentKind is telegraf
  std::string_view file;        // the spec file, as the validator names it
  std::string_view path;        // "spec.useDefaults" or "spec.uses.<key>"
  const std::map<std::string, std::string>& tags;
  const std::map<std::string, std::string>& alert_labels;
};

// Appends a finding per fault, all at the input's path: tags on a layer that
// is not telegraf, malformed entries, reserved names, then the first key
// that is both a tag and an alert label. Never stops validation.
void validate_use_tags(const UseTagsInput& input, std::vector<Diagnostic>& findings);

}  // namespace qm::spec
