/*
 * Reads JSON request text lazily and formats the run clock. `is_json_document` checks the whole
 * text once without building values. `value_end` and `for_each_member` then cut it into `JsonSpan`
 * views, which `RecordReader` turns into strings, booleans and integers only when asked, handing
 * escapes and numbers to `json::parse`. `RecordReader::open` must succeed before any span is
 * walked, because the walking helpers assume valid JSON and do little bounds checking. The rest
 * prints an instant as an RFC 3339 UTC string, settles the default time, checks the request abi
 * and passes a module to the WASI command runner.
 */
#include "wasm/protocol.h"

#include <chrono>
#include <ctime>
#include <vector>

namespace qm::wasm {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view t, size_t pos) {
  while (pos < t.size() && is_space(t[pos])) ++pos;
  return pos;
}

// The end of the value beginning at `pos` in text already known to be valid
// JSON. Containers are walked with a counter, not recursion.
size_t value_end(std::string_view t, size_t pos) {
  // `depth` counts open containers, and the loop ends when it falls back to zero, so a scalar at
  // depth zero takes one step. Example: for `[1, "a"]` from 0, '[' makes depth 1, then the number,
  // the comma, the space and the string are stepped over, and ']' drops depth to 0, giving 8.
  size_t depth = 0;
  do {
    char c = t[pos];
    if (c == '"') {
      // A backslash skips two characters, so an escaped quote never ends the string.
      ++pos;
      while (t[pos] != '"') pos += t[pos] == '\\' ? 2 : 1;
      ++pos;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos;
    } else if (c == ',' || c == ':' || is_space(c)) {
      ++pos;
    } else {
      while (pos < t.size() && !is_space(t[pos]) && t[pos] != ',' && t[pos] != '}' && t[pos] != ']') ++pos;
    }
    // White space is skipped only inside a container, so the end of a scalar or a closed container
    // is not pushed past the space after it.
    if (depth > 0) pos = skip_space(t, pos);
  } while (depth > 0);
  return pos;
}

// Calls `f(key, value)` with the JSON text of each member of the valid
// object `t`, in order.
template <class F>
void for_each_member(std::string_view t, F f) {
  // Position 1 is just past the '{'.
  size_t pos = skip_space(t, 1);
  while (t[pos] != '}') {
    size_t key_end = value_end(t, pos);
    std::string_view key = t.substr(pos, key_end - pos);
    // Skips the space after the key, the ':' and the space before the value.
    pos = skip_space(t, skip_space(t, key_end) + 1);  // past ':'
    size_t end = value_end(t, pos);
    f(key, t.substr(pos, end - pos));
    pos = skip_space(t, end);
    if (t[pos] == ',') pos = skip_space(t, pos + 1);
  }
}

std::string_view found_kind(std::string_view t) {
  switch (t.empty() ? '\0' : t.front()) {
    case '{': return "map";
    case '[': return "sequence";
    case '"': return "string";
    case 't':
    case 'f': return "boolean";
    case 'n': return "null";
    // Any other text is taken to be a number, named floating point when it holds a dot or an
    // exponent, e.g. "1e3".
    default: return t.find_first_of(".eE") == std::string_view::npos ? "integer" : "floating point";
  }
}

