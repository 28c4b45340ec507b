// Five-field cron expressions (minute hour day-of-month month day-of-week),
// parsed into bit masks. The client only checks schedules; it never
// computes fire times.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace qm {

struct CronSchedule {
  uint64_t minutes = 0;       // bit n: minute n (0..59)
  uint32_t hours = 0;         // bit n: hour n (0..23)
  uint32_t days_of_month = 0; // bit n: day n (1..31)
  uint16_t months = 0;        // bit n: month n (1..12)
  uint8_t days_of_week = 0;   // bit n: weekday n, 0 = Sunday
  bool day_of_month_star = false;  // the field was exactly `*`
  bool day_of_week_star = false;
  bool operator==(const CronSchedule&) const = default;
};

using CronNameLookup = std::optional<uint32_t> (*)(std::string_view);

struct CronField {
  uint64_t mask = 0;
  bool star = false;
};

Result<CronSchedule> parse_cron_expression(std::string_view text);
// `highest` is at most 63: the values are bits of one 64-bit mask.
Result<CronField> parse_cron_field(std::string_view text, uint32_t lowest, uint32_t highest,
                                   std::string_view field_name, CronNameLookup names = nullptr);
Result<uint32_t> parse_cron_number(std::string_view text, uint32_t lowest, uint32_t highest,
                                   std::string_view field_name, CronNameLookup names = nullptr);

// Three-letter names, any ASCII case: JAN..DEC give 1..12, SUN..SAT 0..6.
std::optional<uint32_t> month_from_name(std::string_view text);
std::optional<uint32_t> weekday_from_name(std::string_view text);

}  // namespace qm
