// What the module protocols share: the settled clock of a run, and a strict
// reader of records from a module's JSON answer. A record is an object whose
// unknown keys are skipped, whose fields may not repeat, and whose first
// missing required field (in declaration order) is named; it may also come
// as an array of its field values in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json.h"
#include "wasm/sandbox.h"

namespace qm::wasm {

// The instant a run's clock reads and the text sent for it: the given
// RFC 3339 text unchanged, or now in UTC ("2024-05-01T12:00:00.25Z", the
// fraction only when not zero).
struct SettledTime {
  Instant instant;
  std::string text;
};
Result<SettledTime> settle_default_time(const std::optional<std::string>& given);
std::string rfc3339_utc(Instant instant);

// The version of the module protocols this host speaks.
inline constexpr uint32_t kModuleAbi = 1;
// Refuses a request for another version.
Status check_request_abi(uint32_t abi);
// The run error for an answer that breaks its protocol.
Error response_error(std::string message);

// Runs the module on the request with the settled clock.
Result<std::string> run_module(const WasmRunner& runner, std::string_view module, std::string_view request,
                               Instant clock);

// One JSON value inside a document that has been read whole and found
// valid, so walking it needs no further checks.
struct JsonSpan {
  std::string_view text;
};

class RecordReader {
 public:
  // Refuses text that is not one JSON document followed only by white space.
  static Result<RecordReader> open(std::string_view text);

  JsonSpan root() const { return root_; }
  // "at line L column C" of where the span begins.
  Error error_at(JsonSpan at, std::string message) const;
  Error type_error(JsonSpan found, std::string_view expected) const;

  std::vector<std::pair<std::string, JsonSpan>> members(JsonSpan object) const;
  // The same with each key as its JSON text (quotes and escapes kept), for
  // readers that keep where a text lies rather than a copy of it.
  std::vector<std::pair<JsonSpan, JsonSpan>> member_spans(JsonSpan object) const;
  // The text the reader was opened on, and where the span begins in it.
  std::string_view text() const { return text_; }
  size_t offset(JsonSpan at) const { return static_cast<size_t>(at.text.data() - text_.data()); }
  std::vector<JsonSpan> elements(JsonSpan array) const;
  Result<Json> value(JsonSpan at) const;

  Result<std::string> string(JsonSpan at) const;
  Result<std::optional<std::string>> optional_string(JsonSpan at) const;  // null is absent
  Result<bool> boolean(JsonSpan at) const;
  Result<uint64_t> unsigned_integer(JsonSpan at, uint64_t max) const;
  Result<std::vector<std::string>> strings(JsonSpan at) const;

 private:
  explicit RecordReader(std::string_view text, JsonSpan root) : text_(text), root_(root) {}
  std::string_view text_;
  JsonSpan root_;
};

template <class T>
struct FieldReader {
  std::string_view name;
  bool required;
  Status (*read)(const RecordReader& r, JsonSpan value, T& out);
};

// Reads a record through its field table; `array_form` names the record in
// "invalid length {n}, expected struct {name} with {fields} elements", or is
// empty when only the object form is accepted.
template <class T>
Result<T> read_record(const RecordReader& r, JsonSpan at, std::span<const FieldReader<T>> fields,
                      std::string_view array_form) {
  T out{};
  const char first = at.text.empty() ? '\0' : at.text.front();
  if (first == '[' && !array_form.empty()) {
    std::vector<JsonSpan> values = r.elements(at);
    if (values.size() > fields.size())
      return r.error_at(at, fmt::format("invalid length {}, expected struct {} with {} elements", values.size(),
                                        array_form, fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < values.size()) {
        TRY(fields[i].read(r, values[i], out));
      } else if (fields[i].required) {
        return r.error_at(at, fmt::format("invalid length {}, expected struct {} with {} elements", values.size(),
                                          array_form, fields.size()));
      }
    }
    return out;
  }
  if (first != '{') return r.type_error(at, array_form.empty() ? "a map" : fmt::format("struct {}", array_form));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : r.members(at)) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      if (seen[i]) return r.error_at(value, fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      TRY(fields[i].read(r, value, out));
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i])
      return r.error_at(JsonSpan{at.text.substr(at.text.size() - 1)}, fmt::format("missing field `{}`", fields[i].name));
  return out;
}

// A list of records, each read by `read_one`.
template <class T, class F>
Result<std::vector<T>> read_list(const RecordReader& r, JsonSpan at, F read_one) {
  if (at.text.empty() || at.text.front() != '[') return r.type_error(at, "a sequence");
  std::vector<T> out;
  for (JsonSpan element : r.elements(at)) out.push_back(TRY(read_one(r, element)));
  return out;
}

}  // namespace qm::wasm
