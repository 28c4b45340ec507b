#include "wasm/telegraf.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "wasm/protocol.h"

namespace qm::wasm {

namespace {

using R = const RecordReader&;

struct RawResponse {
  uint32_t abi = 0;
  std::string telegraf_version;
  std::optional<std::vector<SampleResult>> results;
  std::optional<std::vector<std::string>> parsers;
  std::optional<std::string> error;
};

Status read_tags(R r, JsonSpan v, TelegrafMetric& o) {
  if (v.text.front() != '{') return r.type_error(v, "a map");
  for (auto& [key, value] : r.members(v)) o.tags[key] = TRY(r.string(value));
  return {};
}

Status read_fields(R r, JsonSpan v, TelegrafMetric& o) {
  if (v.text.front() != '{') return r.type_error(v, "a map");
  for (auto& [key, value] : r.members(v)) o.fields[key] = TRY(r.value(value));
  return {};
}

const std::array<FieldReader<TelegrafMetric>, 4> kMetricFields{{
    {"name", true, [](R r, JsonSpan v, TelegrafMetric& o) -> Status { o.name = TRY(r.string(v)); return {}; }},
    {"tags", false, &read_tags},
    {"fields", false, &read_fields},
    {"time", true, [](R r, JsonSpan v, TelegrafMetric& o) -> Status { o.time = TRY(r.string(v)); return {}; }},
}};

const std::array<FieldReader<SampleResult>, 5> kSampleFields{{
    {"sample", true, [](R r, JsonSpan v, SampleResult& o) -> Status { o.sample = TRY(r.string(v)); return {}; }},
    {"metrics", false, [](R r, JsonSpan v, SampleResult& o) -> Status {
       o.metrics = TRY(read_list<TelegrafMetric>(r, v, [](R rr, JsonSpan s) {
         return read_record<TelegrafMetric>(rr, s, kMetricFields, "Metric");
       }));
       return {};
     }},
    {"line_protocol", false, [](R r, JsonSpan v, SampleResult& o) -> Status { o.line_protocol = TRY(r.string(v)); return {}; }},
    {"warnings", false, [](R r, JsonSpan v, SampleResult& o) -> Status { o.warnings = TRY(r.strings(v)); return {}; }},
    {"error", false, [](R r, JsonSpan v, SampleResult& o) -> Status { o.error = TRY(r.optional_string(v)); return {}; }},
}};

const std::array<FieldReader<RawResponse>, 5> kRawFields{{
    {"abi", true, [](R r, JsonSpan v, RawResponse& o) -> Status {
       o.abi = static_cast<uint32_t>(TRY(r.unsigned_integer(v, UINT32_MAX)));
       return {};
     }},
    {"telegraf_version", false, [](R r, JsonSpan v, RawResponse& o) -> Status { o.telegraf_version = TRY(r.string(v)); return {}; }},
    {"results", false, [](R r, JsonSpan v, RawResponse& o) -> Status {
       if (v.text == "null") return {};
       o.results = TRY(read_list<SampleResult>(r, v, [](R rr, JsonSpan s) {
         return read_record<SampleResult>(rr, s, kSampleFields, "SampleResult");
       }));
       return {};
     }},
    {"parsers", false, [](R r, JsonSpan v, RawResponse& o) -> Status {
       if (v.text != "null") o.parsers = TRY(r.strings(v));
       return {};
     }},
    {"error", false, [](R r, JsonSpan v, RawResponse& o) -> Status { o.error = TRY(r.optional_string(v)); return {}; }},
}};

Error response_error(std::string message) { return run_error(WasmRunError::Kind::Response, std::move(message)); }

}  // namespace

std::string_view telegraf_parser_module(std::string_view parser) {
  return parser == "parquet" ? "parsers-parquet" : "parsers";
}

std::string telegraf_request_json(const TelegrafParseInput& input, std::string_view default_time) {
  std::string out = fmt::format(R"({{"abi":{},"parser":{},"config_toml":{})", input.abi, json::dump(input.parser),
                                json::dump(input.config_toml));
  if (input.metric_name) out += R"(,"metric_name":)" + json::dump(*input.metric_name);
  out += R"(,"default_time":)" + json::dump(std::string(default_time)) + R"(,"samples":[)";
  for (size_t i = 0; i < input.samples.size(); ++i) {
    if (i) out += ',';
    out += fmt::format(R"({{"name":{},"data_b64":{}}})", json::dump(input.samples[i].name),
                       json::dump(input.samples[i].data_b64));
  }
  return out + "]}";
}

Result<TelegrafParseResponse> read_telegraf_answer(std::string_view output) {
  Result<RecordReader> reader = RecordReader::open(output);
  if (!reader) return response_error(reader.error().message());
  Result<RawResponse> raw = read_record<RawResponse>(*reader, reader->root(), kRawFields, "RawResponse");
  if (!raw) return response_error(raw.error().message());
  if (raw->error) return run_error(WasmRunError::Kind::Rejected, *raw->error);
  if (raw->abi != 1) return response_error(fmt::format("module answered with abi {}", raw->abi));
  if (!raw->results) return response_error("no results");
  return TelegrafParseResponse{raw->abi, std::move(raw->telegraf_version), std::move(*raw->results)};
}

Json telegraf_response_json(const TelegrafParseResponse& response) {
  Json results = Json::array();
  for (const SampleResult& s : response.results) {
    Json metrics = Json::array();
    for (const TelegrafMetric& m : s.metrics) {
      Json fields = Json::object();
      for (const auto& [key, value] : m.fields) fields[key] = value;
      metrics.push_back({{"name", m.name}, {"tags", m.tags}, {"fields", fields}, {"time", m.time}});
    }
    results.push_back({{"sample", s.sample},
                       {"metrics", metrics},
                       {"line_protocol", s.line_protocol},
                       {"warnings", s.warnings},
                       {"error", s.error ? Json(*s.error) : Json()}});
  }
  return {{"abi", response.abi}, {"telegraf_version", response.telegraf_version}, {"results", results}};
}

Result<TelegrafParseResponse> run_telegraf_parser_in_wasm(const WasmRunner& runner, std::string_view module,
                                                          const TelegrafParseInput& input) {
  if (input.abi != 1)
    return run_error(WasmRunError::Kind::InvalidRequest,
                     fmt::format("abi {} is not supported, this host speaks {}", input.abi, 1));
  SettledTime time = TRY(settle_default_time(input.default_time));
  std::string output = TRY(run_module(runner, module, telegraf_request_json(input, time.text), time.instant));
  return read_telegraf_answer(output);
}

}  // namespace qm::wasm
