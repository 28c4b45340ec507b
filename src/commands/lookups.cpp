#include "commands/lookups.h"

#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "base/usage_error.h"
#include "base/uuid.h"
#include "commands/common.h"
#include "http/api.h"

namespace qm {

bool user_matches_name(const Json& user, std::string_view text) {
  for (std::string_view key : {"subject", "email", "display_name"}) {
    const Json& value = member(user, key);
    if (value.is_string() && equal_ignoring_ascii_case(value.get_ref<const std::string&>(), text)) return true;
  }
  return false;
}

Result<std::string> resolve_team(CommandContext& ctx, std::string_view team) {
  if (is_uuid_text(team)) return std::string(team);
  std::optional<Json> found = TRY(api_find_in_pages(*ctx.api, "/api/v1/teams", "slug", team));
  if (const std::string* id = found ? string_member(*found, "id") : nullptr) return *id;
  return Error(fmt::format("no team {}", team));
}

Result<std::string> resolve_member(CommandContext& ctx, std::string_view user) {
  if (is_uuid_text(user)) return std::string(user);
  // The server may narrow the list by `q`, but how it matches is its own
  // affair: every user it returns is tested again here.
  const std::string path = with_query_string("/api/v1/users", {{"q", std::string(user)}});
  size_t matches = 0;
  std::optional<std::string> id;
  TRY(api_walk_pages(*ctx.api, path, [&](Json& page, bool) -> Result<PageWalk> {
    const Json& items = member(page, "items");
    if (!items.is_array()) return PageWalk::Continue;
    for (const Json& candidate : items) {
      if (!user_matches_name(candidate, user)) continue;
      // A second match settles the answer; later pages cannot undo it.
      if (++matches > 1) return PageWalk::Stop;
      if (const std::string* text = string_member(candidate, "id")) id = *text;
      else id.reset();
    }
    return PageWalk::Continue;
  }));
  if (matches > 1) return usage_error(fmt::format("{} matches several members; give the id", user));
  // A match without an id would send the next request to the collection
  // path instead of the user's own.
  if (matches == 0 || !id) return Error(fmt::format("no member {}", user));
  return *id;
}

Result<std::string> team_path_segment(CommandContext& ctx, std::string_view team) {
  return path_segment_from_server(fmt::format("team {}", team), TRY(resolve_team(ctx, team)));
}

Result<std::string> member_path_segment(CommandContext& ctx, std::string_view user) {
  return path_segment_from_server(fmt::format("member {}", user), TRY(resolve_member(ctx, user)));
}

Result<std::string> resolve_connector(CommandContext& ctx, std::string_view connector) {
  if (connector.find('/') == std::string_view::npos) return path_segment_arg("CONNECTOR", connector);
  std::optional<Json> found = TRY(api_find_in_pages(*ctx.api, "/api/v1/connectors", "name", connector));
  const std::string* id = found ? string_member(*found, "id") : nullptr;
  if (!id) return usage_error(fmt::format("no connector {}", connector));
  return path_segment_from_server(fmt::format("connector {}", connector), *id);
}

}  // namespace qm
