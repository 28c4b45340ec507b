/*
 * Implements tenant show: the group has one subcommand, and run ignores the parsed value because
 * Show carries no arguments. show_tenant fetches the tenant document and prints it with
 * tenant_detail_text. That text lists the name and state, then one used-against-limit line per
 * resource key, taken from the usage and limits objects.
 */
#include "commands/admin/tenant.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

args::Command& TenantCmd::define(args::Command& c) {
  c.subcommand("show", "Limits and usage");
  return c;
}

Result<TenantCmd> TenantCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "show") return TenantCmd{Show{}};
  return args::invalid_subcommand_error(sub->name);
}

std::string tenant_detail_text(const Json& tenant) {
  // Slug and display name share one line, each "-" when missing, as in "s (-)".
  Fields fields{
      {"tenant", fmt::format("{} ({})", cell_text(tenant, "slug"), cell_text(tenant, "display_name"))},
      {"state", cell_text(tenant, "state")},
  };
  // Either member may be absent or not an object, so each loop below checks is_object before
  // iterating.
  const Json& usage = member(tenant, "usage");
  const Json& limits = member(tenant, "limits");
  // Resource names are members, never JSON Pointers, even when one begins
  // with "/".
  auto add_line = [&](const std::string& key) {
    // Example: usage agents 12 and limits agents 100 give "12 / 100"; a side without the key shows
    // "-".
    fields.emplace_back(key, fmt::format("{} / {}", value_to_cell(member(usage, key)), value_to_cell(member(limits, key))));
  };
  // Usage keys come first, in the order usage.items() yields them.
  if (usage.is_object())
    for (const auto& [key, value] : usage.items()) add_line(key);
  // Limits keys are added only when usage lacks them, so each key gets one line; hosts limited to
  // 50 but unused shows "- / 50".
  if (limits.is_object())
    for (const auto& [key, value] : limits.items())
      if (!usage.is_object() || !usage.contains(key)) add_line(key);
  return format_fields(fields);
}

// Fetches the fixed tenant path and requires a document in reply.
HandlerOutcome show_tenant(CommandContext& ctx) {
  Json tenant = TRY(api_get_json(*ctx.api, "/api/v1/tenant", Expect::Document));
  TRY(print_reply(ctx, tenant, tenant_detail_text));
  return 0;
}

const cli::TopCommand& tenant_command() {
  static const cli::TopCommand row{
      .name = "tenant",
      .help = "The tenant",
      .kind = cli::TopCommand::Kind::Group,
      .define = &TenantCmd::define,
      .from_matches = &cli::any_from_matches<TenantCmd>,
      .run = [](std::any&, CommandContext& ctx) { return show_tenant(ctx); },
  };
  return row;
}

}  // namespace qm
