#include "commands/common.h"

#include <limits>

namespace qm {

const Json& member(const Json& object, std::string_view key) {
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

std::optional<int64_t> int64_member(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

Status print_message(CommandContext& ctx, std::string_view text) {
  if (ctx.json) return print_json_pretty(ctx, Json{{"message", std::string(text)}, {"ok", true}});
  return write_stdout_line(ctx, text);
}

}  // namespace qm
