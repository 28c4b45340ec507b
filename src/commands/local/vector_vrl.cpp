/*
 * Runs a VRL program on sample events inside the VRL wasm module for a settled Vector version.
 * run_vector_vrl reads the program, parses each event file with parse_vrl_events and each --table
 * NAME=FILE with parse_enrichment_table, and hands the request to a wasm task. The response is
 * printed as pretty JSON or as the text from vrl_report_text, and vrl_exit_code sets the exit
 * code. text_lines and csv_cells are the splitters the two parsers share.
 */
#include "commands/local/vector_vrl.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/os/path.h"
#include "base/usage_error.h"
#include "cli/helpers.h"
#include "commands/local/wasm_modules.h"
#include "core/chars.h"
#include "output/output.h"
#include "wasm/sandbox.h"

namespace qm {

namespace {

using core::trim_white_space;

// Lines split at line feeds, a closing carriage return dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  // Example: "a\r\nb\n" gives "a", "b", "". A final line feed leaves an empty last line and empty
  // text gives one empty line; both parsers skip blank lines.
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The <= lets the loop visit the position just past a final line feed.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Splits at every comma with no quoting and trims each cell. "a, b," gives "a", "b", "", and a
// line with no comma is one cell.
std::vector<std::string_view> csv_cells(std::string_view line) {
  std::vector<std::string_view> cells;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    cells.push_back(trim_white_space(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) return cells;
    start = comma + 1;
  }
}

}  // namespace

args::Command& VectorVrlArgs::define(args::Command& c) {
  c.option("version")
      .value_name("VERSION")
      .help("Vector version (default: the most common among the tenant's Vector agents)");
  c.option("program")
      .value_name("PROGRAM")
      .path()
      .required()
      .help("The VRL program (the `source` of a remap transform)");
  c.option("time").value_name("TIME").help("What now() returns (RFC 3339; default: the current time)");
  c.option("timezone").value_name("TIMEZONE").help("Timezone for functions taking one (IANA name; default UTC)");
  c.option("tables")
      .long_name("table")
      .value_name("NAME=FILE")
      .repeatable()
      .help("An enrichment table NAME=FILE: a JSON array of row objects, or CSV with a header line (repeatable)");
  c.positional("events")
      .value_name("EVENTS")
      .path()
      .required()
      .repeatable()
      .help("Event files: a JSON array, one JSON value, or JSON lines");
  return c;
}

Result<VectorVrlArgs> VectorVrlArgs::from_matches(const args::Matches& m) {
  VectorVrlArgs a;
  a.version = m.optional<std::string>("version");
  a.program = TRY(m.required<std::filesystem::path>("program"));
  a.time = m.optional<std::string>("time");
  a.timezone = m.optional<std::string>("timezone");
  a.tables = m.list<std::string>("tables");
  a.events = m.list<std::filesystem::path>("events");
  // An empty list is still refused here, as a missing argument.
  if (a.events.empty()) return args::missing_argument_error("events");
  return a;
}

// The whole text is tried as one JSON document first; JSON lines are read only when that fails.
// "[1,2]" gives two events, "{}" gives one, and "{}\n{}" gives two. Blank lines are skipped but
// still counted, so a bad third line reports "path:3: ..." and empty text gives no events.
Result<std::vector<Json>> parse_vrl_events(std::string_view path, std::string_view text) {
  if (Result<Json> whole = json::parse(text)) {
    if (whole->is_array()) return std::vector<Json>(std::make_move_iterator(whole->begin()), std::make_move_iterator(whole->end()));
    return std::vector<Json>{std::move(*whole)};
  }
  std::vector<Json> events;
  std::vector<std::string_view> lines = text_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trim_white_space(lines[i]).empty()) continue;
    Result<Json> event = json::parse(lines[i]);
    if (!event) return usage_error(fmt::format("{}:{}: {}", path, i + 1, event.error().message()));
    events.push_back(std::move(*event));
  }
  return events;
}

// A JSON array goes to json_table_rows; any other text, including a JSON value that is not an
// array, is read as CSV. The first non-blank line is the header and counts as row 1. For example,
// header "a,b" with row "1" fails as "row 2: 1 cells for 2 columns". Cells stay strings, and a
// header alone gives zero rows.
Result<std::vector<Json>> parse_enrichment_table(std::string_view text) {
  if (Result<Json> whole = json::parse(text); whole && whole->is_array())
    return json_table_rows(whole->get_ref<const Json::array_t&>());
  std::vector<std::string_view> header;
  bool have_header = false;
  size_t row_number = 1;
  std::vector<Json> rows;
  for (std::string_view line : text_lines(text)) {
    if (trim_white_space(line).empty()) continue;
    std::vector<std::string_view> cells = csv_cells(line);
    if (!have_header) {
      header = std::move(cells);
      have_header = true;
      continue;
    }
    ++row_number;
    if (cells.size() != header.size())
      return Error(fmt::format("row {}: {} cells for {} columns", row_number, cells.size(), header.size()));
    Json row = Json::object();
    for (size_t i = 0; i < cells.size(); ++i) row[std::string(header[i])] = std::string(cells[i]);
    rows.push_back(std::move(row));
  }
  if (!have_header) return Error("an empty table");
  return rows;
}

