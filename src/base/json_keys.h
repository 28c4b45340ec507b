// Canonical member order of JSON values, and the dotted text of key paths.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace qm {

// A copy of `value` whose objects, at every depth, list their members in
// ascending byte order of their names; arrays keep their element order.
Json sort_json_keys(const Json& value);

// The segments joined by ".", each bare when it is non-empty and only ASCII
// letters, digits, '-' and '_', else in its quoted form.
std::string join_display_with_dots(const std::vector<std::string>& segments);

}  // namespace qm
