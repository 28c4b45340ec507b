/*
 * Runs the platform command group: tenants are listed, shown, patched and deleted; signed catalog
 * bundles are uploaded; and platform audit events are printed. define nests the tenant and catalog
 * groups and the audit subcommand under one command, and from_matches rebuilds that shape as
 * nested variants. run_platform_command visits them, with one run_platform_subcommand overload per
 * nested command and one run_tenant_subcommand overload per tenant action. Each tenant action
 * turns its tenant reference into a path segment before anything else, so a bad reference stops it
 * before a file is read or a request is sent.
 */
#include "commands/admin/platform.h"

#include <fmt/format.h>

#include "base/files.h"
#include "cli/arg_parsers.h"
#include "cli/helpers.h"
#include "commands/admin/audit.h"
#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "http/wait.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kTenantsPath = "/api/v1/platform/tenants";

constexpr Column kTenantColumns[] = {
    {"SLUG", "slug"}, {"NAME", "display_name"}, {"STATE", "state"}, {"ID", "id"}, {"CREATED", "created_at"},
};

// Show, update and delete all build their URL here, so a reference that cannot become a path
// segment fails all three the same way.
Result<std::string> tenant_path(CommandContext& ctx, const std::string& tenant) {
  return fmt::format("{}/{}", kTenantsPath, TRY(platform_tenant_path_segment(ctx, tenant)));
}

HandlerOutcome run_tenant_subcommand(CommandContext& ctx, const PlatformTenantCmd::List&) {
  TRY(print_paged_list(ctx, std::string(kTenantsPath), kTenantColumns));
  return 0;
}

HandlerOutcome run_tenant_subcommand(CommandContext& ctx, const PlatformTenantCmd::Show& a) {
  Json tenant = TRY(api_get_json(*ctx.api, TRY(tenant_path(ctx, a.tenant)), Expect::Document));
  TRY(print_reply(ctx, tenant, platform_tenant_detail_text));
  return 0;
}

HandlerOutcome run_tenant_subcommand(CommandContext& ctx, const PlatformTenantCmd::Update& a) {
  // The tenant first: a reference that names no tenant leaves the file unread.
  std::string path = TRY(tenant_path(ctx, a.tenant));
  // The file is taken relative to ctx.cwd. Under std::filesystem's operator/, an absolute argument
  // replaces cwd entirely.
  Json body = TRY(cli::read_json_file(ctx.cwd / a.file));
  Json reply = TRY(api_patch_json(*ctx.api, std::move(path), body));
  TRY(print_outcome(ctx, reply, fmt::format("updated tenant {}", a.tenant)));
  return 0;
}

HandlerOutcome run_tenant_subcommand(CommandContext& ctx, const PlatformTenantCmd::Delete& a) {
  // The server removes a tenant in the background; nothing here waits for it.
  Json reply = TRY(api_delete(*ctx.api, TRY(tenant_path(ctx, a.tenant))));
  TRY(print_outcome(ctx, reply, fmt::format("deleting tenant {}", a.tenant)));
  return 0;
}

HandlerOutcome run_platform_subcommand(CommandContext& ctx, const PlatformTenantCmd& cmd) {
  return std::visit([&](const auto& a) { return run_tenant_subcommand(ctx, a); }, cmd.command);
}

HandlerOutcome run_platform_subcommand(CommandContext& ctx, const PlatformCatalogCmd& cmd) {
  // std::get cannot fail here: Import is the variant's only alternative.
  const std::filesystem::path file = ctx.cwd / std::get<PlatformCatalogCmd::Import>(cmd.command).file;
  // The bundle goes as it is: its signature is the server's to check.
  std::string bundle = TRY(read_file_bytes(file));
  ApiRequest request = new_request(Method::Post, "/api/v1/platform/catalog/bundles");
  request.body = std::move(bundle);
  // The bytes are sent untouched, labelled application/octet-stream, not as a JSON body.
  request = with_header(std::move(request), "content-type", "application/octet-stream");
  ApiResponse response = TRY(api_send_checked(*ctx.api, std::move(request)));
  // A body that is no JSON is no operation to follow: the import is done,
  // and JSON mode says {"ok": true} for it as for an empty one.
  Json answer = TRY(read_answer(response.body, Method::Post, "/api/v1/platform/catalog/bundles", Expect::Any));
  // The operation is followed only when all three conditions hold: a 202 status, waiting not
  // turned off, and an answer whose id is a string. For example, a 200, or a 202 without an id,
  // prints the answer as it came.
  if (response.status == 202 && !ctx.no_wait && member(answer, "id").is_string()) {
    WaitContext wait = wait_context(ctx);
    // The result of wait_operation replaces the first answer, so print_outcome shows what the wait
    // returned, not the acceptance.
    answer = TRY(wait_operation(wait, answer));
  }
  TRY(print_outcome(ctx, answer, fmt::format("imported {}", display_path(file))));
  return 0;
}

