// JSON text: our own reader and writer over nlohmann::json values (whose
// objects keep members in byte order of their names).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qm {

using Json = nlohmann::json;

namespace json {

// Nesting deeper than this is refused.
inline constexpr int kMaxDepth = 127;

// Reads one JSON document. Errors end with " at line L column C".
Result<Json> parse(std::string_view text);
// Compact text, keys in byte order.
std::string dump(const Json& value);
// Pretty text: two-space indent, no trailing line feed.
std::string dump_pretty(const Json& value);

}  // namespace json
}  // namespace qm
