// `targets`: the server's target sets, their targets (of the current or a
// kept version), versions, comparisons, runs, and pushes of a new list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "output/output.h"

namespace qm {

struct TargetsCmd {
  struct List {};
  struct Show {
    std::string name;
    std::optional<int32_t> version;
    std::optional<std::string> q;
  };
  struct Versions {
    std::string name;
  };
  struct Diff {
    std::string name;
    int32_t version = 0;
    std::optional<int32_t> against;
  };
  struct Runs {
    std::string name;
  };
  struct Push {
    std::string name;
    std::filesystem::path file;
    bool dry_run = false;
  };
  std::variant<List, Show, Versions, Diff, Runs, Push> command;

  static args::Command& define(args::Command& c);
  static Result<TargetsCmd> from_matches(const args::Matches& m);
};

// 0, or 3 for a push that is held or a dry run that would be.
cli::HandlerOutcome run_targets_command(CommandContext& ctx, const TargetsCmd& cmd);

// The request of `show`: the set's path, or a kept version's, then "?q=".
Result<std::string> target_set_show_path(const TargetsCmd::Show& args);

// What table mode prints: the tables of lists, and texts whose every line
// ends with a line feed.
AnswerTable target_set_list_table();
// The detail lines (three for a kept version), a blank line, the targets.
std::string target_set_text(const Json& reply, bool version_form);
// KEY, ADDRESS, NAME and one column per attribute name of any target.
std::string format_target_table(const Json& targets);
// The detail lines of a set and the blank line after them.
std::string target_set_fields_text(const Json& reply, bool version_form);

// The targets table built from targets seen one at a time, each kept as the
// text of its cells alone (a few allocations per target, not a document).
class TargetTable {
 public:
  void add(const Json& target);
  std::string render() const;

 private:
  struct Row {
    // Pieces, each its byte length (7 bits a byte, low first, the top bit
    // set while more follow) then its bytes, so any byte may be inside.
    std::string cells;  // key, address and name
    std::string attrs;  // name and text of each text attribute, by name
  };
  TableRow cells(const Row& row) const;

  std::vector<Row> rows_;
  // std::string orders by unsigned bytes, and the set drops repeats.
  std::set<std::string> names_;
};
AnswerTable target_set_versions_table();
std::string target_diff_text(const Json& reply);
AnswerTable target_set_runs_table();

const cli::TopCommand& targets_command();

}  // namespace qm
