#include "commands/lookups.h"

#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "base/usage_error.h"
#include "base/uuid.h"
#include "commands/common.h"
#include "http/api.h"

namespace qm {

namespace {

// The object's string `id`; none when it has no such member.
std::optional<std::string> id_of(const Json& object) {
  if (const std::string* id = string_member(object, "id")) return *id;
  return std::nullopt;
}

// The text itself when it is a UUID; else the string `id` of the first
// object of the collection whose `key` equals it, read page by page. None
// when no object matches or the first match has no string id.
Result<std::optional<std::string>> find_id(CommandContext& ctx, const std::string& path, std::string_view key,
                                           std::string_view text) {
  if (is_uuid_text(text)) return std::optional<std::string>(text);
  std::optional<Json> found = TRY(api_find_in_pages(*ctx.api, path, key, text));
  return found ? id_of(*found) : std::nullopt;
}

}  // namespace

bool user_matches_name(const Json& user, std::string_view text) {
  for (std::string_view key : {"subject", "email", "display_name"}) {
    const std::string* value = string_member(user, key);
    if (value && equal_ignoring_ascii_case(*value, text)) return true;
  }
  return false;
}

Result<std::string> resolve_team(CommandContext& ctx, std::string_view team) {
  return resolve_name_in_list(ctx, "/api/v1/teams", "slug", team, fmt::format("no team {}", team));
}

Result<std::string> resolve_member(CommandContext& ctx, std::string_view user) {
  if (is_uuid_text(user)) return std::string(user);
  // The server may narrow the list by `q`, but how it matches is its own
  // affair: every user it returns is tested again here.
  const std::string path = with_query_string("/api/v1/users", {{"q", std::string(user)}});
  size_t matches = 0;
  std::optional<std::string> id;
  TRY(api_walk_pages(*ctx.api, path, [&](Json& page, bool) -> Result<PageWalk> {
    for (const Json& candidate : array_member(page, "items")) {
      if (!user_matches_name(candidate, user)) continue;
      // A second match settles the answer; later pages cannot undo it.
      if (++matches > 1) return PageWalk::Stop;
      id = id_of(candidate);
    }
    return PageWalk::Continue;
  }));
  if (matches > 1) return usage_error(fmt::format("{} matches several members; give the id", user));
  // A match without an id would send the next request to the collection
  // path instead of the user's own.
  if (matches == 0 || !id) return Error(fmt::format("no member {}", user));
  return *id;
}

Result<std::string> resolve_name_in_list(CommandContext& ctx, std::string_view path, std::string_view key,
                                         std::string_view value, std::string_view not_found) {
  if (std::optional<std::string> id = TRY(find_id(ctx, std::string(path), key, value))) return *id;
  return Error(not_found.empty() ? fmt::format("no {} in {}", value, path) : std::string(not_found));
}

Result<std::string> resolve_platform_tenant(CommandContext& ctx, std::string_view tenant) {
  const std::string path = with_query_string("/api/v1/platform/tenants", {{"q", std::string(tenant)}});
  return resolve_name_in_list(ctx, path, "slug", tenant, fmt::format("no tenant {}", tenant));
}

Result<std::string> team_path_segment(CommandContext& ctx, std::string_view team) {
  std::string id = TRY(resolve_team(ctx, team));
  return path_segment_from_server(fmt::format("team {}", team), id);
}

Result<std::string> member_path_segment(CommandContext& ctx, std::string_view user) {
  std::string id = TRY(resolve_member(ctx, user));
  return path_segment_from_server(fmt::format("member {}", user), id);
}

Result<std::string> platform_tenant_path_segment(CommandContext& ctx, std::string_view tenant) {
  std::string id = TRY(resolve_platform_tenant(ctx, tenant));
  return path_segment_from_server(fmt::format("tenant {}", tenant), id);
}

Result<std::string> resolve_connector(CommandContext& ctx, std::string_view connector) {
  if (connector.find('/') == std::string_view::npos) return path_segment_arg("CONNECTOR", connector);
  std::optional<Json> found = TRY(api_find_in_pages(*ctx.api, "/api/v1/connectors", "name", connector));
  std::optional<std::string> id = found ? id_of(*found) : std::nullopt;
  if (!id) return usage_error(fmt::format("no connector {}", connector));
  return path_segment_from_server(fmt::format("connector {}", connector), *id);
}

}  // namespace qm
