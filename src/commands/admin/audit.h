// `audit`: the tenant's audit events, and the sinks the server exports the
// audit chain to, created and changed from JSON files sent as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"

namespace qm {

struct AuditSinkCmd {
  struct List {};
  struct Create {
    std::filesystem::path file;
  };
  struct Update {
    std::string id;
    std::filesystem::path file;
  };
  struct Delete {
    std::string id;
  };
  std::variant<List, Create, Update, Delete> command;

  static args::Command& define(args::Command& c);
  static Result<AuditSinkCmd> from_matches(const args::Matches& m);
};

struct AuditCmd {
  struct Events {
    std::optional<std::string> object;
    std::optional<std::string> actor;
    std::optional<std::string> since;
    std::optional<std::string> action;
  };
  std::variant<Events, AuditSinkCmd> command;

  static args::Command& define(args::Command& c);
  static Result<AuditCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_audit_command(CommandContext& ctx, const AuditCmd& cmd);

// "/api/v1/audit/events" with the filters as query pairs; the usage error
// "--object is KIND/ID" when --object has no "/".
Result<std::string> audit_events_path(const AuditCmd::Events& args);

// Every page of the audit event collection at `path` (a query may be on
// it): in JSON mode the joined document, else the event table with `ts`
// shown uncut.
Status print_audit_events_table(CommandContext& ctx, const std::string& path);

const cli::TopCommand& audit_command();

}  // namespace qm
