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

// An integer member within the signed 64-bit range; none for anything else
// (missing, null, a float, a string, an unsigned beyond the range).
std::optional<int64_t> int64_member(const Json& object, std::string_view key);

// In JSON mode the reply pretty-printed and nothing else; otherwise the text
// that `render` builds from it, written unchanged.
// A one-line effect message ("forgot host web-1"); in JSON mode the object
// {"message": text, "ok": true}, which scripts test for success.
Status print_message(CommandContext& ctx, std::string_view text);

template <class Render>
Status print_reply(CommandContext& ctx, const Json& reply, Render&& render) {
  if (ctx.json) return print_json_pretty(ctx, reply);
  return write_stdout(ctx, render(reply));
}

}  // namespace qm
