// The texts of reading failures: what was found, what was expected, and the
// lists of names a key or an enum value is matched against. Every refusal
// of the readers is built here, so each message exists in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qm::spec {

// Whether a reading error may show the value it found. Where a reference
// to a secret is expected, a text or number found instead is likely the
// secret itself, and messages end up in terminals and logs.
enum class FoundValue : uint8_t { Shown, Redacted };

// "boolean `true`", "integer `-1`", "floating point `1.0`", "string \"a\"",
// "sequence", "map", "unit value"; redacted, "string (redacted)",
// "integer (redacted)" and "floating point (redacted)".
std::string describe_value(const Json& value, FoundValue shown = FoundValue::Shown);

// Shortest round-trip digits, always positional: 1e16 is
// "10000000000000000.0", 1.5e-7 is "0.00000015"; "NaN", "inf", "-inf".
std::string float_text(double value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// "struct Window with 4 elements" ("element" for one).
std::string record_count_text(std::string_view record, size_t fields);

Error invalid_type(const Json& found, std::string_view expected,
                   FoundValue shown = FoundValue::Shown);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(uint64_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string_view> keys);
Error unknown_variant(std::string_view text, std::span<const std::string_view> variants);

}  // namespace qm::spec