// Starts with the diagnostics text as given. Each event then shows its output as compact one-line
// JSON or "# dropped (abort)", plus an error line if it has one. An event can show both an output
// and an error.
std::string vrl_report_text(const wasm::VrlResponse& response) {
  std::string out = response.diagnostics_text;
  size_t errors = 0;
  for (const wasm::VrlResult& r : response.results) {
    if (r.dropped) {
      out += "# dropped (abort)\n";
    } else if (r.output) {
      out += json::dump(*r.output) + '\n';
    }
    if (r.error) {
      ++errors;
      out += fmt::format("# error: {}\n", *r.error);
    }
  }
  out += fmt::format("# vector {} (vrl {}): {} event(s), {} error(s)\n", response.vector_version,
                     response.vrl_version, response.results.size(), errors);
  return out;
}

int vrl_exit_code(const wasm::VrlResponse& response) {
  // A program that did not compile gives 3 whatever its results hold.
  if (!response.compiled) return 3;
  for (const wasm::VrlResult& r : response.results)
    if (r.error) return 3;
  return 0;
}

// Events from all files are joined in argument order. A table option is split at its first '=', so
// the file path may itself contain '=', and a repeated table name replaces the earlier table. A
// table that is malformed becomes a usage error prefixed with the option, while an unreadable file
// passes its own error through.
cli::HandlerOutcome run_vector_vrl(CommandContext& ctx, VectorVrlArgs args) {
  ModuleVersion version = TRY(settle_module_version(ctx, "vector", args.version));

  wasm::VrlRunRequest request;
  request.program = TRY(read_file_to_string(ctx.cwd / args.program));
  for (const std::filesystem::path& file : args.events) {
    std::filesystem::path joined = ctx.cwd / file;
    std::string text = TRY(read_file_to_string(joined));
    // The joined path, as displayed, starts any line error message.
    std::vector<Json> events = TRY(parse_vrl_events(display_path(joined), text));
    for (Json& event : events) request.events.push_back(std::move(event));
  }
  for (const std::string& option : args.tables) {
    size_t eq = option.find('=');
    if (eq == std::string::npos) return usage_error(fmt::format("--table {}: expected NAME=FILE", option));
    std::string text = TRY(read_file_to_string(ctx.cwd / path_from_utf8(option.substr(eq + 1))));
    Result<std::vector<Json>> table = parse_enrichment_table(text);
    if (!table) return usage_error(fmt::format("--table {}: {}", option, table.error().message()));
    request.enrichment_tables[option.substr(0, eq)] = std::move(*table);
  }
  request.default_time = std::move(args.time);
  request.timezone = std::move(args.timezone);

  std::string module = TRY(fetch_wasm_artifact(ctx, "vector", version, "vrl"));
  TRY(ensure_dir(wasm_compiled_dir(ctx)));
  wasm::VrlResponse response = TRY(run_wasm_task([&]() -> Result<wasm::VrlResponse> {
    auto runner = TRY(wasm::build_wasm_engine_and_linker(wasm_runner_config(ctx)));
    return wasm::run_vrl_in_wasm(*runner, module, std::move(request));
  }));

  if (ctx.json) {
    // Both branches end with vrl_exit_code, which is reached only when the output was written.
    TRY(print_json_pretty(ctx, wasm::vrl_response_json(response)));
  } else {
    TRY(write_stdout(ctx, vrl_report_text(response)));
  }
  return vrl_exit_code(response);
}

const cli::TopCommand& vector_vrl_command() {
  // A function-local static, built once on first call.
  static const cli::TopCommand row{
      .name = "vector-vrl",
      .help = "Run a VRL program (a remap source) on events in local wasm",
      .kind = cli::TopCommand::Kind::Record,
      .define = &VectorVrlArgs::define,
      .from_matches = &cli::any_from_matches<VectorVrlArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_vector_vrl(ctx, std::any_cast<VectorVrlArgs&&>(std::move(value)));
      },
  };
  return row;
}

}  // namespace qm
