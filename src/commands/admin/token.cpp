/*
 * Implements the token command group: list, create and revoke. Create can resolve an owning
 * service account by name, then calls post_token_creation, which refuses any answer without a
 * non-empty token. Without JSON output, it calls print_token_once to split the secret onto
 * standard output from the notice on standard error. Both functions take a path or a command
 * group, so other token kinds can use them.
 */
#include "commands/admin/token.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/admin/service_account.h"
#include "commands/common.h"
#include "commands/lookups.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kTokensPath = "/api/v1/tokens";

// List columns; the secret itself is not among them.
constexpr Column kTokenColumns[] = {
    {"ID", "id"},       {"NAME", "name"},          {"PREFIX", "prefix"},          {"OWNER", "owner"},
    {"ROLES", "roles"}, {"EXPIRES", "expires_at"}, {"LAST USED", "last_used_at"}, {"REVOKED", "revoked"},
};

HandlerOutcome run_token_subcommand(CommandContext& ctx, const TokenCmd::List&) {
  TRY(print_fetched(ctx, std::string(kTokensPath), kTokenColumns));
  return 0;
}

// owner starts as JSON null, so without --service_account the body sends service_account_id null;
// otherwise the name is resolved under the service-account collection.
HandlerOutcome run_token_subcommand(CommandContext& ctx, const TokenCmd::Create& a) {
  Json owner;
  if (a.service_account) owner = TRY(resolve_name_in_list(ctx, kServiceAccountsPath, "name", *a.service_account));
  Json body{{"name", a.name}, {"service_account_id", std::move(owner)}, {"expires_at", optional_json(a.expires)}};
  // The roles key is left out entirely when no --role was given.
  if (!a.roles.empty()) body["roles"] = a.roles;
  Json answer = TRY(post_token_creation(ctx, kTokensPath, body));
  // In JSON mode the whole answer, token included, is printed as one document and the split output
  // is skipped.
  if (ctx.json) {
    TRY(print_json_pretty(ctx, answer));
    return 0;
  }
  // The group "token" feeds the revoke hint shown if standard output fails.
  TRY(print_token_once(ctx, answer,
                       fmt::format("token {} ({}): shown once, store it now", cell_text(answer, "name"),
                                   cell_text(answer, "id")),
                       "token"));
  return 0;
}

HandlerOutcome run_token_subcommand(CommandContext& ctx, const TokenCmd::Revoke& a) {
  // The id is checked as a path segment under the label "ID" and not looked up by name, unlike
  // service-account delete.
  TRY(api_delete(*ctx.api, fmt::format("{}/{}", kTokensPath, TRY(path_segment_arg("ID", a.id))), Expect::Any));
  TRY(print_outcome(ctx, nullptr, fmt::format("revoked token {}", a.id)));
  return 0;
}

}  // namespace

// The repeatable option is spelled --role on the command line but read as the list "roles".
args::Command& TokenCmd::define(args::Command& c) {
  c.subcommand("list", "API tokens");
  args::Command& create = c.subcommand("create", "Create a token; prints it once");
  create.positional("name").required();
  create.option("service_account").help("Owner service account (default: yourself)");
  // Each --role adds one entry to the list sent in the body.
  create.option("roles").long_name("role").repeatable();
  create.option("expires").help("Expiry (RFC 3339)");
  c.subcommand("revoke", "Revoke a token").positional("id").required();
  return c;
}

Result<TokenCmd> TokenCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  const args::Matches& s = sub->matches;
  if (sub->name == "list") return TokenCmd{List{}};
  if (sub->name == "create")
    return TokenCmd{Create{TRY(s.required<std::string>("name")), s.optional<std::string>("service_account"),
                           s.list<std::string>("roles"), s.optional<std::string>("expires")}};
  if (sub->name == "revoke") return TokenCmd{Revoke{TRY(s.required<std::string>("id"))}};
  return args::invalid_subcommand_error(sub->name);
}

Result<Json> post_token_creation(CommandContext& ctx, std::string_view path, const Json& body) {
  Json answer = TRY(api_post_json(*ctx.api, std::string(path), body, Expect::Document));
  const std::string* token = string_member(answer, "token");
  // A missing, non-string or empty token is reported as an unexpected answer to this POST to this
  // path.
  if (!token || token->empty()) return unexpected_answer(Method::Post, path, "no token in it");
  return answer;
}

Status print_token_once(CommandContext& ctx, const Json& answer, std::string_view notice, std::string_view group,
                        std::string_view after) {
  // The token text is written alone on standard output; the outcome decides which messages follow
  // on standard error.
  Status written = write_stdout_line(ctx, text_member(answer, "token"));
  if (written) {
    write_stderr_one_line(ctx, notice);
    if (!after.empty()) write_stderr_line(ctx, after);
    return written;
  }
  std::string noun(group);
  // Dashes become spaces for the message, so "enrollment-token" reads "enrollment token".
  std::replace(noun.begin(), noun.end(), '-', ' ');
  const std::string* id = string_member(answer, "id");
  // With a string id the hint is an exact revoke command; otherwise it says to list first and
  // revoke by ID.
  std::string revoke = id ? fmt::format("quillctl {} revoke {}", group, *id)
                          : fmt::format("quillctl {0} list, then quillctl {0} revoke ID", group);
  write_stderr_one_line(
      ctx, fmt::format("{} {} ({}) was not shown; revoke it:", noun, cell_text(answer, "name"), cell_text(answer, "id")));
  write_stderr_one_line(ctx, "  " + revoke);
  // The failed write status is returned even after the hint, so the command still fails.
  return written;
}

// Dispatch by overload over List, Create and Revoke.
HandlerOutcome run_token_command(CommandContext& ctx, const TokenCmd& cmd) {
  return std::visit([&](const auto& a) { return run_token_subcommand(ctx, a); }, cmd.command);
}

// Built once on first call; run casts the std::any back to TokenCmd.
const cli::TopCommand& token_command() {
  static const cli::TopCommand row{
      .name = "token",
      .help = "API tokens",
      .kind = cli::TopCommand::Kind::Group,
      .define = &TokenCmd::define,
      .from_matches = &cli::any_from_matches<TokenCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_token_command(ctx, std::any_cast<const TokenCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
