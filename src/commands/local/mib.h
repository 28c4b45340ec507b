// `mib`: the objects of SNMP MIB files with their numeric identifiers, or
// the Telegraf SNMP input options that poll chosen objects.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "importers/mib/mib.h"
#include "output/context.h"

namespace qm {

struct MibArgs {
  std::vector<std::string> objects;
  bool telegraf = false;
  std::string instance = "inputs.snmp";
  std::vector<std::filesystem::path> files;  // at least one

  static args::Command& define(args::Command& c);
  static Result<MibArgs> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_mib_command(CommandContext& ctx, MibArgs args);

const cli::TopCommand& mib_command();

// The object table (NAME, OID, KIND, SYNTAX, ACCESS, UNITS) and the JSON
// report, written to standard output a piece at a time: the bytes
// render_table and print_json_pretty would give for the whole.
Status write_mib_object_table(CommandContext& ctx, const std::vector<const MibObject*>& objects);
Status write_mib_report(CommandContext& ctx, const MibSet& set, const std::vector<const MibObject*>& objects,
                        const std::optional<std::string>& telegraf);

}  // namespace qm
