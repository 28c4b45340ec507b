// `telegraf-parse`: a Telegraf parser configuration tried on sample files in
// the server's parser module, with a summary of the keys and value types.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "wasm/telegraf.h"

namespace qm {

struct TelegrafParseArgs {
  std::optional<std::string> version;
  std::string parser;
  std::filesystem::path config;
  std::optional<std::string> metric_name;
  std::optional<std::string> time;
  std::vector<std::filesystem::path> samples;  // at least one

  static args::Command& define(args::Command& c);
  static Result<TelegrafParseArgs> from_matches(const args::Matches& m);
};

// {metrics, tag_keys, field_keys, type_conflicts, errors}
Json summarize_telegraf_results(const std::vector<wasm::SampleResult>& results);
std::string telegraf_report_text(const wasm::TelegrafParseResponse& response, const Json& summary);
// The text report, or the JSON document (the response with its summary, as
// print_json_pretty prints it), handed to `write` in pieces: the metrics are
// rendered one at a time, never as one document.
using WriteText = std::function<Status(std::string_view)>;
Status write_telegraf_report(const wasm::TelegrafParseResponse& response, const Json& summary, const WriteText& write);
Status write_telegraf_json(const wasm::TelegrafParseResponse& response, const Json& summary, const WriteText& write);

cli::HandlerOutcome run_telegraf_parse(CommandContext& ctx, TelegrafParseArgs args);
const cli::TopCommand& telegraf_parse_command();

}  // namespace qm
