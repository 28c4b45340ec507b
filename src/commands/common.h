// What every command group's handler shares between fetching a reply and
// printing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

// The member `key` of an object; null when the value is no object or has no
// such member.
const Json& member(const Json& object, std::string_view key);

// Whether the member holds the JSON value true: "true", 1 or a missing key
// all count as not true.
bool is_true(const Json& object, std::string_view key);

// An integer member within the signed 64-bit range; none for anything else
// (missing, null, a float, a string, an unsigned beyond the range).
std::optional<int64_t> int64_member(const Json& object, std::string_view key);

// A count: an integer member from 0 to 2^64-1; none for a negative or
// fractional number and for anything else.
std::optional<uint64_t> count_member(const Json& object, std::string_view key);

// In JSON mode the reply pretty-printed and nothing else; otherwise the text
// that `render` builds from it, written unchanged.
template <class Render>
Status print_reply(CommandContext& ctx, const Json& reply, Render&& render) {
  if (ctx.json) return print_json_pretty(ctx, reply);
  return write_stdout(ctx, render(reply));
}

}  // namespace qm