// Whether `t` is one JSON document with only white space around it, checked
// without building any value. Strict where it is cheap; a number or a string
// whose reading has fine points (exponents, long digits, \u escapes, bytes
// beyond ASCII) and deep nesting are settled by the generic reader, so that
// what passes here is exactly what it accepts.
bool is_json_document(std::string_view t) {
  size_t pos = skip_space(t, 0);
  // One entry per open container, the innermost last.
  std::vector<char> stack;  // '{' or '['
  auto literal = [&](std::string_view word) {
    if (t.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  };
  auto string = [&]() {
    if (pos >= t.size() || t[pos] != '"') return false;
    size_t begin = pos++;
    bool fine_points = false;
    while (pos < t.size() && t[pos] != '"') {
      unsigned char b = static_cast<unsigned char>(t[pos]);
      // JSON forbids raw control characters inside a string.
      if (b < 0x20) return false;
      if (b == '\\') {
        if (pos + 1 >= t.size()) return false;
        char e = t[pos + 1];
        if (e == 'u') {
          fine_points = true;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        pos += 2;
      } else {
        fine_points |= b >= 0x80;
        ++pos;
      }
    }
    if (pos >= t.size()) return false;
    ++pos;
    return !fine_points || json::parse(t.substr(begin, pos - begin)).ok();
  };
  auto number = [&]() {
    size_t begin = pos;
    while (pos < t.size() && std::string_view("+-.eE0123456789").find(t[pos]) != std::string_view::npos) ++pos;
    std::string_view n = t.substr(begin, pos - begin);
    // Numbers of 16 or more characters, or with an exponent, are judged by the generic reader,
    // e.g. "1.5e3".
    if (n.size() >= 16 || n.find_first_of("eE") != std::string_view::npos) return json::parse(n).ok();
    size_t i = n[0] == '-' ? 1 : 0;
    size_t end = i;
    while (end < n.size() && n[end] >= '0' && n[end] <= '9') ++end;
    // Rejects a lone "-" and a leading zero such as "01"; a plain "0" passes.
    if (end == i || (n[i] == '0' && end > i + 1)) return false;
    if (end == n.size()) return true;
    if (n[end] != '.') return false;
    size_t j = end + 1;
    while (j < n.size() && n[j] >= '0' && n[j] <= '9') ++j;
    // A fraction needs at least one digit, so "1." fails, and nothing may follow it.
    return j > end + 1 && j == n.size();
  };
  for (;;) {
    // A value is due here.
    if (pos >= t.size()) return false;
    char c = t[pos];
    bool opened = false;
    if (c == '{' || c == '[') {
      // At 100 nested containers the whole text goes to the generic reader, so its depth limit
      // decides.
      if (stack.size() >= 100) return json::parse(t).ok();
      stack.push_back(c);
      pos = skip_space(t, pos + 1);
      // An empty container is closed at once, and `opened` stays false, so the loop below treats
      // it as a finished value.
      if (pos < t.size() && t[pos] == (c == '{' ? '}' : ']')) {
        stack.pop_back();
        ++pos;
      } else {
        opened = true;
      }
    } else if (c == '"') {
      if (!string()) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number()) return false;
    } else {
      return false;
    }
    // After a value: close containers, or move to the next element.
    for (;;) {
      // A container that has just opened with content skips the closer-or-comma check and goes
      // straight to its first element.
      if (!opened) {
        pos = skip_space(t, pos);
        // Once every container is closed, only trailing white space may remain.
        if (stack.empty()) return pos == t.size();
        if (pos >= t.size()) return false;
        if (t[pos] == (stack.back() == '{' ? '}' : ']')) {
          stack.pop_back();
          ++pos;
          continue;
        }
        if (t[pos] != ',') return false;
        pos = skip_space(t, pos + 1);
      }
      // Inside an object, each element starts with a string key and a colon.
      if (stack.back() == '{') {
        // A member: its key, a colon, then its value.
        if (!string()) return false;
        pos = skip_space(t, pos);
        if (pos >= t.size() || t[pos] != ':') return false;
        pos = skip_space(t, pos + 1);
      }
      break;
    }
  }
}

}  // namespace

