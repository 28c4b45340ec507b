// `test explore`: interactive sessions on an exploration runner (a page or a
// desktop app driven one script fragment at a time), the runners one may
// use, and the pairing that lends this computer as a runner.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "spec/checks/run_settings.h"
#include "spec/records/tests.h"

namespace qm {

// One variant per subcommand, in help order. Nothing here has a parser
// default: an empty field means the argument was not given.
struct ExploreCmd {
  struct Start {
    std::optional<std::string> url;
    std::optional<std::string> app;
    std::optional<std::filesystem::path> test;
    std::optional<std::string> environment;
    std::vector<std::string> params;
    std::vector<std::string> allow;
    std::optional<std::string> viewport;
    std::optional<std::string> runner;
    std::optional<std::filesystem::path> screenshot;
  };
  struct Do {
    std::optional<std::string> script;
    std::optional<std::filesystem::path> file;
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::string> session;
  };
  struct Snapshot {
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::string> session;
  };
  struct Stop {
    std::optional<std::string> session;
  };
  struct List {};
  struct Runners {};
  struct Pair {};
  std::variant<Start, Do, Snapshot, Stop, List, Runners, Pair> command;

  // Adds the subcommands to the `explore` command.
  static args::Command& define(args::Command& explore);
  static Result<ExploreCmd> from_matches(const args::Matches& m);
};

cli::HandlerOutcome run_explore_command(CommandContext& ctx, const ExploreCmd& cmd);

// "WIDTHxHEIGHT" (either case of x, blanks around each number) as
// {"width", "height"}; anything else is a usage error.
Result<Json> parse_viewport_arg(std::string_view text);

// The session text of a start or step reply: session line, result line,
// target line, output block, then the page text under its header.
std::string format_explore_reply(const Json& reply);

// ---- The target of a Test file

struct ExploreTarget {
  std::optional<spec::BrowserRun> browser;
  std::optional<spec::DesktopLaunch> desktop;
  std::map<std::string, std::string> secrets;  // name in the test -> Secret on the server
};

// The Test's target with its parameters filled in from the defaults, the
// Environment `environment` (working copy first, else the server) and the
// `--param` values. Problems are written to standard error, one
// "error: {typed}: {problem}" line each, and give none: the caller ends
// with exit code 3. A malformed `--param` or a missing Environment is an
// error at once.
Result<std::optional<ExploreTarget>> resolve_explore_target(CommandContext& ctx, const spec::Test& test,
                                                            std::string_view typed,
                                                            const std::optional<std::string>& environment,
                                                            const std::vector<std::string>& params);

Json serialize_viewport(const spec::Viewport& viewport);
Json serialize_browser_settings(const spec::BrowserRun& browser);

}  // namespace qm
