/*
 * Implements the `zone` command group. define declares list, create and delete; from_matches turns
 * the parsed subcommand into one ZoneCmd alternative; run_zone_command hands it by std::visit to
 * the matching run_zone_subcommand overload. All three work on the network-zones collection.
 * create sends the CIDR with labels parsed from KEY=VALUE texts, and delete resolves its argument
 * against the listed zones before building the request path.
 */
#include "commands/admin/zone.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kZonesPath = "/api/v1/network-zones";

// Each column pairs a table header with the member of every listed item that fills it.
constexpr Column kZoneColumns[] = {{"ID", "id"}, {"CIDR", "cidr"}, {"LABELS", "labels"}};

HandlerOutcome run_zone_subcommand(CommandContext& ctx, const ZoneCmd::List&) {
  TRY(print_fetched(ctx, std::string(kZonesPath), kZoneColumns));
  return 0;
}

HandlerOutcome run_zone_subcommand(CommandContext& ctx, const ZoneCmd::Create& a) {
  Json labels = TRY(key_value_object(a.labels));
  // The reply's own cidr and id, not the typed text, make the success line.
  Json reply = TRY(api_post_json(*ctx.api, std::string(kZonesPath), Json{{"cidr", a.cidr}, {"labels", labels}},
                                 Expect::Document));
  TRY(print_outcome(ctx, reply, fmt::format("created zone {} ({})", cell_text(reply, "cidr"), cell_text(reply, "id"))));
  return 0;
}

HandlerOutcome run_zone_subcommand(CommandContext& ctx, const ZoneCmd::Delete& a) {
  // The zones path and the `cidr` member are handed to resolve_name_in_list with the typed text;
  // its result, not the text, names the zone in the path and in the message.
  std::string id = TRY(resolve_name_in_list(ctx, kZonesPath, "cidr", a.id));
  // The resolved id becomes a single path segment before the DELETE is sent, and any reply is
  // accepted.
  TRY(api_delete(*ctx.api, fmt::format("{}/{}", kZonesPath, TRY(path_segment_from_server(a.id, id))), Expect::Any));
  TRY(print_outcome(ctx, nullptr, fmt::format("deleted zone {}", id)));
  return 0;
}

}  // namespace

args::Command& ZoneCmd::define(args::Command& c) {
  c.subcommand("list", "Network zones");
  args::Command& create = c.subcommand("create", "Create a zone: CIDR KEY=VALUE\u2026");
  create.positional("cidr").required();
  create.positional("labels").required().repeatable();
  c.subcommand("delete", "Delete a zone").positional("id").required();
  return c;
}

Result<ZoneCmd> ZoneCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return ZoneCmd{List{}};
  if (sub->name == "create") return ZoneCmd{Create{TRY(s.required<std::string>("cidr")), s.list<std::string>("labels")}};
  if (sub->name == "delete") return ZoneCmd{Delete{TRY(s.required<std::string>("id"))}};
  return args::invalid_subcommand_error(sub->name);
}

HandlerOutcome run_zone_command(CommandContext& ctx, const ZoneCmd& cmd) {
  return std::visit([&](const auto& a) { return run_zone_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& zone_command() {
  // Built once on the first call and returned by reference, so every caller shares one row.
  static const cli::TopCommand row{
      .name = "zone",
      .help = "Network zones",
      .kind = cli::TopCommand::Kind::Group,
      .define = &ZoneCmd::define,
      .from_matches = &cli::any_from_matches<ZoneCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_zone_command(ctx, std::any_cast<const ZoneCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
