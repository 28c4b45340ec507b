/*
 * Runs a chosen Telegraf parser, fetched as a wasm module for a settled Telegraf version, over
 * sample files and reports what it produced. run_telegraf_parse reads the TOML config and each
 * sample, runs the parser in a wasm task, and then summarize_telegraf_results folds the per-sample
 * results into a metric count, sorted tag and field keys, field type conflicts and an error count.
 * That summary feeds either the text report or the JSON document; both are handed to a WriteText
 * callback in pieces rather than built whole. telegraf_report_text gathers the text report into
 * one string.
 */
#include "commands/local/telegraf_parse.h"

#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/files.h"
#include "base/os/path.h"
#include "base/text.h"
#include "cli/helpers.h"
#include "commands/local/wasm_modules.h"
#include "output/output.h"

namespace qm {

namespace {

using Names = std::set<std::string, std::less<>>;

// The type of a field's value from its JSON text. A number is an integer
// when the reader makes it one: no fraction or exponent, within 64 bits.
std::string_view value_type_name(std::string_view json_text) {
  // The first character picks the type: '"' is a string, 't' or 'f' a boolean, a digit or '-' a
  // number, and anything else (null, an object, an array, empty text) is "other". For example,
  // "12" is an integer, while "1.0" and "1e3" are floats from the character check alone; a number
  // that fails to parse or parses to no integer also counts as float.
  switch (json_text.empty() ? '\0' : json_text.front()) {
    case '"': return "string";
    case 't':
    case 'f': return "boolean";
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      if (json_text.find_first_of(".eE") != std::string_view::npos) return "float";
      Result<Json> value = json::parse(json_text);
      return value && value->is_number_integer() ? "integer" : "float";
    }
    default: return "other";
  }
}

// Names compares transparently, so the lookup takes the string_view as is; a std::string is built
// only for a name not yet present.
void add_name(Names& names, std::string_view name) {
  if (names.find(name) == names.end()) names.emplace(name);
}

// Copied in the set's sorted order, so each array in the summary is sorted and holds no
// duplicates.
Json string_array(const Names& names) { return Json(std::vector<std::string>(names.begin(), names.end())); }

}  // namespace

args::Command& TelegrafParseArgs::define(args::Command& c) {
  c.option("version")
      .value_name("VERSION")
      .help("Telegraf version (default: the most common among the tenant's Telegraf agents)");
  c.option("parser").value_name("PARSER").required().help("Parser (data_format), e.g. json_v2");
  c.option("config").value_name("CONFIG").path().required().help("Parser config (TOML)");
  c.option("metric_name").long_name("metric-name").value_name("METRIC_NAME");
  c.option("time").value_name("TIME").help("Time for metrics without a timestamp (RFC 3339)");
  c.positional("samples").value_name("SAMPLES").path().required().repeatable();
  return c;
}

Result<TelegrafParseArgs> TelegrafParseArgs::from_matches(const args::Matches& m) {
  TelegrafParseArgs a;
  a.version = m.optional<std::string>("version");
  a.parser = TRY(m.required<std::string>("parser"));
  a.config = TRY(m.required<std::filesystem::path>("config"));
  a.metric_name = m.optional<std::string>("metric_name");
  a.time = m.optional<std::string>("time");
  a.samples = m.list<std::filesystem::path>("samples");
  // An empty list is still refused here, as a missing argument.
  if (a.samples.empty()) return args::missing_argument_error("samples");
  return a;
}

