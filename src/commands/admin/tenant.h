// `tenant show`: the tenant the context addresses, with how much of each
// counted resource is used against its limit.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct TenantCmd {
  struct Show {};
  std::variant<Show> command;

  static args::Command& define(args::Command& c);
  static Result<TenantCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome show_tenant(CommandContext& ctx);

// "tenant" and "state", then "{used} / {limit}" per resource: the keys of
// `usage` first, then those found only in `limits`.
std::string tenant_detail_text(const Json& tenant);

const cli::TopCommand& tenant_command();

}  // namespace qm
