/*
 * Reads the target format value of a template use from a parsed tree and splits its format text
 * into literal and field segments. parse_target_format first decides whether the value is this
 * form at all. It then refuses unknown keys, checks targets, reads each where member through
 * condition_of, and finally hands the given or default format text to parse_format_segments. The
 * read form holds views into the tree, so the tree must outlive it.
 */
#include "spec/target_format.h"

#include "base/text.h"
#include "core/types.h"

namespace qm::spec {
namespace {

// Longest accepted field name: a 63-byte name passes and a 64-byte one fails.
constexpr size_t kMaxFieldNameBytes = 63;

// A lowercase ASCII letter first, then lowercase letters, digits or underscores; "Address", "1a"
// and the empty name all fail.
bool is_field_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFieldNameBytes) return false;
  if (name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A condition's value: a literal text, or { label = "<key>" } and nothing
// else.
std::optional<TargetCondition> condition_of(const std::string& attribute, const Json& value) {
  if (value.is_string()) return TargetCondition{attribute, false, value.get_ref<const std::string&>()};
  // A table must have exactly one member, so { label = "env", x = "y" } is refused here.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto label = value.find("label");
  if (label == value.end() || !label->is_string()) return std::nullopt;
  return TargetCondition{attribute, true, label->get_ref<const std::string&>()};
}

}  // namespace

Result<std::vector<FormatSegment>> parse_format_segments(std::string_view format) {
  // Braces are ASCII and never part of a longer UTF-8 sequence, so going
  // byte by byte keeps every other character whole.
  std::vector<FormatSegment> segments;
  std::string literal;
  bool has_field = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '{') {
      // "{{" is an escaped brace: it adds one literal { and skips the second byte.
      if (i + 1 < format.size() && format[i + 1] == '{') {
        literal += '{';
        ++i;
        continue;
      }
      // The name runs to the first } after the brace, so "{a{b}" yields the name "a{b", which then
      // fails the field rules.
      const size_t close = format.find('}', i + 1);
      if (close == std::string_view::npos)
        return Error("format " + quoted(format) + ": unterminated {");
      const std::string_view name = format.substr(i + 1, close - i - 1);
      if (!is_field_name(name))
        return Error("format " + quoted(format) + ": {" + std::string(name) + "} is not a field");
      // Pending literal text is flushed before the field so segments keep text order; clearing
      // after the move makes the next run start empty.
      if (!literal.empty()) segments.push_back({false, std::move(literal)});
      literal.clear();
      segments.push_back({true, std::string(name)});
      has_field = true;
      // The loop's ++i then steps past the closing brace.
      i = close;
    } else if (c == '}') {
      // Outside a field a } must be doubled; "{a}}" fails here because the field already consumed
      // the first }.
      if (i + 1 >= format.size() || format[i + 1] != '}')
        return Error("format " + quoted(format) + ": a single } (write }})");
      literal += '}';
      ++i;
    } else {
      literal += c;
    }
  }
  if (!literal.empty()) segments.push_back({false, std::move(literal)});
  // Text with only literals, escapes included, or empty text is refused; "{{a}}" gives the literal
  // "{a}" and no field.
  if (!has_field) return Error("format " + quoted(format) + " names no field");
  return segments;
}

std::optional<Result<TargetFormat>> parse_target_format(const Json& value) {
  // Returning nothing rather than an error lets the caller treat other values as other forms.
  if (!value.is_object() || !value.contains("targets")) return std::nullopt;
  // Members are kept in byte order, so the first stranger met is the one
  // named.
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>())
    if (key != "targets" && key != "where" && key != "format")
      return Result<TargetFormat>(Error("unknown key " + quoted(key) + " (targets, where, format)"));

  TargetFormat read;
  const Json& targets = value.at("targets");
  // Checked only after the key scan, so an unknown key is reported even when targets is also bad.
  if (!targets.is_string() || !is_valid_name(SpecKind::Targets, targets.get_ref<const std::string&>()))
    return Result<TargetFormat>(Error("targets names a target set"));
  read.targets = targets.get_ref<const std::string&>();

  if (auto where = value.find("where"); where != value.end()) {
    if (!where->is_object()) return Result<TargetFormat>(Error("where is a table of attribute = value"));
    // Conditions follow the table's iteration order, which is sorted by attribute name; the first
    // bad member ends the read.
    for (const auto& [attribute, condition] : where->get_ref<const Json::object_t&>()) {
      auto read_condition = condition_of(attribute, condition);
      if (!read_condition)
        return Result<TargetFormat>(
            Error("where." + attribute + " is a string or { label = \"<key>\" }"));
      read.where.push_back(*read_condition);
    }
  }

  // Without a format key the default is parsed like given text, so it goes through the same field
  // rules.
  std::string_view format = kDefaultTargetFormat;
  if (auto given = value.find("format"); given != value.end()) {
    if (!given->is_string()) return Result<TargetFormat>(Error("format is a string"));
    format = given->get_ref<const std::string&>();
  }
  auto segments = parse_format_segments(format);
  // The segment parser's message is passed through as the finding's text.
  if (!segments) return Result<TargetFormat>(segments.error());
  read.format = std::move(*segments);
  return Result<TargetFormat>(std::move(read));
}

}  // namespace qm::spec
