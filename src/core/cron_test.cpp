/*
 * Table-driven tests for parse_cron_expression. One table of valid expressions is checked field by
 * field against expected masks and star flags. A second table of invalid expressions is checked
 * against the exact error chain text. The expected masks are built with two small helpers, so each
 * case reads as the values the schedule should match.
 */
#include "core/cron.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Sets one bit per listed value; each value must be below 64 for the shift to be defined.
uint64_t bits(std::initializer_list<int> values) {
  uint64_t mask = 0;
  for (int v : values) mask |= uint64_t{1} << v;
  return mask;
}

// Sets every bit from low to high inclusive; a low above high gives zero.
uint64_t bit_range(int low, int high) {
  uint64_t mask = 0;
  for (int v = low; v <= high; ++v) mask |= uint64_t{1} << v;
  return mask;
}

TEST(Cron, ParsesFields) {
  struct Case {
    const char* text;
    uint64_t minutes, hours, days_of_month, months, days_of_week;
    bool dom_star, dow_star;
  };
  // Full masks for each field written as `*`. Weekdays stop at 6 because 7 folds into Sunday.
  const uint64_t all_min = bit_range(0, 59), all_hours = bit_range(0, 23), all_days = bit_range(1, 31),
                 all_months = bit_range(1, 12), all_weekdays = bit_range(0, 6);
  const Case cases[] = {
      {"0 3 * * *", bits({0}), bits({3}), all_days, all_months, all_weekdays, true, true},
      {" \t0   3\t* *  * \n", bits({0}), bits({3}), all_days, all_months, all_weekdays, true, true},
      {"5/15 * * * *", bits({5, 20, 35, 50}), all_hours, all_days, all_months, all_weekdays, true, true},
      {"1-10/3 * * * *", bits({1, 4, 7, 10}), all_hours, all_days, all_months, all_weekdays, true, true},
      {"*/59 * * * *", bits({0, 59}), all_hours, all_days, all_months, all_weekdays, true, true},
      {"*/+5 0,12 * * *", bits({0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}), bits({0, 12}), all_days,
       all_months, all_weekdays, true, true},
      {"* * * jan,Jul,DEC mon-fri", all_min, all_hours, all_days, bits({1, 7, 12}), bits({1, 2, 3, 4, 5}),
       true, false},
      {"* * * * 7", all_min, all_hours, all_days, all_months, bits({0}), true, false},
      {"* * * * 5-7", all_min, all_hours, all_days, all_months, bits({0, 5, 6}), true, false},
      {"* * */1 * *,1", all_min, all_hours, all_days, all_months, all_weekdays, false, false},
      {"+5 * 31 2 */7", bits({5}), all_hours, bits({31}), bits({2}), bits({0}), false, false},
      {"007 * * * *", bits({7}), all_hours, all_days, all_months, all_weekdays, true, true},
  };
  for (const auto& c : cases) {
    auto s = parse_cron_expression(c.text);
    // ASSERT stops the whole test at the first expression that fails to parse, so the dereferences
    // below never run on an error result.
    ASSERT_TRUE(s) << c.text << ": " << s.error().chain();
    EXPECT_EQ(s->minutes, c.minutes) << c.text;
    EXPECT_EQ(s->hours, c.hours) << c.text;
    EXPECT_EQ(s->days_of_month, c.days_of_month) << c.text;
    EXPECT_EQ(s->months, c.months) << c.text;
    EXPECT_EQ(s->days_of_week, c.days_of_week) << c.text;
    EXPECT_EQ(s->day_of_month_star, c.dom_star) << c.text;
    EXPECT_EQ(s->day_of_week_star, c.dow_star) << c.text;
  }
}

TEST(Cron, Errors) {
  const std::string five =
      "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got ";
  // Each case pairs an input with its full error chain, which must match parse_cron_expression's
  // messages character for character, quoting included.
  const std::pair<std::string, std::string> cases[] = {
      {"* * * *", five + "4"},
      {"", five + "0"},
      {"* * * * * *", five + "6"},
      {"*/0 * * * *", "step 0 out of range in minute field"},
      {"*/60 * * * *", "step 60 out of range in minute field"},
      {"* * * * */8", "step 8 out of range in day-of-week field"},
      {"*/x * * * *", "invalid step \"x\" in minute field"},
      {"*/-1 * * * *", "invalid step \"-1\" in minute field"},
      {"*/4294967296 * * * *", "invalid step \"4294967296\" in minute field"},
      {"1/2/3 * * * *", "invalid step \"2/3\" in minute field"},
      {"60 * * * *", "minute value 60 out of range 0..=59"},
      {"* * 0 * *", "day-of-month value 0 out of range 1..=31"},
      {"* 4294967295 * * *", "hour value 4294967295 out of range 0..=23"},
      {"5-1 * * * *", "range 5-1 is inverted in minute field"},
      {"* * * * SAT-SUN", "range 6-0 is inverted in day-of-week field"},
      {"MON * * * *", "invalid minute value \"MON\""},
      {"* * * * MONDAY", "invalid day-of-week value \"MONDAY\""},
      {"1,,2 * * * *", "invalid minute field \"1,,2\""},
      {"1, * * * *", "invalid minute field \"1,\""},
      {",1 * * * *", "invalid minute field \",1\""},
      {"60,,1 * * * *", "invalid minute field \"60,,1\""},  // empty parts are found first
      {"- * * * *", "invalid minute value \"\""},
      {"5- * * * *", "invalid minute value \"\""},
      {"* 99 x * *", "hour value 99 out of range 0..=23"},  // the first failing field wins
  };
  for (const auto& [text, message] : cases) {
    auto s = parse_cron_expression(text);
    // The result must be an error before its chain is read, so a wrongly accepted text stops the
    // test here.
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().chain(), message) << text;
  }
}

}  // namespace
}  // namespace qm
