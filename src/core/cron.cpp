/*
 * Parses a five-field cron expression into per-field bit masks. The text is split on Unicode white
 * space, and each field then goes through parse_cron_field with its own range and optional name
 * table. A field is a comma list of parts, each a `*`, a number or a range, with an optional
 * `/step`. Each number goes through parse_cron_number, which tries digits before names. Fields are
 * parsed left to right and the first error is returned.
 */
#include "core/cron.h"

#include <array>
#include <cassert>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "core/chars.h"

namespace qm {
namespace {

// An optional `+` and one or more digits, within 32 bits.
std::optional<uint32_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit accumulator far from overflow. 4294967296 fails
    // here, while 4294967295 passes and is rejected later by a range check.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

template <size_t N>
std::optional<uint32_t> lookup_name(std::string_view text, const std::array<std::string_view, N>& names,
                                    uint32_t first) {
  // Only texts of exactly three characters can match, and only ASCII a-z is uppercased, so `mon`
  // matches MON but `MONDAY` matches nothing.
  if (text.size() != 3) return std::nullopt;
  char upper[3];
  for (size_t i = 0; i < 3; ++i) {
    char c = text[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (size_t i = 0; i < N; ++i)
    if (names[i] == std::string_view(upper, 3)) return first + static_cast<uint32_t>(i);
  return std::nullopt;
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  bool in_field = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    // Fields are separated by runs of Unicode white space, so leading, trailing and repeated
    // separators such as tabs and newlines yield no empty fields.
    bool space = core::is_white_space(core::next_char(text, pos));
    if (space && in_field) fields.push_back(text.substr(start, at - start));
    if (!space && !in_field) start = at;
    in_field = !space;
  }
  if (in_field) fields.push_back(text.substr(start));
  return fields;
}

}  // namespace

std::optional<uint32_t> month_from_name(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  return lookup_name(text, kMonths, 1);
}

std::optional<uint32_t> weekday_from_name(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"SUN", "MON", "TUE", "WED",
                                                            "THU", "FRI", "SAT"};
  return lookup_name(text, kDays, 0);
}

Result<uint32_t> parse_cron_number(std::string_view text, uint32_t lowest, uint32_t highest,
                                   std::string_view field_name, CronNameLookup names) {
  std::optional<uint32_t> value = parse_unsigned(text);
  // Names are tried only when the text is not a number and a table was given, so a field without a
  // table rejects `MON`.
  if (!value && names) value = names(text);
  if (!value) return Error(fmt::format("invalid {} value {}", field_name, qm::quoted(text)));
  if (*value < lowest || *value > highest)
    return Error(fmt::format("{} value {} out of range {}..={}", field_name, *value, lowest, highest));
  return *value;
}

Result<CronField> parse_cron_field(std::string_view text, uint32_t lowest, uint32_t highest,
                                   std::string_view field_name, CronNameLookup names) {
  assert(highest < 64);
  CronField out;
  out.star = text == "*";
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string_view part = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // Every part is checked for emptiness before any is parsed, so `60,,1` reports the empty part
    // rather than the out-of-range 60.
    if (part.empty()) return Error(fmt::format("invalid {} field {}", field_name, qm::quoted(text)));
    parts.push_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (std::string_view part : parts) {
    std::string_view base = part;
    uint32_t step = 1;
    if (size_t slash = part.find('/'); slash != std::string_view::npos) {
      base = part.substr(0, slash);
      std::string_view step_text = part.substr(slash + 1);
      auto parsed = parse_unsigned(step_text);
      if (!parsed)
        return Error(fmt::format("invalid step {} in {} field", qm::quoted(step_text), field_name));
      if (*parsed == 0 || *parsed > highest)
        return Error(fmt::format("step {} out of range in {} field", *parsed, field_name));
      step = *parsed;
    }
    uint32_t low = lowest;
    uint32_t high = highest;
    if (base != "*") {
      if (size_t dash = base.find('-'); dash != std::string_view::npos) {
        low = TRY(parse_cron_number(base.substr(0, dash), lowest, highest, field_name, names));
        high = TRY(parse_cron_number(base.substr(dash + 1), lowest, highest, field_name, names));
        if (high < low)
          return Error(fmt::format("range {}-{} is inverted in {} field", low, high, field_name));
      } else {
        low = TRY(parse_cron_number(base, lowest, highest, field_name, names));
        // A single number with a step runs up to the field's highest value, so `5/15` in minutes
        // gives 5, 20, 35 and 50. Without a slash it is one value.
        high = part.size() == base.size() ? low : highest;
      }
    }
    // Since high is at most 63, every bit lands in the mask; `1-10/3` sets bits 1, 4, 7 and 10.
    for (uint32_t v = low; v <= high; v += step) out.mask |= uint64_t{1} << v;
  }
  return out;
}

Result<CronSchedule> parse_cron_expression(std::string_view text) {
  std::vector<std::string_view> fields = split_fields(text);
  if (fields.size() != 5)
    return Error(fmt::format(
        "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got {}",
        fields.size()));
  CronField minute = TRY(parse_cron_field(fields[0], 0, 59, "minute"));
  CronField hour = TRY(parse_cron_field(fields[1], 0, 23, "hour"));
  CronField day = TRY(parse_cron_field(fields[2], 1, 31, "day-of-month"));
  CronField month = TRY(parse_cron_field(fields[3], 1, 12, "month", month_from_name));
  // Day-of-week accepts 0..7, and bit 7 is folded into bit 0 below, so `5-7` yields Sunday, Friday
  // and Saturday.
  CronField weekday = TRY(parse_cron_field(fields[4], 0, 7, "day-of-week", weekday_from_name));
  // 7 is Sunday as well as 0.
  uint64_t days_of_week = (weekday.mask & 0x7F) | ((weekday.mask >> 7) & 1);
  CronSchedule s;
  s.minutes = minute.mask;
  // The narrowing casts lose nothing, because each mask only has bits up to its field's highest
  // value, which fits the target type.
  s.hours = static_cast<uint32_t>(hour.mask);
  s.days_of_month = static_cast<uint32_t>(day.mask);
  s.months = static_cast<uint16_t>(month.mask);
  s.days_of_week = static_cast<uint8_t>(days_of_week);
  s.day_of_month_star = day.star;
  s.day_of_week_star = weekday.star;
  return s;
}

}  // namespace qm
