/*
 * Implements `assistant providers`: `get` prints the server's provider list as a table, and `set`
 * reads a JSON file and replaces the whole list with one PUT. define builds the argument grammar,
 * and from_matches turns the matched subcommand into a variant. The run functions visit that
 * variant down to one handler per alternative. The `set` path reads the current list first only to
 * take its entity tag, so the GET must come before the PUT.
 */
#include "commands/admin/assistant.h"

#include <fmt/format.h>

#include "cli/arg_parsers.h"
#include "commands/common.h"
#include "http/api.h"
#include "output/output.h"

namespace qm {

using cli::HandlerOutcome;

namespace {

constexpr std::string_view kProvidersPath = "/api/v1/assistant/providers";

constexpr Column kProviderColumns[] = {
    {"NAME", "name"},         {"KIND", "kind"},       {"BASE URL", "base_url"},
    {"API KEY", "api_key_set"}, {"ENABLED", "enabled"}, {"MODELS", "models"},
};

HandlerOutcome run_providers_subcommand(CommandContext& ctx, const ProvidersCmd::Get&) {
  TRY(print_fetched(ctx, std::string(kProvidersPath), kProviderColumns));
  return 0;
}

HandlerOutcome run_providers_subcommand(CommandContext& ctx, const ProvidersCmd::Set& a) {
  Json providers = TRY(cli::read_json_file(ctx.cwd / a.file));
  // A bare array is wrapped, so [a, b] becomes {"items": [a, b]}; any other JSON is sent
  // unchanged.
  if (providers.is_array()) providers = Json{{"items", std::move(providers)}};
  // A fresh entity tag: the replacement is refused if the list changes
  // between this read and the write.
  ApiResponse current = TRY(api_send_checked(*ctx.api, new_request(Method::Get, std::string(kProvidersPath))));
  ApiRequest put = with_json_body(new_request(Method::Put, std::string(kProvidersPath)), providers);
  // Without an etag header the PUT goes out with no if-match, so a change made in between is not
  // detected.
  if (std::optional<std::string> etag = find_header(current.headers, "etag"))
    put = with_header(std::move(put), "if-match", std::move(*etag));
  ApiResponse response = TRY(api_send_checked(*ctx.api, std::move(put)));
  // The replacement is made once the PUT succeeds; a body that is no JSON
  // only counts no providers (and JSON mode says {"ok": true}).
  Json reply = TRY(read_answer(response.body, Method::Put, kProvidersPath, Expect::Any));
  // The count comes from the reply, not the file: a reply of {"items": [x, y]} prints "set 2
  // provider(s)".
  TRY(print_outcome(ctx, reply, fmt::format("set {} provider(s)", array_member(reply, "items").size())));
  return 0;
}

HandlerOutcome run_assistant_subcommand(CommandContext& ctx, const ProvidersCmd& cmd) {
  // Overload resolution on the alternative's type picks the Get or the Set handler.
  return std::visit([&](const auto& a) { return run_providers_subcommand(ctx, a); }, cmd.command);
}

}  // namespace

args::Command& ProvidersCmd::define(args::Command& c) {
  c.subcommand("get", "The providers");
  c.subcommand("set", "Replace the provider list from a JSON file ({\"items\": [...]})")
      .positional("file")
      .required()
      .path();
  return c;
}

Result<ProvidersCmd> ProvidersCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "get") return ProvidersCmd{Get{}};
  // Any subcommand name other than the two defined reaches the invalid-subcommand error.
  if (sub->name == "set") return ProvidersCmd{Set{TRY(sub->matches.required<std::filesystem::path>("file"))}};
  return args::invalid_subcommand_error(sub->name);
}

args::Command& AssistantCmd::define(args::Command& c) {
  ProvidersCmd::define(c.group("providers", "LLM providers"));
  return c;
}

Result<AssistantCmd> AssistantCmd::from_matches(const args::Matches& m) {
  const args::SubcommandMatch* sub = TRY(m.required_subcommand());
  if (sub->name == "providers") return AssistantCmd{TRY(ProvidersCmd::from_matches(sub->matches))};
  return args::invalid_subcommand_error(sub->name);
}

HandlerOutcome run_assistant_command(CommandContext& ctx, const AssistantCmd& cmd) {
  return std::visit([&](const auto& a) { return run_assistant_subcommand(ctx, a); }, cmd.command);
}

const cli::TopCommand& assistant_command() {
  static const cli::TopCommand row{
      .name = "assistant",
      .help = "Assistant settings",
      .kind = cli::TopCommand::Kind::Group,
      .define = &AssistantCmd::define,
      .from_matches = &cli::any_from_matches<AssistantCmd>,
      .run = [](std::any& value, CommandContext& ctx) {
        // The std::any must hold an AssistantCmd; any other content makes std::any_cast throw
        // std::bad_any_cast.
        return run_assistant_command(ctx, std::any_cast<const AssistantCmd&>(value));
      },
  };
  return row;
}

}  // namespace qm
