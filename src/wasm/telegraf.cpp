/*
 * Runs a Telegraf parser module and reads its answer into compact per-sample results.
 * `run_telegraf_parser_in_wasm` checks the request's abi, settles the default time, sends the JSON
 * from `telegraf_request_json`, and passes the module's output to `read_telegraf_answer`. That
 * function moves the output into a shared string, reads it with the field tables below, and points
 * each sample's `answer` at it. Metric names, times, tag and field keys and values are kept as
 * `TelegrafText` places in that string or in the sample's `own_texts`, so every sample must keep
 * `answer` alive for as long as its metrics are read.
 */
#include "wasm/telegraf.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "wasm/protocol.h"

namespace qm::wasm {

namespace {

using R = const RecordReader&;

// The answer as read, before it is judged: `results` stays empty when absent or null, and `error`,
// when present, wins over every other member.
struct RawResponse {
  uint32_t abi = 0;
  std::string telegraf_version;
  std::optional<std::vector<SampleResult>> results;
  std::optional<std::vector<std::string>> parsers;
  std::optional<std::string> error;
};

// Texts kept in a sample's own store have the top bit of their size set;
// answers are refused from that size on, so no text of one reaches it.
constexpr uint32_t kOwnText = 0x8000'0000u;
// Offsets and sizes into an accepted answer stay below 2^31, so the top bit of a size can only
// come from `add_text`.
constexpr size_t kMaxAnswerSize = kOwnText - 1;

// A metric as found in the answer, its members checked for their types.
struct RawMetric {
  // Each member is a span of the answer; `tags` and `fields` stay empty when the metric has none,
  // which `add_raw_metric` tests before reading them.
  JsonSpan name, tags, fields, time;
};

Status check_string(R r, JsonSpan v) {
  if (v.text.front() != '"') return r.type_error(v, "a string");
  return {};
}

// Only tag values are checked here, since JSON map keys are always strings; field values may be
// any JSON and go unchecked.
Status read_raw_tags(R r, JsonSpan v, RawMetric& o) {
  if (v.text.front() != '{') return r.type_error(v, "a map");
  for (const auto& member : r.member_spans(v)) TRY(check_string(r, member.second));
  o.tags = v;
  return {};
}

// `name` and `time` are required and must be strings, while `tags` and `fields` may be left out.
const std::array<FieldReader<RawMetric>, 4> kMetricFields{{
    {"name", true, [](R r, JsonSpan v, RawMetric& o) -> Status { o.name = v; return check_string(r, v); }},
    {"tags", false, &read_raw_tags},
    {"fields", false, [](R r, JsonSpan v, RawMetric& o) -> Status {
       if (v.text.front() != '{') return r.type_error(v, "a map");
       o.fields = v;
       return {};
     }},
    {"time", true, [](R r, JsonSpan v, RawMetric& o) -> Status { o.time = v; return check_string(r, v); }},
}};

// `json_text` must lie inside the text `r` reads, because its place is measured from the start of
// that text.
TelegrafText answer_text(R r, std::string_view json_text) {
  return {static_cast<uint32_t>(r.offset(JsonSpan{json_text})), static_cast<uint32_t>(json_text.size())};
}

// A JSON string of the answer: its body in place, or decoded into the
// sample's store when it has escapes.
TelegrafText string_text(R r, JsonSpan s, SampleResult& sample) {
  // Strips the two quotes, so `"cpu"` yields the body `cpu`, found in place in the answer.
  std::string_view body = s.text.substr(1, s.text.size() - 2);
  // Without escapes the body is used as it stands; `"a\"b"` instead is decoded to `a"b` and copied
  // into `own_texts`.
  if (body.find('\\') == std::string_view::npos) return answer_text(r, body);
  return sample.add_text(json::parse(s.text)->get<std::string>());
}

std::string_view text_in(std::string_view answer, std::string_view own, TelegrafText t) {
  if (t.size & kOwnText) return own.substr(t.offset, t.size & ~kOwnText);
  return answer.substr(t.offset, t.size);
}

// Sorts the entries from `begin` on by key, keeping of equal keys the one
// added last (as a map assigned in order would). `answer` is the text the
// sample is being read from.
void sort_entries(SampleResult& sample, size_t begin, std::string_view answer) {
  // Only the entries from `begin` on are touched, so the metrics already added keep their sorted
  // ranges.
  auto first = sample.entries.begin() + static_cast<std::ptrdiff_t>(begin);
  auto last = sample.entries.end();
  if (last - first < 2) return;
  auto less = [&](const TelegrafEntry& a, const TelegrafEntry& b) {
    return text_in(answer, sample.own_texts, a.key) < text_in(answer, sample.own_texts, b.key);
  };
  if (last - first <= 16) {
    for (auto i = first + 1; i != last; ++i)  // insertion sort: stable, no buffer
      for (auto j = i; j != first && less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
  } else {
    // Both branches are stable, so equal keys keep the order they were added in, which the pass
    // below depends on.
    std::stable_sort(first, last, less);
  }
  auto out = first;
  // An entry is kept only when the next one has a different key, so the last of each run survives.
  // With keys b=1, a=2, b=3, sorting gives a=2, b=1, b=3, and this keeps a=2, b=3.
  for (auto i = first; i != last; ++i) {
    if (i + 1 != last && !less(*i, *(i + 1))) continue;  // a later one has the same key
    *out++ = *i;
  }
  // Removing repeated keys shortens `entries`, so callers take the next `begin` from the size only
  // after this returns.
  sample.entries.erase(out, last);
}

void add_raw_metric(R r, const RawMetric& raw, SampleResult& sample) {
  // Name and time are resolved first, so any decoded copies of them go into `own_texts` ahead of
  // the tag texts.
  TelegrafMetric m{string_text(r, raw.name, sample), string_text(r, raw.time, sample)};
  m.tags_begin = static_cast<uint32_t>(sample.entries.size());
  if (!raw.tags.text.empty())
    for (const auto& [key, value] : r.member_spans(raw.tags))
      sample.entries.push_back({string_text(r, key, sample), string_text(r, value, sample)});
  sort_entries(sample, m.tags_begin, r.text());
  m.fields_begin = static_cast<uint32_t>(sample.entries.size());
  if (!raw.fields.text.empty())
    for (const auto& [key, value] : r.member_spans(raw.fields))
      sample.entries.push_back({string_text(r, key, sample), answer_text(r, value.text)});
  sort_entries(sample, m.fields_begin, r.text());
  m.fields_end = static_cast<uint32_t>(sample.entries.size());
  sample.metrics.push_back(m);
}

Status read_metrics(R r, JsonSpan v, SampleResult& o) {
  if (v.text.empty() || v.text.front() != '[') return r.type_error(v, "a sequence");
  std::vector<JsonSpan> items = r.elements(v);
  o.metrics.reserve(items.size());
  for (JsonSpan item : items)
    add_raw_metric(r, TRY(read_record<RawMetric>(r, item, kMetricFields, "Metric")), o);
  // Drops the spare room left after repeated keys were removed; `entries` is shared by every
  // metric of the sample.
  o.entries.shrink_to_fit();
  return {};
}

const std::array<FieldReader<SampleResult>, 5> kSampleFields{{
    {"sample", true, [](R r, JsonSpan v, SampleResult& o) -> Status { o.sample = TRY(r.string(v)); return {}; }},
    {"metrics", false, &read_metrics},
    {"line_protocol", false, [](R r, JsonSpan v, SampleResult& o) -> Status { o.line_protocol = TRY(r.string(v)); return {}; }},
    {"warnings", false, [](R r, JsonSpan v, SampleResult& o) -> Status { o.warnings = TRY(r.strings(v)); return {}; }},
    {"error", false, [](R r, JsonSpan v, SampleResult& o) -> Status { o.error = TRY(r.optional_string(v)); return {}; }},
}};

const std::array<FieldReader<RawResponse>, 5> kRawFields{{
    {"abi", true, [](R r, JsonSpan v, RawResponse& o) -> Status {
       // The bound keeps the cast lossless; a larger abi is refused here rather than wrapped.
       o.abi = static_cast<uint32_t>(TRY(r.unsigned_integer(v, UINT32_MAX)));
       return {};
     }},
    {"telegraf_version", false, [](R r, JsonSpan v, RawResponse& o) -> Status { o.telegraf_version = TRY(r.string(v)); return {}; }},
    {"results", false, [](R r, JsonSpan v, RawResponse& o) -> Status {
       // A null `results` leaves the member empty, and `read_telegraf_answer` then refuses the
       // answer with "no results".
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

}  // namespace

std::string_view telegraf_parser_module(std::string_view parser) {
  return parser == "parquet" ? "parsers-parquet" : "parsers";
}

std::string telegraf_request_json(const TelegrafParseInput& input, std::string_view default_time) {
  // Keys are written by hand in protocol order, while each value goes through `json::dump` so that
  // its quoting and escapes are correct.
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

std::string_view SampleResult::text(TelegrafText t) const {
  // A sample built only with `add_metric` has no answer, so it reads against an empty view and its
  // texts come from `own_texts`.
  return text_in(answer ? std::string_view(*answer) : std::string_view(), own_texts, t);
}


std::span<const TelegrafEntry> SampleResult::tags(const TelegrafMetric& m) const {
  return std::span<const TelegrafEntry>(entries).subspan(m.tags_begin, m.fields_begin - m.tags_begin);
}

std::span<const TelegrafEntry> SampleResult::fields(const TelegrafMetric& m) const {
  return std::span<const TelegrafEntry>(entries).subspan(m.fields_begin, m.fields_end - m.fields_begin);
}

// Parses the field's stored JSON text again on every call.
Result<Json> SampleResult::field_value(const TelegrafEntry& field) const { return json::parse(text(field.value)); }

TelegrafText SampleResult::add_text(std::string_view text) {
  // The offset is where the text will start in `own_texts`, taken before appending. A size of 2^31
  // or more would overlap the flag bit, hence the 2 GiB limit stated in the header.
  TelegrafText t{static_cast<uint32_t>(own_texts.size()), static_cast<uint32_t>(text.size()) | kOwnText};
  own_texts += text;
  return t;
}

void SampleResult::add_metric(std::string_view name, const std::vector<std::pair<std::string, std::string>>& tags,
                              const std::vector<std::pair<std::string, Json>>& fields, std::string_view time) {
  TelegrafMetric m{add_text(name), add_text(time)};
  m.tags_begin = static_cast<uint32_t>(entries.size());
  for (const auto& [key, value] : tags) entries.push_back({add_text(key), add_text(value)});
  // Keys from `add_text` all live in `own_texts`, so the answer view matters only for entries that
  // were read from an answer.
  sort_entries(*this, m.tags_begin, answer ? std::string_view(*answer) : std::string_view());
  m.fields_begin = static_cast<uint32_t>(entries.size());
  for (const auto& [key, value] : fields) entries.push_back({add_text(key), add_text(json::dump(value))});
  sort_entries(*this, m.fields_begin, answer ? std::string_view(*answer) : std::string_view());
  m.fields_end = static_cast<uint32_t>(entries.size());
  metrics.push_back(m);
}

Result<TelegrafParseResponse> read_telegraf_answer(std::string output) {
  if (output.size() > kMaxAnswerSize)
    return response_error(
        fmt::format("answer of {} bytes is larger than the {} bytes read", output.size(), kMaxAnswerSize));
  // Shared by the samples, whose metrics keep where their texts lie in it.
  auto answer = std::make_shared<const std::string>(std::move(output));
  // Reads the shared copy rather than `output`, because the places stored in the samples are
  // measured from this buffer.
  Result<RecordReader> reader = RecordReader::open(*answer);
  if (!reader) return response_error(reader.error().message());
  Result<RawResponse> raw = read_record<RawResponse>(*reader, reader->root(), kRawFields, "RawResponse");
  if (!raw) return response_error(raw.error().message());
  // A rejection reported by the module is returned before the abi is checked, so it shows even
  // under another abi.
  if (raw->error) return run_error(WasmRunError::Kind::Rejected, *raw->error);
  if (raw->abi != kModuleAbi) return response_error(fmt::format("module answered with abi {}", raw->abi));
  if (!raw->results) return response_error("no results");
  // Every sample shares the same answer, which stays alive as long as any sample that holds it.
  for (SampleResult& sample : *raw->results) sample.answer = answer;
  return TelegrafParseResponse{raw->abi, std::move(raw->telegraf_version), std::move(*raw->results)};
}

Json telegraf_metric_json(const SampleResult& sample, const TelegrafMetric& metric) {
  Json tags = Json::object();
  for (const TelegrafEntry& tag : sample.tags(metric)) tags[std::string(sample.text(tag.key))] = sample.text(tag.value);
  Json fields = Json::object();
  for (const TelegrafEntry& field : sample.fields(metric)) {
    Result<Json> value = sample.field_value(field);
    // A field whose stored text does not parse is shown as null rather than failing the whole
    // metric.
    fields[std::string(sample.text(field.key))] = value ? std::move(*value) : Json();
  }
  return {{"name", sample.text(metric.name)},
          {"tags", std::move(tags)},
          {"fields", std::move(fields)},
          {"time", sample.text(metric.time)}};
}

Json telegraf_response_json(const TelegrafParseResponse& response) {
  Json results = Json::array();
  for (const SampleResult& s : response.results) {
    Json metrics = Json::array();
    for (const TelegrafMetric& m : s.metrics) metrics.push_back(telegraf_metric_json(s, m));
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
  TRY(check_request_abi(input.abi));
  SettledTime time = TRY(settle_default_time(input.default_time));
  // The settled time is passed twice: as the text in the request and as the instant the module
  // runs at.
  std::string output = TRY(run_module(runner, module, telegraf_request_json(input, time.text), time.instant));
  return read_telegraf_answer(std::move(output));
}

}  // namespace qm::wasm
