// `token`: API tokens, whose secret the server shows once, at creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct TokenCmd {
  struct List {};
  struct Create {
    std::string name;
    std::optional<std::string> service_account;
    std::vector<std::string> roles;
    std::optional<std::string> expires;
  };
  struct Revoke {
    std::string id;
  };
  std::variant<List, Create, Revoke> command;

  static args::Command& define(args::Command& c);
  static Result<TokenCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_token_command(CommandContext& ctx, const TokenCmd& cmd);

// POSTs the creation `body` to `path` ("/api/v1/tokens",
// "/api/v1/enrollment-tokens"), a POST the retry policy never repeats: one
// command makes at most one token. Its answer, which must hold the token as
// a non-empty string `token`; any other answer is refused before anything
// is shown, so that no script stores an empty credential.
Result<Json> post_token_creation(CommandContext& ctx, std::string_view path, const Json& body);

// The answer's `token` alone on standard output (so that a script can
// capture it), then `notice` on standard error, and below it the lines of
// `after`, if any. The notice names the token but never holds it; it stays
// one line on a terminal, whatever the server's names in it hold. When the
// token line could not be written, standard error says instead that the
// token was not shown and how to revoke it with the command group `group`
// ("token", "enrollment-token"): the token exists on the server, and nobody
// can use it.
Status print_token_once(CommandContext& ctx, const Json& answer, std::string_view notice, std::string_view group,
                        std::string_view after = {});

const cli::TopCommand& token_command();

}  // namespace qm
