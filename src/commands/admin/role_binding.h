// `role-binding`: a role granted to a user or a team within the whole
// tenant, one owner team or what a label selector matches, with its expiry
// and the reviews that keep it alive.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct RoleBindingCmd {
  struct List {
    bool due = false;
  };
  struct Create {
    std::optional<std::string> user;
    std::optional<std::string> team;
    std::string role;
    bool tenant = false;
    std::optional<std::string> owner;
    std::optional<std::string> selector;
    std::optional<std::string> expires;
    std::optional<std::string> review_due;
  };
  struct Review {
    std::string id;
    std::optional<std::string> next;
    std::optional<std::string> expires;
    bool no_expiry = false;
  };
  struct Delete {
    std::string id;
  };
  std::variant<List, Create, Review, Delete> command;

  static args::Command& define(args::Command& c);
  static Result<RoleBindingCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_role_binding_command(CommandContext& ctx, const RoleBindingCmd& cmd);

// {"tenant": true}, {"owner": text} or {"selector": its JSON form}; exactly
// one of the three must be asked for.
Result<Json> role_binding_scope(const RoleBindingCmd::Create& args);
// `review_due` always; `expires_at` only when the review changes the expiry.
Json role_binding_review_body(const RoleBindingCmd::Review& args);

const cli::TopCommand& role_binding_command();

}  // namespace qm
