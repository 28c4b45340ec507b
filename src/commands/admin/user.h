// `user`: the tenant's members: listed, added as local users, disabled and
// enabled. A member is named by subject, email, display name or id.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct UserCmd {
  struct List {};
  struct Add {
    std::string username;
  };
  struct Disable {
    std::string user;
  };
  struct Enable {
    std::string user;
  };
  std::variant<List, Add, Disable, Enable> command;

  static args::Command& define(args::Command& c);
  static Result<UserCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_user_command(CommandContext& ctx, const UserCmd& cmd);

// Sets the member's `disabled` flag and reports it with the text as typed.
Status set_user_state(CommandContext& ctx, const std::string& user, bool disabled);

const cli::TopCommand& user_command();

}  // namespace qm
