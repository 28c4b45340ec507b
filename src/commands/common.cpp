#include "commands/common.h"

namespace qm {

const Json& member(const Json& object, std::string_view key) {
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

Status print_message(CommandContext& ctx, std::string_view text) {
  if (ctx.json) return print_json_pretty(ctx, Json{{"message", std::string(text)}, {"ok", true}});
  return write_stdout_line(ctx, text);
}

}  // namespace qm