HandlerOutcome run_platform_subcommand(CommandContext& ctx, const PlatformCmd::Audit& a) {
  std::optional<std::string> tenant_id;
  // The tenant reference is resolved to its id first, because the query filters by tenant_id.
  // Without --tenant, no lookup is made.
  if (a.tenant) tenant_id = TRY(resolve_platform_tenant(ctx, *a.tenant));
  TRY(print_audit_events_table(
      ctx, with_query_string("/api/v1/platform/audit/events", {{"tenant_id", tenant_id}, {"action", a.action}})));
  return 0;
}

}  // namespace

// ---- Arguments

args::Command& PlatformTenantCmd::define(args::Command& c) {
  c.subcommand("list", "Tenants");
  c.subcommand("show", "A tenant").positional("tenant").required();
  // update takes two positionals in this order: the tenant, then the patch file, which is marked
  // as a path.
  args::Command& update = c.subcommand("update", "Update a tenant (JSON patch body from a file)");
  update.positional("tenant").required();
  update.positional("file").required().path();
  c.subcommand("delete", "Delete a tenant").positional("tenant").required();
  return c;
}

Result<PlatformTenantCmd> PlatformTenantCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return PlatformTenantCmd{List{}};
  if (sub->name == "show") return PlatformTenantCmd{Show{TRY(s.required<std::string>("tenant"))}};
  if (sub->name == "update") {
    std::string tenant = TRY(s.required<std::string>("tenant"));
    std::filesystem::path file = TRY(s.required<std::filesystem::path>("file"));
    return PlatformTenantCmd{Update{std::move(tenant), std::move(file)}};
  }
  if (sub->name == "delete") return PlatformTenantCmd{Delete{TRY(s.required<std::string>("tenant"))}};
  return args::invalid_subcommand_error(sub->name);
}

args::Command& PlatformCatalogCmd::define(args::Command& c) {
  c.subcommand("import", "Import a signed catalog bundle").positional("file").required().path();
  return c;
}

Result<PlatformCatalogCmd> PlatformCatalogCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "import") return PlatformCatalogCmd{Import{TRY(sub->matches.required<std::filesystem::path>("file"))}};
  return args::invalid_subcommand_error(sub->name);
}

args::Command& PlatformCmd::define(args::Command& c) {
  // Both groups reuse their own define, so their subcommands sit one level deeper: platform tenant
  // show T, platform catalog import F.
  PlatformTenantCmd::define(c.group("tenant", "Tenants"));
  PlatformCatalogCmd::define(c.group("catalog", "Catalog bundles"));
  args::Command& audit = c.subcommand("audit", "Platform audit events");
  audit.option("tenant");
  audit.option("action");
  return c;
}

Result<PlatformCmd> PlatformCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "tenant") return PlatformCmd{TRY(PlatformTenantCmd::from_matches(s))};
  if (sub->name == "catalog") return PlatformCmd{TRY(PlatformCatalogCmd::from_matches(s))};
  // Both audit filters are optional and are passed on exactly as typed; only the handler resolves
  // the tenant.
  if (sub->name == "audit") return PlatformCmd{Audit{s.optional<std::string>("tenant"), s.optional<std::string>("action")}};
  return args::invalid_subcommand_error(sub->name);
}

// ---- Views and handler

std::string platform_tenant_detail_text(const Json& tenant) {
  Fields fields;
  // Anything but an object leaves fields empty, so an array or null gives an empty text.
  if (tenant.is_object())
    for (const auto& [key, value] : tenant.items()) fields.emplace_back(key, value_to_cell(value));
  return format_fields(fields);
}

HandlerOutcome run_platform_command(CommandContext& ctx, const PlatformCmd& cmd) {
  // Overload resolution picks the handler from the variant's alternative: a nested tenant or
  // catalog command, or Audit.
  return std::visit([&](const auto& a) { return run_platform_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& platform_command() {
  // Built once on first use; the run lambda expects the PlatformCmd that from_matches produced
  // inside the std::any.
  static const cli::TopCommand row{
      .name = "platform",
      .help = "Platform administration (platform admins)",
      .kind = cli::TopCommand::Kind::Group,
      .define = &PlatformCmd::define,
      .from_matches = &cli::any_from_matches<PlatformCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_platform_command(ctx, std::any_cast<const PlatformCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
