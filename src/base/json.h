// JSON text: our own reader and writer over nlohmann::json values (whose
// objects keep members in byte order of their names).
#pragma once

#include <cstdint>
#include <functional>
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

// The memory a document may take once read. A few bytes of text can stand
// for a hundred bytes of values ("{}," is an object of its own), so a bound
// on the text alone does not bound the memory: the reader adds up what each
// value it builds takes (its slot, the container or string behind it, and
// the allocator's share) and refuses the document past the budget, before
// the memory is gone. With an answer of the 256 MiB the transport takes at
// most, this keeps the process under about a GiB.
inline constexpr uint64_t kMemoryBudget = uint64_t{640} << 20;
// The payload of the error of a document refused for its budget.
struct TooLarge {
  uint64_t budget;
};

// Reads one JSON document (RFC 8259, UTF-8, no byte-order mark).
// Non-negative integers become u64, negative ones that fit i64, every other
// number a double ("-0" a negative zero); a number too large for a double is
// an error, one too small reads as zero. Of repeated keys the last wins.
// Errors end with " at line L column C" (1-based, columns in characters).
// A document that would take more than `memory_budget` bytes is refused
// ("the document would take more than N MiB once read", with TooLarge).
Result<Json> parse(std::string_view text, uint64_t memory_budget = kMemoryBudget);
// The same, but a key given twice in one object is refused ("duplicate key").
Result<Json> parse_unique_keys(std::string_view text);
// Whether the text holds nothing but the white space JSON allows around a
// document (space, tab, line feed, carriage return): no document at all.
bool is_blank(std::string_view text);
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
// The same for text that may be too large to hold whole (deep indents make
// the pretty text of a document many times its compact size): whenever
// `out` has grown past about a MiB at the end of a line, it goes to `flush`
// and is emptied; what is left at the end stays in `out`. The first error
// of `flush` ends the writing and is returned.
using TextSink = std::function<Status(std::string_view)>;
Status append_pretty(std::string& out, const Json& value, int indent, const TextSink& flush);

}  // namespace json
}  // namespace qm
