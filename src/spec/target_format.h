// The target format value of a template use: a parameter filled from the
// targets of a target set, written { targets = "<set>", where = { ... },
// format = "..." }, and the format text's own small language of literal
// text, "{{" and "}}" for braces, and {field} placeholders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace qm::spec {

// One condition on a target attribute: the attribute must equal a literal
// text, or the value of a host label (`is_label` with the label key).
struct TargetCondition {
  std::string_view attribute;
  bool is_label = false;
  std::string_view value;
  bool operator==(const TargetCondition&) const = default;
};

struct FormatSegment {
  bool is_field = false;  // a placeholder naming a field, else literal text
  std::string text;
  bool operator==(const FormatSegment&) const = default;
};

// Borrows the texts of the value it was read from.
struct TargetFormat {
  std::string_view targets;
  std::vector<TargetCondition> where;  // by attribute name
  std::vector<FormatSegment> format;
};

// The format used when a value gives none: the target's address.
inline constexpr std::string_view kDefaultTargetFormat = "{address}";

// Nothing when the value is no table with a "targets" key (it is some other
// kind of value); else the read form, or an error whose message is the
// finding's text. The first fault ends the read.
std::optional<Result<TargetFormat>> parse_target_format(const Json& value);

// The segments of a format text, or an error naming the fault. At least
// one field is required.
Result<std::vector<FormatSegment>> parse_format_segments(std::string_view format);

}  // namespace qm::spec