// A sample with an error counts once in errors, even if it also produced metrics. Types are
// gathered per field key across every metric of every sample, so a key seen as "integer" in one
// sample and "float" in another ends up with both names. The std::map keeps field_keys in sorted
// order.
Json summarize_telegraf_results(const std::vector<wasm::SampleResult>& results) {
  uint64_t metrics = 0, errors = 0;
  Names tag_keys;
  std::map<std::string, Names, std::less<>> field_types;
  for (const wasm::SampleResult& result : results) {
    if (result.error) ++errors;
    for (const wasm::TelegrafMetric& metric : result.metrics) {
      ++metrics;
      for (const wasm::TelegrafEntry& tag : result.tags(metric)) add_name(tag_keys, result.text(tag.key));
      for (const wasm::TelegrafEntry& field : result.fields(metric)) {
        std::string_view key = result.text(field.key);
        auto types = field_types.find(key);
        // Find before emplace, so a key already seen costs no string copy.
        if (types == field_types.end()) types = field_types.emplace(std::string(key), Names()).first;
        add_name(types->second, value_type_name(result.text(field.value)));
      }
    }
  }
  Json field_keys = Json::array();
  Json conflicts = Json::object();
  for (const auto& [key, types] : field_types) {
    field_keys.push_back(key);
    // Only keys with more than one distinct type name are conflicts, e.g. "v": ["float",
    // "integer"].
    if (types.size() > 1) conflicts[key] = string_array(types);
  }
  return {{"metrics", metrics},
          {"tag_keys", string_array(tag_keys)},
          {"field_keys", field_keys},
          {"type_conflicts", conflicts},
          {"errors", errors}};
}

// Per sample: a "# sample" header, the line protocol as given, and then its warnings and error as
// comment lines. The summary line and one line per type conflict come last. The first failing
// write ends the report with that error.
Status write_telegraf_report(const wasm::TelegrafParseResponse& response, const Json& summary, const WriteText& write) {
  std::string out;
  for (const wasm::SampleResult& result : response.results) {
    out += fmt::format("# {}\n", result.sample);
    // The header is flushed first, so the line protocol, which can be large, goes to write
    // directly instead of being copied into out. The lines that follow it go out with the next
    // header or with the summary.
    TRY(write(out));
    out.clear();
    TRY(write(result.line_protocol));
    // A line feed is added only when the line protocol does not already end in one, so the next
    // comment line starts on a line of its own.
    if (!result.line_protocol.empty() && result.line_protocol.back() != '\n') out += '\n';
    for (const std::string& warning : result.warnings) out += fmt::format("# warning: {}\n", warning);
    if (result.error) out += fmt::format("# error: {}\n", *result.error);
  }
  out += fmt::format("# telegraf {}: {} metric(s); tags: {}; fields: {}\n", response.telegraf_version,
                     summary["metrics"].get<uint64_t>(), value_to_cell(summary["tag_keys"]),
                     value_to_cell(summary["field_keys"]));
  for (const auto& [key, types] : summary["type_conflicts"].items())
    out += fmt::format("# type conflict: {} is {}\n", key, value_to_cell(types));
  return write(out);
}

// The Status is dropped because this sink never fails.
std::string telegraf_report_text(const wasm::TelegrafParseResponse& response, const Json& summary) {
  std::string out;
  (void)write_telegraf_report(response, summary, [&](std::string_view text) -> Status {
    out += text;
    return {};
  });
  return out;
}