std::string rfc3339_utc(Instant instant) {
  using namespace std::chrono;
  sys_seconds at{seconds(instant.seconds)};
  sys_days day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss<seconds> time{at - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  if (instant.nanos != 0) {
    std::string fraction = fmt::format("{:09}", instant.nanos);
    // Trailing zeros are cut: nanos 500000000 prints "500000000" and becomes ".5".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  return out + "Z";
}

Result<SettledTime> settle_default_time(const std::optional<std::string>& given) {
  // A given time is parsed and kept word for word as its text; otherwise the system clock is read.
  if (given) return SettledTime{TRY(parse_default_time(*given)), *given};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  // The nanoseconds are the remainder below the whole second.
  Instant now{seconds.count(), static_cast<int32_t>(std::chrono::nanoseconds(since - seconds).count())};
  return SettledTime{now, rfc3339_utc(now)};
}

Status check_request_abi(uint32_t abi) {
  if (abi == kModuleAbi) return {};
  return run_error(WasmRunError::Kind::InvalidRequest,
                   fmt::format("abi {} is not supported, this host speaks {}", abi, kModuleAbi));
}

Error response_error(std::string message) { return run_error(WasmRunError::Kind::Response, std::move(message)); }

Result<std::string> run_module(const WasmRunner& runner, std::string_view module, std::string_view request,
                               Instant clock) {
  return run_wasi_command_module(runner, ModuleBytes{module}, request, clock.seconds, clock.nanos);
}

Result<RecordReader> RecordReader::open(std::string_view text) {
  // Checked without building values; the generic reader gives the message.
  if (!is_json_document(text)) {
    // When the generic reader also rejects the text, its message is returned; the fixed message is
    // used only if it accepts it.
    TRY(json::parse(text));
    return Error("not a JSON document");
  }
  size_t begin = skip_space(text, 0);
  // The root span holds just the value, without the white space around it.
  size_t end = value_end(text, begin);
  return RecordReader(text, JsonSpan{text.substr(begin, end - begin)});
}

Error RecordReader::error_at(JsonSpan at, std::string message) const {
  // The span must point into `text_`, since its position is found by pointer difference.
  size_t offset = static_cast<size_t>(at.text.data() - text_.data());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return Error(fmt::format("{} at line {} column {}", message, line, column));
}

Error RecordReader::type_error(JsonSpan found, std::string_view expected) const {
  return error_at(found, fmt::format("invalid type: {}, expected {}", found_kind(found.text), expected));
}

std::vector<std::pair<JsonSpan, JsonSpan>> RecordReader::member_spans(JsonSpan object) const {
  std::vector<std::pair<JsonSpan, JsonSpan>> out;
  for_each_member(object.text, [&](std::string_view key, std::string_view value) {
    out.emplace_back(JsonSpan{key}, JsonSpan{value});
  });
  return out;
}

std::vector<std::pair<std::string, JsonSpan>> RecordReader::members(JsonSpan object) const {
  std::vector<std::pair<std::string, JsonSpan>> out;
  for_each_member(object.text, [&](std::string_view key, std::string_view value) {
    // A key without a backslash is taken between its quotes; an escaped key is decoded by the
    // generic reader.
    out.emplace_back(key.find('\\') == std::string_view::npos ? std::string(key.substr(1, key.size() - 2))
                                                               : json::parse(key)->get<std::string>(),
                     JsonSpan{value});
  });
  return out;
}

std::vector<JsonSpan> RecordReader::elements(JsonSpan array) const {
  std::vector<JsonSpan> out;
  std::string_view t = array.text;
  // Position 1 is just past the '['; elements are split like object members, but without keys.
  size_t pos = skip_space(t, 1);
  while (t[pos] != ']') {
    size_t end = value_end(t, pos);
    out.push_back(JsonSpan{t.substr(pos, end - pos)});
    pos = skip_space(t, end);
    if (t[pos] == ',') pos = skip_space(t, pos + 1);
  }
  return out;
}

Result<Json> RecordReader::value(JsonSpan at) const { return json::parse(at.text); }

Result<std::string> RecordReader::string(JsonSpan at) const {
  if (at.text.empty() || at.text.front() != '"') return type_error(at, "a string");
  // Without escapes the text between the quotes is the string itself.
  if (at.text.find('\\') == std::string_view::npos) return std::string(at.text.substr(1, at.text.size() - 2));
  return TRY(json::parse(at.text)).get<std::string>();
}

Result<std::optional<std::string>> RecordReader::optional_string(JsonSpan at) const {
  // Only the literal null reads as absent; any other value must be a string.
  if (at.text == "null") return std::optional<std::string>();
  return std::optional<std::string>(TRY(string(at)));
}

Result<bool> RecordReader::boolean(JsonSpan at) const {
  if (at.text == "true") return true;
  if (at.text == "false") return false;
  return type_error(at, "a boolean");
}

Result<uint64_t> RecordReader::unsigned_integer(JsonSpan at, uint64_t max) const {
  Json v = TRY(json::parse(at.text));
  // Negative and fractional numbers fail this check; the expected type is named u32 only when
  // `max` is `UINT32_MAX`.
  if (!v.is_number_unsigned()) return type_error(at, max == UINT32_MAX ? "u32" : "u64");
  uint64_t n = v.get<uint64_t>();
  if (n > max) return error_at(at, fmt::format("invalid value: integer `{}`, expected u32", n));
  return n;
}

Result<std::vector<std::string>> RecordReader::strings(JsonSpan at) const {
  return read_list<std::string>(*this, at, [](const RecordReader& r, JsonSpan s) { return r.string(s); });
}

}  // namespace qm::wasm
