/*
 * Translates between VRL runs and the module's JSON protocol. run_vrl_in_wasm checks the ABI,
 * settles the default time, writes the request with vrl_request_json, runs the module, and hands
 * its standard output to read_vrl_answer. That reader parses the output once. It looks for an
 * error refusal first, then decodes the full response through the FieldReader tables below, with
 * nested records going through read_list and read_record. vrl_response_json writes a decoded
 * response back out as JSON, emitting every field.
 */
#include "wasm/vrl.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "wasm/protocol.h"

namespace qm::wasm {

namespace {

using R = const RecordReader&;

// Each entry pairs a key with a lambda that decodes that key's value into the record being built.
// TRY returns the reader's error from the lambda at once. The bound of UINT64_MAX lets start and
// end take any unsigned 64-bit offset.
const std::array<FieldReader<VrlLabel>, 4> kLabelFields{{
    {"message", true, [](R r, JsonSpan v, VrlLabel& o) -> Status { o.message = TRY(r.string(v)); return {}; }},
    {"primary", true, [](R r, JsonSpan v, VrlLabel& o) -> Status { o.primary = TRY(r.boolean(v)); return {}; }},
    {"start", true, [](R r, JsonSpan v, VrlLabel& o) -> Status { o.start = TRY(r.unsigned_integer(v, UINT64_MAX)); return {}; }},
    {"end", true, [](R r, JsonSpan v, VrlLabel& o) -> Status { o.end = TRY(r.unsigned_integer(v, UINT64_MAX)); return {}; }},
}};

const std::array<FieldReader<VrlDiagnostic>, 5> kDiagnosticFields{{
    {"severity", true, [](R r, JsonSpan v, VrlDiagnostic& o) -> Status { o.severity = TRY(r.string(v)); return {}; }},
    {"code", true, [](R r, JsonSpan v, VrlDiagnostic& o) -> Status { o.code = TRY(r.unsigned_integer(v, UINT64_MAX)); return {}; }},
    {"message", true, [](R r, JsonSpan v, VrlDiagnostic& o) -> Status { o.message = TRY(r.string(v)); return {}; }},
    {"labels", false, [](R r, JsonSpan v, VrlDiagnostic& o) -> Status {
       // Each element of the array is decoded as its own record against kLabelFields, so a bad
       // label fails the whole diagnostic.
       o.labels = TRY(read_list<VrlLabel>(r, v, [](R rr, JsonSpan s) {
         return read_record<VrlLabel>(rr, s, kLabelFields, "VrlLabel");
       }));
       return {};
     }},
    {"notes", false, [](R r, JsonSpan v, VrlDiagnostic& o) -> Status { o.notes = TRY(r.strings(v)); return {}; }},
}};

const std::array<FieldReader<VrlResult>, 4> kResultFields{{
    {"event", true, [](R r, JsonSpan v, VrlResult& o) -> Status { o.event = TRY(r.value(v)); return {}; }},
    {"output", false, [](R r, JsonSpan v, VrlResult& o) -> Status {
       // A JSON null and a missing key both leave output empty. vrl_response_json writes an absent
       // output as null, so that output reads back the same way.
       Json value = TRY(r.value(v));
       if (!value.is_null()) o.output = std::move(value);
       return {};
     }},
    {"dropped", true, [](R r, JsonSpan v, VrlResult& o) -> Status { o.dropped = TRY(r.boolean(v)); return {}; }},
    {"error", false, [](R r, JsonSpan v, VrlResult& o) -> Status { o.error = TRY(r.optional_string(v)); return {}; }},
}};

const std::array<FieldReader<VrlResponse>, 7> kResponseFields{{
    {"abi", true, [](R r, JsonSpan v, VrlResponse& o) -> Status {
       // The reader is bounded to UINT32_MAX, so the cast cannot wrap a larger number into a small
       // ABI.
       o.abi = static_cast<uint32_t>(TRY(r.unsigned_integer(v, UINT32_MAX)));
       return {};
     }},
    {"vector_version", true, [](R r, JsonSpan v, VrlResponse& o) -> Status { o.vector_version = TRY(r.string(v)); return {}; }},
    {"vrl_version", true, [](R r, JsonSpan v, VrlResponse& o) -> Status { o.vrl_version = TRY(r.string(v)); return {}; }},
    {"compiled", true, [](R r, JsonSpan v, VrlResponse& o) -> Status { o.compiled = TRY(r.boolean(v)); return {}; }},
    {"diagnostics", false, [](R r, JsonSpan v, VrlResponse& o) -> Status {
       o.diagnostics = TRY(read_list<VrlDiagnostic>(r, v, [](R rr, JsonSpan s) {
         return read_record<VrlDiagnostic>(rr, s, kDiagnosticFields, "VrlDiagnostic");
       }));
       return {};
     }},
    {"diagnostics_text", false, [](R r, JsonSpan v, VrlResponse& o) -> Status { o.diagnostics_text = TRY(r.string(v)); return {}; }},
    {"results", false, [](R r, JsonSpan v, VrlResponse& o) -> Status {
       o.results = TRY(read_list<VrlResult>(r, v, [](R rr, JsonSpan s) {
         return read_record<VrlResult>(rr, s, kResultFields, "VrlResult");
       }));
       return {};
     }},
}};

// Holds only the error key, so a refusal can be recognised without the full response schema
// demanding its other fields.
struct Raw {
  std::optional<std::string> error;
};

const std::array<FieldReader<Raw>, 1> kRawFields{{
    {"error", false, [](R r, JsonSpan v, Raw& o) -> Status { o.error = TRY(r.optional_string(v)); return {}; }},
}};

}  // namespace

// Built by hand so the keys come out in a fixed order. The program and each event go through
// json::dump, so they are quoted and escaped. For example, abi 1, program .a=1 and one empty event
// give {"abi":1,"program":".a=1","events":[{}]}. The optional keys appear only when they are set,
// and enrichment_tables only when it is non-empty.
std::string vrl_request_json(const VrlRunRequest& request) {
  // Doubled braces are fmt's escape for literal braces. Only the two placeholders are filled.
  std::string out = fmt::format(R"({{"abi":{},"program":{},"events":[)", request.abi, json::dump(request.program));
  for (size_t i = 0; i < request.events.size(); ++i) {
    // A comma goes before every event except the first.
    if (i) out += ',';
    out += json::dump(request.events[i]);
  }
  out += ']';
  if (request.default_time) out += R"(,"default_time":)" + json::dump(*request.default_time);
  if (request.timezone) out += R"(,"timezone":)" + json::dump(*request.timezone);
  if (!request.enrichment_tables.empty()) {
    Json tables = Json::object();
    // Each table name becomes one object key, mapped to its array of rows.
    for (const auto& [name, rows] : request.enrichment_tables) tables[name] = rows;
    out += R"(,"enrichment_tables":)" + json::dump(tables);
  }
  return out + '}';
}

Result<VrlResponse> read_vrl_answer(std::string_view output) {
  Result<RecordReader> reader = RecordReader::open(output);
  // Output that cannot be parsed at all is reported as a response error, not as a refusal.
  if (!reader) return response_error(reader.error().message());
  // The refusal is looked at first and alone: an answer with an error text
  // is the module's refusal whatever else it holds.
  Result<Raw> raw = read_record<Raw>(*reader, reader->root(), kRawFields, "");
  if (!raw) return response_error(raw.error().message());
  if (raw->error) return run_error(WasmRunError::Kind::Rejected, *raw->error);
  // The answer itself must be an object; the array form is for the records
  // inside it.
  Result<VrlResponse> response = read_record<VrlResponse>(*reader, reader->root(), kResponseFields, "VrlResponse");
  // A missing or mistyped field in any nested record surfaces here as one response error.
  if (!response) return response_error(response.error().message());
  return response;
}

// Absent output and error become JSON null, while labels and notes are always written as arrays,
// even when empty.
Json vrl_response_json(const VrlResponse& response) {
  Json diagnostics = Json::array();
  for (const VrlDiagnostic& d : response.diagnostics) {
    Json labels = Json::array();
    for (const VrlLabel& l : d.labels)
      labels.push_back({{"message", l.message}, {"primary", l.primary}, {"start", l.start}, {"end", l.end}});
    diagnostics.push_back(
        {{"severity", d.severity}, {"code", d.code}, {"message", d.message}, {"labels", labels}, {"notes", d.notes}});
  }
  Json results = Json::array();
  for (const VrlResult& r : response.results) {
    results.push_back({{"event", r.event},
                       {"output", r.output.value_or(Json())},
                       {"dropped", r.dropped},
                       {"error", r.error ? Json(*r.error) : Json()}});
  }
  return {{"abi", response.abi},
          {"vector_version", response.vector_version},
          {"vrl_version", response.vrl_version},
          {"compiled", response.compiled},
          {"diagnostics", diagnostics},
          {"diagnostics_text", response.diagnostics_text},
          {"results", results}};
}

// The request is taken by value because its default_time is replaced with the settled text. The
// settled instant goes to run_module, so the module's clock and the request carry the same time.
// The ABI is checked before anything runs.
Result<VrlResponse> run_vrl_in_wasm(const WasmRunner& runner, std::string_view module, VrlRunRequest request) {
  TRY(check_request_abi(request.abi));
  SettledTime time = TRY(settle_default_time(request.default_time));
  request.default_time = std::move(time.text);
  std::string output = TRY(run_module(runner, module, vrl_request_json(request), time.instant));
  return read_vrl_answer(output);
}

}  // namespace qm::wasm
