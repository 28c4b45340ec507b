/*
 * Implements the trust-anchor command group: list, create from a PEM file, and delete. Create
 * reads the certificate file relative to the context's working directory and sends its text in the
 * body. Delete resolves its argument by name against the list before deleting. The TopCommand row
 * ties define, from_matches and the visiting handler together, as the other admin groups do.
 */
#include "commands/admin/trust_anchor.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "cli/helpers.h"
#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

// Collection path for list, create, delete and the name lookup.
constexpr std::string_view kTrustAnchorsPath = "/api/v1/trust-anchors";

// `not_after` does not end in "_at": the server's text is shown whole.
constexpr Column kTrustAnchorColumns[] = {
    {"ID", "id"},         {"NAME", "name"}, {"SUBJECT", "subject"}, {"NOT AFTER", "not_after"},
    {"CRL", "crl_url"},   {"HOST MAPPING", "host_mapping"},
};

// Fetches and prints the collection with the columns above.
HandlerOutcome run_trust_anchor_subcommand(CommandContext& ctx, const TrustAnchorCmd::List&) {
  TRY(print_fetched(ctx, std::string(kTrustAnchorsPath), kTrustAnchorColumns));
  return 0;
}

HandlerOutcome run_trust_anchor_subcommand(CommandContext& ctx, const TrustAnchorCmd::Create& a) {
  // The PEM text is sent whole and unchecked; a JSON string holds text only.
  std::string pem = TRY(read_file_to_string(ctx.cwd / a.ca_cert));
  // Absent crl_url and host_mapping are sent as null.
  Json body{{"name", a.name},
            {"ca_pem", std::move(pem)},
            {"crl_url", optional_json(a.crl_url)},
            {"host_mapping", optional_json(a.host_mapping)}};
  Json reply = TRY(api_post_json(*ctx.api, std::string(kTrustAnchorsPath), body, Expect::Document));
  TRY(print_outcome(ctx, reply, fmt::format("created trust anchor {} ({})", a.name, cell_text(reply, "id"))));
  return 0;
}

HandlerOutcome run_trust_anchor_subcommand(CommandContext& ctx, const TrustAnchorCmd::Delete& a) {
  // The argument is matched on the name field, so the DELETE goes to the id the lookup found.
  std::string id = TRY(resolve_name_in_list(ctx, kTrustAnchorsPath, "name", a.id));
  TRY(api_delete(*ctx.api, fmt::format("{}/{}", kTrustAnchorsPath, TRY(path_segment_from_server(a.id, id))),
                 Expect::Any));
  // Unlike service-account delete, the message names the resolved id rather than the typed
  // argument.
  TRY(print_outcome(ctx, nullptr, fmt::format("deleted trust anchor {}", id)));
  return 0;
}

}  // namespace

args::Command& TrustAnchorCmd::define(args::Command& c) {
  c.subcommand("list", "Trust anchors");
  args::Command& create = c.subcommand("create", "Add a trust anchor");
  create.positional("name").required();
  // ca_cert is required and declared as a path, and from_matches reads it as
  // std::filesystem::path.
  create.option("ca_cert").required().path().help("CA certificate(s), PEM");
  create.option("crl_url");
  create.option("host_mapping");
  c.subcommand("delete", "Delete a trust anchor").positional("id").required();
  return c;
}

Result<TrustAnchorCmd> TrustAnchorCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return TrustAnchorCmd{List{}};
  if (sub->name == "create") {
    // The name is read before ca_cert, so a missing name is the error reported first.
    std::string name = TRY(s.required<std::string>("name"));
    std::filesystem::path ca_cert = TRY(s.required<std::filesystem::path>("ca_cert"));
    return TrustAnchorCmd{Create{std::move(name), std::move(ca_cert), s.optional<std::string>("crl_url"),
                                 s.optional<std::string>("host_mapping")}};
  }
  if (sub->name == "delete") return TrustAnchorCmd{Delete{TRY(s.required<std::string>("id"))}};
  return args::invalid_subcommand_error(sub->name);
}

// Dispatch by overload over List, Create and Delete.
HandlerOutcome run_trust_anchor_command(CommandContext& ctx, const TrustAnchorCmd& cmd) {
  return std::visit([&](const auto& a) { return run_trust_anchor_subcommand(ctx, a); }, cmd.command);
}

// Built once on first call; run casts the std::any back to TrustAnchorCmd.
const cli::TopCommand& trust_anchor_command() {
  static const cli::TopCommand row{
      .name = "trust-anchor",
      .help = "Trust anchors",
      .kind = cli::TopCommand::Kind::Group,
      .define = &TrustAnchorCmd::define,
      .from_matches = &cli::any_from_matches<TrustAnchorCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_trust_anchor_command(ctx, std::any_cast<const TrustAnchorCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
