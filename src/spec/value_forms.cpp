/*
 * Reads, writes and checks the value forms declared in the header: one-key tables for file bodies
 * and secrets, plain or parameter-derived strings, the evidence mode and agent-version
 * requirements. Readers accept only exact shapes and return one fixed message otherwise, and
 * writers build the same shapes back. File bytes come from strict base64 decoding after white
 * space is removed. Parameter values are checked against type and allowed values by
 * check_param_value, which check_param_default and param_value_from_text both call after their own
 * work, so text from a label meets the same rules as a written value.
 */
#include "spec/value_forms.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "core/duration.h"
#include "spec/checks/value_checks.h"
#include "spec/records/template_parts.h"

namespace qm::spec {
namespace {

// Order matches EvidenceMode, so an index here equals the enum's value in both directions.
constexpr std::string_view kEvidenceNames[] = {"off", "failure", "trace", "always"};

// The single entry of a one-key table, or null when the value is anything else.
const Json::object_t::value_type* single_entry(const Json& value) {
  // The returned pointer refers into value's own map and is valid only while value lives
  // unchanged.
  if (!value.is_object() || value.size() != 1) return nullptr;
  return &*value.get_ref<const Json::object_t&>().begin();
}

// The standard base64 alphabet: A-Z are 0-25, a-z 26-51, digits 52-61, + 62 and / 63; anything
// else is -1.
int base64_symbol(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error base64_fault(std::string_view kind, size_t pos) {
  return Error(fmt::format("base64 does not decode: {} at {}", kind, pos));
}

// Standard alphabet, "=" padding required, unused bits zero. Positions are
// byte offsets into the text as given here (white space already removed).
Result<std::string> decode_base64_strict(std::string_view text) {
  // pad_at is the first = or the text's end; bytes before it must be in the alphabet and every
  // byte from it on must be =, so "YQ=a" fails at 3 and "YQ==YQ==" at 4.
  const size_t pad_at = std::min(text.find('='), text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (i < pad_at ? base64_symbol(text[i]) < 0 : text[i] != '=')
      return base64_fault("invalid symbol", i);
  // Checked after the symbol scan, so a bad symbol is named before a bad length.
  if (text.size() % 4 != 0) return base64_fault("invalid length", text.size());
  // At most two = may follow: "Y===" has three from offset 1 and fails there.
  if (text.size() - pad_at > 2) return base64_fault("invalid padding length", pad_at);

  std::string out;
  // Room for every full quartet plus the at most two bytes of a short last group.
  out.reserve(pad_at / 4 * 3 + 2);
  uint32_t bits = 0;
  for (size_t i = 0; i < pad_at; ++i) {
    // Each symbol adds six bits; after four symbols the 24 bits hold three bytes, high byte first.
    bits = bits << 6 | static_cast<uint32_t>(base64_symbol(text[i]));
    if (i % 4 == 3) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
    }
  }
  // Symbols after the last full quartet: 2 give one byte and 3 give two; 1 cannot occur, since the
  // length is a multiple of 4 and padding is at most two.
  switch (pad_at % 4) {
    case 2:  // one byte; the last symbol's low four bits carry nothing
      // For "YQ==" bits is 24*64+16 = 1552 with low four bits zero, giving byte 1552>>4 = 97, an
      // a; "YR==" leaves 1 there and fails at offset 1.
      if (bits & 0xF) return base64_fault("non-zero trailing bits", pad_at - 1);
      out.push_back(static_cast<char>(bits >> 4));
      break;
    case 3:  // two bytes; the low two bits carry nothing
      // Three symbols make 18 bits: the top 16 are two bytes and the low two must be zero.
      if (bits & 0x3) return base64_fault("non-zero trailing bits", pad_at - 1);
      out.push_back(static_cast<char>(bits >> 10));
      out.push_back(static_cast<char>(bits >> 2 & 0xFF));
      break;
    default:
      break;
  }
  return out;
}

std::string allowed_list(const Param& param) { return fmt::format("{}", fmt::join(param.values, ", ")); }

bool is_allowed(const Param& param, const std::string& text) {
  // An empty values list allows any text.
  if (param.values.empty()) return true;
  for (const std::string& v : param.values)
    if (v == text) return true;
  return false;
}

std::string not_one_of(const Param& param, const std::string& text) {
  return fmt::format("{} is not one of {}", quoted(text), allowed_list(param));
}

std::string expected_a(ParamType type) {
  // The name comes from the type's enum table, so Integer gives "expected a integer" as written.
  return fmt::format("expected a {}", EnumInfo<ParamType>::names[static_cast<size_t>(type)]);
}

// A decimal integer with an optional sign that fits 64 signed bits.
std::optional<Json> integer_from_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  // Magnitude limit: 2^63 for a negative number so the minimum fits, 2^63-1 otherwise.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Refuses before value*10+digit can pass the limit: for "9223372036854775808" value is
    // 922337203685477580 at the last digit and (limit-8)/10 is one less, so it fails; with a minus
    // sign the limit is one higher and it passes.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Zero and positive values, and "-0", are kept unsigned.
  if (!negative || value == 0) return Json(value);
  // Unsigned negation then conversion gives the signed value; 2^63 becomes the int64 minimum.
  return Json(static_cast<int64_t>(0 - value));
}

// Sign, digits with an optional point (not both sides empty), exponent.
bool is_decimal_float(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  // Digits before and after the point are counted together, so ".5" and "5." pass but "." does
  // not.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t count = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  // An exponent mark needs at least one digit after its optional sign.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

std::optional<Json> number_from_text(std::string_view text) {
  if (!is_decimal_float(text)) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(text);
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // Underflow reads as zero or a subnormal; only overflow is refused.
  if (!std::isfinite(value)) return std::nullopt;
  return Json(value);
}

}  // namespace

std::string_view evidence_mode_name(EvidenceMode mode) {
  return kEvidenceNames[static_cast<size_t>(mode)];
}

Result<FileContent> deserialize_file_content(Json value) {
  // A one-key table whose value is a string; the key picks the kind and base64 text stays
  // undecoded until file_content_bytes.
  if (const auto* entry = single_entry(value); entry && entry->second.is_string()) {
    if (entry->first == "text")
      return FileContent{FileContent::Kind::Text, entry->second.get<std::string>()};
    if (entry->first == "base64")
      return FileContent{FileContent::Kind::Base64, entry->second.get<std::string>()};
  }
  return Error(R"(a file is { text = "…" } or { base64 = "…" })");
}

Result<SecretValue> deserialize_secret_value(Json value) {
  if (const auto* entry = single_entry(value)) {
    if (entry->first == "secretRef" && entry->second.is_string())
      return SecretValue{SecretValue::Kind::Ref, entry->second.get<std::string>()};
    // { required = false } is refused, as is any table of two keys.
    if (entry->first == "required" && entry->second.is_boolean() && entry->second.get<bool>())
      return SecretValue{SecretValue::Kind::Required, {}};
  }
  return Error(R"(a secret is { secretRef = "<Secret>" } or { required = true })");
}

Result<ParamString> deserialize_param_string(Json value) {
  if (value.is_string()) return ParamString{std::move(value.get_ref<std::string&>())};
  // Every member must be a string named param or format; any other member or type refuses the
  // whole table.
  if (value.is_object() && value.contains("param")) {
    ParamString::FromParam out;
    bool fits = true;
    // Iterating the mutable map lets the strings be moved out of the by-value argument.
    for (auto& [key, item] : value.get_ref<Json::object_t&>()) {
      if (!item.is_string()) fits = false;
      else if (key == "param") out.param = std::move(item.get_ref<std::string&>());
      else if (key == "format") out.format = std::move(item.get_ref<std::string&>());
      else fits = false;
    }
    if (fits) return ParamString{std::move(out)};
  }
  return Error(R"(expected a string or { param = "<name>", format = "…{}…" })");
}

Result<EvidenceMode> parse_evidence_mode(const Json& value) {
  if (!value.is_string()) return Error(R"(evidence is "off", "failure", "trace" or "always")");
  const std::string& text = value.get_ref<const std::string&>();
  // find_name gives the array size when no name matches; matching is exact, so "Trace" fails.
  const size_t i = find_name(kEvidenceNames, text);
  if (i == std::size(kEvidenceNames))
    return Error(fmt::format(R"(evidence {} is not "off", "failure", "trace" or "always")",
                             quoted(text)));
  return static_cast<EvidenceMode>(i);
}

Result<AgentVersionReq> parse_agent_version_req(std::string_view text) {
  Result<VersionReq> req = parse_version_req(text);
  if (!req.ok())
    return Error(fmt::format("agentVersions {}: {}", quoted(text), req.error().message()));
  return AgentVersionReq{std::string(text), std::move(req).value()};
}

Result<Selector> deserialize_selector_field(const Json& value) {
  return parse_selector_table(value);
}

Json file_content_to_value(const FileContent& file) {
  Json out = Json::object();
  out[file.kind == FileContent::Kind::Text ? "text" : "base64"] = file.value;
  return out;
}

Json secret_value_to_value(const SecretValue& secret) {
  Json out = Json::object();
  if (secret.kind == SecretValue::Kind::Ref) out["secretRef"] = secret.ref;
  else out["required"] = true;
  return out;
}

Json param_string_to_value(const ParamString& text) {
  if (const auto* plain = std::get_if<std::string>(&text.value)) return *plain;
  const auto& from = std::get<ParamString::FromParam>(text.value);
  Json out = Json::object();
  out["param"] = from.param;
  // A missing format is left out rather than written.
  if (from.format) out["format"] = *from.format;
  return out;
}

Result<std::string> file_content_bytes(const FileContent& file) {
  if (file.kind == FileContent::Kind::Text) return file.value;
  std::string compact;
  compact.reserve(file.value.size());
  for (char c : file.value)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact.push_back(c);
  return decode_base64_strict(compact);
}

std::optional<std::string> resolve_param_string(const ParamString& text,
                                                const std::map<std::string, Json>& params) {
  if (const auto* plain = std::get_if<std::string>(&text.value)) return *plain;
  const auto& from = std::get<ParamString::FromParam>(text.value);
  auto it = params.find(from.param);
  if (it == params.end() || !it->second.is_string()) return std::nullopt;
  const std::string& value = it->second.get_ref<const std::string&>();
  if (!from.format) return value;
  std::string out = *from.format;
  // Only the first {} is replaced: "id-{}-{}" with ann gives "id-ann-{}", and a format without {}
  // comes back unchanged.
  if (size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::optional<std::string> check_param_value(const Param& param, const Json& value) {
  switch (param.type) {
    case ParamType::String:
      if (!value.is_string()) return "expected a string";
      if (!is_allowed(param, value.get_ref<const std::string&>()))
        return not_one_of(param, value.get_ref<const std::string&>());
      return std::nullopt;
    case ParamType::Integer:
      if (!value.is_number_integer()) return expected_a(param.type);
      return std::nullopt;
    case ParamType::Number:
      if (!value.is_number()) return expected_a(param.type);
      return std::nullopt;
    case ParamType::Boolean:
      if (!value.is_boolean()) return expected_a(param.type);
      return std::nullopt;
    case ParamType::Duration:
      // A duration must parse before allowed values are checked, so unparsable text gets the type
      // message.
      if (!value.is_string() || !parse_duration(value.get_ref<const std::string&>()).ok())
        return expected_a(param.type);
      if (!is_allowed(param, value.get_ref<const std::string&>()))
        return not_one_of(param, value.get_ref<const std::string&>());
      return std::nullopt;
    case ParamType::List:
      if (!value.is_array()) return expected_a(param.type);
      // Without allowed values any array passes, nested ones too; element types are checked only
      // against a values list.
      if (param.values.empty()) return std::nullopt;
      for (const Json& item : value) {
        if (!item.is_string())
          return fmt::format("expected a string element from {}", allowed_list(param));
        if (!is_allowed(param, item.get_ref<const std::string&>()))
          return not_one_of(param, item.get_ref<const std::string&>());
      }
      return std::nullopt;
    case ParamType::Table:
      // A table holding secretRef is refused so it cannot pass as a secret.
      if (!value.is_object() || value.contains("secretRef")) return "expected a table";
      return std::nullopt;
    case ParamType::Secret: {
      if (!value.is_object()) return expected_a(param.type);
      auto it = value.find("secretRef");
      // Only secretRef is required; further members are accepted.
      if (it == value.end() || !it->is_string()) return expected_a(param.type);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_param_default(const Param& param, const Json& value) {
  // Defaults also need scalar list elements, since nested arrays pass check_param_value.
  if (auto fault = check_param_value(param, value)) return fault;
  if (param.type == ParamType::List)
    for (const Json& item : value)
      if (!item.is_string() && !item.is_number() && !item.is_boolean())
        return "list elements must be strings, numbers or booleans";
  return std::nullopt;
}

Result<Json> param_value_from_text(const Param& param, std::string_view text) {
  // Integer, number, boolean and the JSON-array test use the trimmed text; strings, durations and
  // the comma split use the text as given.
  const std::string_view trimmed = trim_white_space(text);
  Json value;
  switch (param.type) {
    case ParamType::Integer: {
      auto v = integer_from_text(trimmed);
      if (!v) return Error(fmt::format("{} is not an integer", quoted(text)));
      value = std::move(*v);
      break;
    }
    case ParamType::Number: {
      auto v = number_from_text(trimmed);
      if (!v) return Error(fmt::format("{} is not a number", quoted(text)));
      value = std::move(*v);
      break;
    }
    case ParamType::Boolean:
      if (trimmed != "true" && trimmed != "false")
        return Error(fmt::format("{} is not true or false", quoted(text)));
      value = trimmed == "true";
      break;
    case ParamType::List:
      // Text starting with [ must be a whole JSON array; anything else, even "{}", is a comma
      // list.
      if (!trimmed.empty() && trimmed[0] == '[') {
        Result<Json> parsed = json::parse(trimmed);
        if (!parsed.ok() || !parsed->is_array())
          return Error(fmt::format("{} is not a valid JSON array", quoted(text)));
        value = std::move(parsed).value();
      } else {
        value = Json::array();
        size_t start = 0;
        // The <= lets the piece after the last comma be read, and start = comma+1 past the end
        // stops the loop; "a, b,,c" gives a, b and c because empty pieces are dropped.
        while (start <= text.size()) {
          size_t comma = text.find(',', start);
          if (comma == std::string_view::npos) comma = text.size();
          std::string_view piece = trim_white_space(text.substr(start, comma - start));
          if (!piece.empty()) value.push_back(std::string(piece));
          start = comma + 1;
        }
      }
      break;
    case ParamType::Table:
    case ParamType::Secret:
      return Error(fmt::format("a {} parameter cannot come from a label",
                               EnumInfo<ParamType>::names[static_cast<size_t>(param.type)]));
    case ParamType::String:
    case ParamType::Duration:
      // Kept untrimmed, so " x " stays " x ".
      value = std::string(text);
      break;
  }
  // The parsed value still faces the type and allowed-value checks, so "a,b" against values {a}
  // fails on b.
  if (auto fault = check_param_value(param, value)) return Error(std::move(*fault));
  return value;
}

}  // namespace qm::spec
