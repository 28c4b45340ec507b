// JSON text: our own reader and writer over nlohmann::json values (whose
// objects keep members in byte order of their names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qm {

using Json = nlohmann::json;

namespace json {

// Arrays and objects nested deeper than this are refused.
inline constexpr int kMaxDepth = 127;

// Reads one JSON document (RFC 8259, UTF-8, no byte-order mark).
// Non-negative integers become u64, negative ones that fit i64, every other
// number a double ("-0" a negative zero); a number too large for a double is
// an error, one too small reads as zero. Of repeated keys the last wins.
// Errors end with " at line L column C" (1-based, columns in characters).
Result<Json> parse(std::string_view text);
// The same, but a key given twice in one object is refused ("duplicate key").
Result<Json> parse_unique_keys(std::string_view text);
// An integer within the signed 64-bit range; none for anything else (a
// number with a fraction or an exponent, an unsigned beyond the range,
// another type).
std::optional<int64_t> as_int64(const Json& value);

// Compact text, keys in byte order, integers in full, doubles in the
// shortest form that reads back the same, always with a fraction or an
// exponent (1.0, 1e16, 1e-6); NaN and infinities as null.
std::string dump(const Json& value);
// Pretty text: each element and member on its own line, two-space indent,
// ": " after keys, "[]" and "{}" when empty, no trailing line feed.
std::string dump_pretty(const Json& value);
// Appends the pretty text of `value` as it stands nested `indent` spaces
// deep in a larger pretty document (its inner lines indented further).
void append_pretty(std::string& out, const Json& value, int indent);

}  // namespace json
}  // namespace qm
