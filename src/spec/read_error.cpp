/*
 * Builds the wording of reading failures: descriptions of found values, positional float text,
 * lists of accepted names, and the Error values the readers return. Error builders that compare
 * what was found with what was expected use describe_value, and those that refuse unknown names
 * use name_list.
 */
#include "spec/read_error.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"

namespace qm::spec {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation without a precision gives the shortest digits that read
  // back as the same double; the largest finite double needs 309 digits.
  char buf[400];
  // 400 bytes also hold the longest fraction: the smallest subnormal prints as "0." followed by
  // 324 digits.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // If the conversion reports an error, no digits are kept.
  std::string text(buf, ec == std::errc() ? end : buf);
  // Whole values get ".0" so a float never reads as an integer: 3 becomes "3.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string describe_value(const Json& value, FoundValue shown) {
  // Redaction hides only numbers and strings; booleans, null and container kinds read the same
  // either way.
  const bool redacted = shown == FoundValue::Redacted;
  switch (value.type()) {
    case Json::value_t::null:
      return "unit value";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The tree may hold an integer as either kind; the loader stores nonnegative ones unsigned.
    case Json::value_t::number_unsigned:
      if (redacted) return "integer (redacted)";
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer:
      if (redacted) return "integer (redacted)";
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_float:
      if (redacted) return "floating point (redacted)";
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      if (redacted) return "string (redacted)";
      return "string " + qm::quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Any remaining kind of the JSON type is described as the unit value too.
    default:
      return "unit value";
  }
}

std::string name_list(std::span<const std::string_view> names) {
  // An empty list would fall to the last case; both callers in this file check for empty first.
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  return fmt::format("one of `{}`", fmt::join(names, "`, `"));
}

std::string record_count_text(std::string_view record, size_t fields) {
  return fmt::format("struct {} with {} {}", record, fields, fields == 1 ? "element" : "elements");
}

Error invalid_type(const Json& found, std::string_view expected, FoundValue shown) {
  return Error(
      fmt::format("invalid type: {}, expected {}", describe_value(found, shown), expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(uint64_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Error duplicate_field(std::string_view key) {
  return Error(fmt::format("duplicate field `{}`", key));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  // With nothing to list, the message says so instead of ending in an empty list.
  if (keys.empty()) return Error(fmt::format("unknown field `{}`, there are no fields", key));
  return Error(fmt::format("unknown field `{}`, expected {}", key, name_list(keys)));
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  if (variants.empty())
    return Error(fmt::format("unknown variant `{}`, there are no variants", text));
  return Error(fmt::format("unknown variant `{}`, expected {}", text, name_list(variants)));
}

}  // namespace qm::spec