// Builds the JSON text by hand with the members in key order: abi, results, summary,
// telegraf_version, and within each result error, line_protocol, metrics, sample, warnings. Each
// nested value is indented by the depth given to append_pretty.
Status write_telegraf_json(const wasm::TelegrafParseResponse& response, const Json& summary, const WriteText& write) {
  // Handed on in pieces of about this size.
  constexpr size_t kPiece = 64 * 1024;
  // Members in key order, each nested value rendered at its depth.
  std::string out = "{\n  \"abi\": ";
  json::append_pretty(out, response.abi, 2);
  out += ",\n  \"results\": ";
  // An empty array prints as "[]". Otherwise the opening bracket comes with the first element and
  // the closing bracket after the last one.
  if (response.results.empty()) out += "[]";
  for (size_t i = 0; i < response.results.size(); ++i) {
    const wasm::SampleResult& s = response.results[i];
    out += i ? ",\n    {\n      \"error\": " : "[\n    {\n      \"error\": ";
    // A sample without an error shows null.
    json::append_pretty(out, s.error ? Json(*s.error) : Json(), 6);
    out += ",\n      \"line_protocol\": ";
    json::append_pretty(out, s.line_protocol, 6);
    out += ",\n      \"metrics\": ";
    if (s.metrics.empty()) out += "[]";
    for (size_t j = 0; j < s.metrics.size(); ++j) {
      out += j ? ",\n        " : "[\n        ";
      json::append_pretty(out, wasm::telegraf_metric_json(s, s.metrics[j]), 8);
      // Only the metrics loop flushes. A piece is sent once it reaches kPiece, so a piece can be
      // larger than kPiece when a single metric is.
      if (out.size() >= kPiece) {
        TRY(write(out));
        out.clear();
      }
    }
    if (!s.metrics.empty()) out += "\n      ]";
    out += ",\n      \"sample\": ";
    json::append_pretty(out, s.sample, 6);
    out += ",\n      \"warnings\": ";
    json::append_pretty(out, s.warnings, 6);
    out += "\n    }";
    // The closing bracket is added only after the last result.
    if (i + 1 == response.results.size()) out += "\n  ]";
  }
  out += ",\n  \"summary\": ";
  json::append_pretty(out, summary, 2);
  out += ",\n  \"telegraf_version\": ";
  json::append_pretty(out, response.telegraf_version, 2);
  out += "\n}\n";
  return write(out);
}

// The config and the samples are read relative to ctx.cwd. Each sample is sent as its file name
// (made valid UTF-8) with its bytes in base64, so binary samples pass intact. The compiled-module
// directory is created before the task builds the engine whose cache it is.
cli::HandlerOutcome run_telegraf_parse(CommandContext& ctx, TelegrafParseArgs args) {
  ModuleVersion version = TRY(settle_module_version(ctx, "telegraf", args.version));

  wasm::TelegrafParseInput input;
  input.parser = args.parser;
  input.config_toml = TRY(read_file_to_string(ctx.cwd / args.config));
  for (const std::filesystem::path& file : args.samples) {
    std::string bytes = TRY(read_file_bytes(ctx.cwd / file));
    input.samples.push_back({lossy_utf8(path_to_utf8(file.filename())), base64_encode(bytes)});
  }
  input.metric_name = std::move(args.metric_name);
  input.default_time = std::move(args.time);

  std::string module = TRY(fetch_wasm_artifact(ctx, "telegraf", version, wasm::telegraf_parser_module(args.parser)));
  TRY(ensure_dir(wasm_compiled_dir(ctx)));
  wasm::TelegrafParseResponse response = TRY(run_wasm_task([&]() -> Result<wasm::TelegrafParseResponse> {
    auto runner = TRY(wasm::build_wasm_engine_and_linker(wasm_runner_config(ctx)));
    return wasm::run_telegraf_parser_in_wasm(*runner, module, input);
  }));

  Json summary = summarize_telegraf_results(response.results);
  // 3 when any sample reported an error, else 0. The code is returned only if the output was
  // written; a write failure returns its own error.
  int code = summary["errors"].get<uint64_t>() > 0 ? 3 : 0;
  auto write = [&ctx](std::string_view text) { return write_stdout(ctx, text); };
  TRY(ctx.json ? write_telegraf_json(response, summary, write) : write_telegraf_report(response, summary, write));
  return code;
}

const cli::TopCommand& telegraf_parse_command() {
  // A function-local static, built once on first call.
  static const cli::TopCommand row{
      .name = "telegraf-parse",
      .help = "Run a Telegraf parser on samples in local wasm",
      .kind = cli::TopCommand::Kind::Record,
      .define = &TelegrafParseArgs::define,
      .from_matches = &cli::any_from_matches<TelegrafParseArgs>,
      .run = [](std::any& value, CommandContext& ctx) {
        return run_telegraf_parse(ctx, std::any_cast<TelegrafParseArgs&&>(std::move(value)));
      },
  };
  return row;
}

}  // namespace qm
