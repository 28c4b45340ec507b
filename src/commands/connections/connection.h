// `connection`: connections to outside systems that write host labels, their
// runs (started, waited for, applied or discarded when held), and the links
// to a Grafana Cloud stack.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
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

struct ConnectionCmd {
  struct List {};
  struct Show {
    std::string connection;
  };
  struct Create {
    std::filesystem::path file;
  };
  struct Update {
    std::string connection;
    std::filesystem::path file;
  };
  struct Delete {
    std::string connection;
  };
  struct Runs {
    std::string connection;
  };
  struct Run {
    std::string connection;
  };
  struct Apply {
    std::string connection;
    std::string run;
  };
  struct Discard {
    std::string connection;
    std::string run;
  };
  struct CloudSetup {
    std::string connection;
  };
  struct CloudDiscover {
    std::string file;  // "-": standard input
  };
  struct CloudManage {
    std::string connection;
    std::string action;
  };
  struct CloudExport {
    std::string connection;
    std::string layer_path;
    std::string signal;
    std::optional<std::string> change_set;
    std::vector<std::string> measurements;
    std::vector<std::string> inputs;
    std::vector<std::string> labels;
    std::string min_assurance = "low";
  };
  std::variant<List, Show, Create, Update, Delete, Runs, Run, Apply, Discard, CloudSetup, CloudDiscover,
               CloudManage, CloudExport>
      command;

  static args::Command& define(args::Command& c);
  static Result<ConnectionCmd> from_matches(const args::Matches& m);
};

// 0, or 3 for `run` when its operation failed or its run is held.
cli::HandlerOutcome run_connection_command(CommandContext& ctx, const ConnectionCmd& cmd);

// "/api/v1/connections/{}" with the argument as typed in one segment.
Result<std::string> connection_path(std::string_view connection);

// What table mode prints: the tables of lists, and texts whose every line
// ends with a line feed.
AnswerTable connections_table();
std::string connection_detail_text(const Json& connection);
AnswerTable connection_runs_table();

// The `labels` of an export: each KEY=VALUE split at its first "=", a
// later key winning; "--label {}: expected KEY=VALUE" as a usage error.
Result<std::map<std::string, std::string>> export_labels(std::span<const std::string> labels);

const cli::TopCommand& connection_command();

}  // namespace qm
