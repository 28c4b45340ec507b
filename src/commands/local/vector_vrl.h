// `vector-vrl`: a VRL program (the source of a remap transform) run on sample
// events, with optional enrichment tables, in the server's VRL module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/args/args.h"
#include "cli/grammar.h"
#include "output/context.h"
#include "wasm/vrl.h"

namespace qm {

struct VectorVrlArgs {
  std::optional<std::string> version;
  std::filesystem::path program;
  std::optional<std::string> time;
  std::optional<std::string> timezone;
  std::vector<std::string> tables;             // NAME=FILE, unsplit
  std::vector<std::filesystem::path> events;   // at least one

  static args::Command& define(args::Command& c);
  static Result<VectorVrlArgs> from_matches(const args::Matches& m);
};

// The events of one file: one JSON document (an array is its elements), or
// else JSON lines, a bad line a usage error "{path}:{line}: {reason}".
Result<std::vector<Json>> parse_vrl_events(std::string_view path, std::string_view text);
// A JSON array of row objects, or CSV with a header line (no quoting, cells
// trimmed); the error is a bare message the caller puts in context.
Result<std::vector<Json>> parse_enrichment_table(std::string_view text);

// The table-format report: diagnostics text, each result, the summary line.
std::string vrl_report_text(const wasm::VrlResponse& response);
// 3 when the program did not compile or an event ended in an error.
int vrl_exit_code(const wasm::VrlResponse& response);

cli::HandlerOutcome run_vector_vrl(CommandContext& ctx, VectorVrlArgs args);
const cli::TopCommand& vector_vrl_command();

}  // namespace qm
