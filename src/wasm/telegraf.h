// The Telegraf parser module protocol (ABI 1): which module parses, the
// request of samples in base64, and the strictly read answer of metrics.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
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
  uint32_t abi = 1;
};

struct TelegrafMetric {
  std::string name;
  std::map<std::string, std::string> tags;
  std::map<std::string, Json> fields;  // numbers keep their form
  std::string time;
};

struct SampleResult {
  std::string sample;
  std::vector<TelegrafMetric> metrics;
  std::string line_protocol;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
};

struct TelegrafParseResponse {
  uint32_t abi = 0;
  std::string telegraf_version;
  std::vector<SampleResult> results;
};

// Compact, keys in protocol order; `default_time` as settled.
std::string telegraf_request_json(const TelegrafParseInput& input, std::string_view default_time);
// The module's whole standard output, read whole, then judged: its `error`,
// its abi, its results.
Result<TelegrafParseResponse> read_telegraf_answer(std::string_view output);
Json telegraf_response_json(const TelegrafParseResponse& response);

Result<TelegrafParseResponse> run_telegraf_parser_in_wasm(const WasmRunner& runner, std::string_view module,
                                                          const TelegrafParseInput& input);

}  // namespace qm::wasm
