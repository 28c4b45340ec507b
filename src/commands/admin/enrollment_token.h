// `enrollment-token`: the credentials agents enroll with. Creating one shows
// its secret once, with the shell lines that enroll an agent of its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "core/types.h"
#include "output/context.h"

namespace qm {

struct EnrollmentTokenCmd {
  struct List {};
  struct Create {
    std::string name;
    AgentKind kind = AgentKind::Telegraf;
    std::vector<std::string> labels;
    std::optional<std::string> host_kind;
    std::optional<std::string> host_availability;
    std::optional<std::string> owner;
    std::optional<std::string> mode;
    bool requires_approval = false;
    std::optional<int64_t> max_uses;
    std::optional<std::string> expires;
  };
  struct Revoke {
    std::string id;
  };
  std::variant<List, Create, Revoke> command;

  static args::Command& define(args::Command& c);
  static Result<EnrollmentTokenCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_enrollment_token_command(CommandContext& ctx, const EnrollmentTokenCmd& cmd);

// The install recipe for an agent kind: a line that reads the token into
// QUILLMESH_ENROLLMENT_TOKEN without echoing it, then the kind's enroll and
// service lines. The recipe never holds the token. An agent URL with a
// character beyond letters, digits and ":/._-" is single-quoted, since the
// lines are meant for a root shell.
std::string print_enrollment_instructions(std::string_view kind, std::string_view agent_url);

const cli::TopCommand& enrollment_token_command();

}  // namespace qm
