// `team`: the tenant's teams and their members. Teams are named by slug or
// id, members by subject, email, display name or id (commands/lookups.h).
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

struct TeamMemberCmd {
  struct Add {
    std::string team;
    std::string user;
  };
  struct Remove {
    std::string team;
    std::string user;
  };
  std::variant<Add, Remove> command;

  static args::Command& define(args::Command& c);
  static Result<TeamMemberCmd> from_matches(const args::Matches& m);
};

struct TeamCmd {
  struct List {};
  struct Show {
    std::string team;
  };
  struct Create {
    std::string slug;
    std::optional<std::string> display_name;
    std::optional<std::string> external_id;
  };
  struct Update {
    std::string team;
    std::optional<std::string> display_name;
    std::optional<std::string> external_id;
  };
  struct Delete {
    std::string team;
  };
  std::variant<List, Show, Create, Update, Delete, TeamMemberCmd> command;

  static args::Command& define(args::Command& c);
  static Result<TeamCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_team_command(CommandContext& ctx, const TeamCmd& cmd);

// All three keys; the display name defaults to the slug.
Json team_create_body(const TeamCmd::Create& args);
// Only the options given; an empty external id clears it (null), an empty
// display name is sent as it is.
Json team_update_body(const TeamCmd::Update& args);
// The team's fields, an empty line and its member table.
std::string team_detail_text(const Json& team);

const cli::TopCommand& team_command();

}  // namespace qm
