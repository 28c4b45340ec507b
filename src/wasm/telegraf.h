// The Telegraf parser module protocol (ABI 1): which module parses, the
// request of samples in base64, and the strictly read answer of metrics.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "wasm/protocol.h"
#include "wasm/sandbox.h"

namespace qm::wasm {

// "parsers-parquet" for exactly "parquet", else "parsers".
std::string_view telegraf_parser_module(std::string_view parser);

struct TelegrafParseSample {
  std::string name;      // the sample file's name
  std::string data_b64;  // its bytes in base64
};

struct TelegrafParseInput {
  std::string parser;
  std::string config_toml;
  std::vector<TelegrafParseSample> samples;
  std::optional<std::string> metric_name;
  std::optional<std::string> default_time;
  uint32_t abi = kModuleAbi;
};

// Where a text of a sample's metrics lies: in the answer the sample was read
// from, or (top bit of `size` set) in the sample's own store of texts that
// had escapes to decode or were added by hand. Answers are many small texts,
// so they are kept as places rather than as strings of their own.
struct TelegrafText {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// A tag (its value a text) or a field (its value's JSON text, so that
// numbers keep their form).
struct TelegrafEntry {
  TelegrafText key;
  TelegrafText value;
};

// A metric's tags are the sample's entries [tags_begin, fields_begin), its
// fields [fields_begin, fields_end), each sorted by key without repeats.
struct TelegrafMetric {
  TelegrafText name;
  TelegrafText time;
  uint32_t tags_begin = 0;
  uint32_t fields_begin = 0;
  uint32_t fields_end = 0;
};

struct SampleResult {
  std::string sample;
  std::vector<TelegrafMetric> metrics;
  std::string line_protocol;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  std::vector<TelegrafEntry> entries;
  std::shared_ptr<const std::string> answer;
  std::string own_texts;

  std::string_view text(TelegrafText t) const;
  std::span<const TelegrafEntry> tags(const TelegrafMetric& m) const;
  std::span<const TelegrafEntry> fields(const TelegrafMetric& m) const;
  // A field's value as read.
  Result<Json> field_value(const TelegrafEntry& field) const;
  // Adds a metric from decoded values (texts under 2 GiB); of a key given
  // twice the last wins.
  void add_metric(std::string_view name, const std::vector<std::pair<std::string, std::string>>& tags,
                  const std::vector<std::pair<std::string, Json>>& fields, std::string_view time);
  TelegrafText add_text(std::string_view text);
};

struct TelegrafParseResponse {
  uint32_t abi = 0;
  std::string telegraf_version;
  std::vector<SampleResult> results;
};

// Compact, keys in protocol order; `default_time` as settled.
std::string telegraf_request_json(const TelegrafParseInput& input, std::string_view default_time);
// The module's whole standard output, read whole, then judged: its `error`,
// its abi, its results. The samples keep the output for their metrics.
Result<TelegrafParseResponse> read_telegraf_answer(std::string output);
Json telegraf_response_json(const TelegrafParseResponse& response);
// One metric as it stands in the response's JSON.
Json telegraf_metric_json(const SampleResult& sample, const TelegrafMetric& metric);

Result<TelegrafParseResponse> run_telegraf_parser_in_wasm(const WasmRunner& runner, std::string_view module,
                                                          const TelegrafParseInput& input);

}  // namespace qm::wasm
