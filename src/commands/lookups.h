// Names typed for objects turned into the server's ids: a team by its
// slug, a user by subject, email or display name, a connector by its
// "<cluster>/<namespace>" name, listed objects by a name, a platform tenant
// by its slug. A text in one of the UUID forms is the id itself and costs no
// request; nothing is cached, so each call reads its own list.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "output/context.h"

namespace qm {

// The id of the first team whose `slug` equals the text byte for byte;
// "no team {}" when none does or it has no string id.
Result<std::string> resolve_team(CommandContext& ctx, std::string_view team);

// The id of the one user of "/api/v1/users?q=..." that `user_matches_name`
// accepts: "no member {}" when none (or one without a string id) does, the
// usage error "{} matches several members; give the id" when several do.
Result<std::string> resolve_member(CommandContext& ctx, std::string_view user);

// Whether the user's `subject`, `email` or `display_name` equals the text
// with only ASCII letters folded.
bool user_matches_name(const Json& user, std::string_view text);

// The id of the first object of the collection at `path` whose member `key`
// equals the text exactly; `not_found`, or when empty "no {text} in {path}",
// otherwise.
Result<std::string> resolve_name_in_list(CommandContext& ctx, std::string_view path, std::string_view key,
                                         std::string_view value, std::string_view not_found = {});

// The id of the platform tenant whose `slug` equals the text, looked up in
// "/api/v1/platform/tenants?q=..."; "no tenant {}" otherwise.
Result<std::string> resolve_platform_tenant(CommandContext& ctx, std::string_view tenant);

// A connector's id as a path segment: a text without "/" is the id itself;
// a name is looked up over every page of the list, the first connector of
// exactly that name deciding ("no connector {}" as a usage error when none
// matches or its id is no text).
Result<std::string> resolve_connector(CommandContext& ctx, std::string_view connector);

// The resolved ids as request path segments.
Result<std::string> team_path_segment(CommandContext& ctx, std::string_view team);
Result<std::string> member_path_segment(CommandContext& ctx, std::string_view user);
Result<std::string> platform_tenant_path_segment(CommandContext& ctx, std::string_view tenant);

}  // namespace qm
