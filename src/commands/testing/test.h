// `test`: the tenant's tests with their monitors, runs and history, the
// evidence of a run, and trial runs of a local Test file on an exploration
// runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "commands/testing/explore.h"
#include "output/context.h"

namespace qm {

// One variant per subcommand, in help order.
struct TestCmd {
  struct List {};
  struct Show {
    std::string name;
  };
  struct Runs {
    std::string name;
    bool all = false;
  };
  struct RunShow {
    std::string run;
    std::optional<std::filesystem::path> evidence;
  };
  struct History {
    std::string name;
    std::optional<std::string> environment;
    std::optional<uint16_t> days;  // none: 30, applied by the handler
  };
  struct Try {
    std::filesystem::path file;
    std::optional<std::filesystem::path> out;
    std::optional<std::string> runner;
    std::optional<std::string> environment;
    std::vector<std::string> params;  // every --param, in command-line order
  };
  struct Explore {
    ExploreCmd command;
  };
  struct ImportChrome {
    std::string name;
    std::filesystem::path file;
    std::optional<std::string> owner;
    std::optional<std::string> selector;  // short form, parsed by the handler
    std::optional<std::string> interval;
  };
  std::variant<List, Show, Runs, RunShow, History, Try, Explore, ImportChrome> command;

  static args::Command& define(args::Command& c);
  static Result<TestCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_test_command(CommandContext& ctx, const TestCmd& cmd);
// Converts a Chrome Recorder export into Test (and Monitor) files at the
// working copy's root, or in the current directory outside one. Local only.
cli::HandlerOutcome run_import_chrome(CommandContext& ctx, const TestCmd::ImportChrome& args);

const cli::TopCommand& test_command();

// "wrote {}" per path, each line ending with a line feed.
std::string wrote_lines(const std::vector<std::string>& paths);

// ---- Views of server replies, each text ending with a line feed.

std::string test_detail_text(const Json& test);
std::string run_detail_text(const Json& run);
// `name` as typed; `days` as asked, or 30.
std::string test_history_text(const Json& reply, std::string_view name, unsigned days);
// The same text handed to `write` a piece at a time, never whole: the rows
// of each daily table wait on disk until its widths are known.
Status write_test_history(const Json& reply, std::string_view name, unsigned days,
                          const std::function<Status(std::string_view)>& write);

// ---- Trial runs

// The request body of `test try`, from the loaded files and the options.
Result<Json> trial_body(CommandContext& ctx, const TestCmd::Try& args);
// One step of a trial result: "  {number:02} {result} {name}{ (line N)}{: error}".
std::string trial_step_line(size_t number, const Json& step);
// The first line, the steps, the message and the output; no "wrote" lines.
std::string trial_result_text(const Json& reply);
// The companion file of an evidence part's `text`: every trailing ".json"
// dropped, ".txt" added.
std::string trial_text_name(std::string_view file_name);
// Writes the evidence parts and result.json into `dir` (created), taking
// the written `data` and `text` out of `reply`. Returns the written paths,
// result.json first; a part whose name is taken is not written and gets a
// warning on standard error.
Result<std::vector<std::string>> write_trial_output(CommandContext& ctx, Json& reply,
                                                    const std::filesystem::path& dir);
// `dir` (check_output_folder) and result.json in it, the one name of the
// output known before the trial runs (check_output_file), looked at first.
Status check_trial_output(const std::filesystem::path& dir);

}  // namespace qm
