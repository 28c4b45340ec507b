// `service-account`: the accounts API tokens can belong to besides the
// caller.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

// Parsed form of a service-account command, one alternative per subcommand, each holding that
// subcommand's arguments.
struct ServiceAccountCmd {
  struct List {};
  struct Create {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> owner;
  };
  struct Delete {
    std::string account;
  };
  // Exactly one alternative is held; the handlers visit it.
  std::variant<List, Create, Delete> command;

  static args::Command& define(args::Command& c);
  static Result<ServiceAccountCmd> from_matches(const args::Matches& m);
};

// Collection path, also used by token creation to look up an owner account by name.
inline constexpr std::string_view kServiceAccountsPath = "/api/v1/service-accounts";

cli::HandlerOutcome run_service_account_command(CommandContext& ctx, const ServiceAccountCmd& cmd);

const cli::TopCommand& service_account_command();

}  // namespace qm
