// `inventory`: the records pushed to an inventory connection, replaced from
// a CSV or JSON file (or only weighed, as a dry run) and listed.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

struct InventoryCmd {
  struct Push {
    std::string connection;
    std::filesystem::path file;
    bool dry_run = false;
  };
  struct Records {
    std::string connection;
    bool missing = false;
  };
  std::variant<Push, Records> command;

  static args::Command& define(args::Command& c);
  static Result<InventoryCmd> from_matches(const args::Matches& m);
};

// 0, or 3 for a push that is held or a dry run that would be.
cli::HandlerOutcome run_inventory_command(CommandContext& ctx, const InventoryCmd& cmd);

AnswerTable inventory_records_table();

const cli::TopCommand& inventory_command();

}  // namespace qm
