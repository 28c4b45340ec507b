/*
 * Tests parse_duration and format_duration with tables of cases. Accepted texts are checked
 * against their seconds and nanos, rejected texts against the exact error chain, and durations
 * against the compact text that format_duration writes. The cases show several things: units add
 * up in any order and may repeat, fractions round to whole nanoseconds with ties going to even,
 * rounding can carry into the seconds, and 36500 days is the largest duration accepted.
 */
#include "core/duration.h"

#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Duration, Parses) {
  // One accepted text and the two fields the parsed Duration must hold.
  struct Case {
    std::string text;
    uint64_t seconds;
    uint32_t nanos;
  };
  // Worked values: "1.5d" is 1.5 × 86400 = 129600 s, and "30s1h" is 30 + 3600 = 3630 s.
  // "0.0009765625s" is 976562.5 ns, a tie that goes to the even 976562. "0.0029296875s" is
  // 2929687.5 ns, which goes to the even 2929688.
  const Case cases[] = {
      {"0", 0, 0},
      {" 0 ", 0, 0},
      {"0s", 0, 0},
      {"1h30m", 5400, 0},
      {"30s1h", 3630, 0},
      {"1m1m", 120, 0},
      {"23h59m59s", 86399, 0},
      {"1.5d", 129600, 0},
      {".5s", 0, 500'000'000},
      {"5.s", 5, 0},
      {"250ms", 0, 250'000'000},
      {"1\u00B5s", 0, 1000},
      {"1us", 0, 1000},
      {"1ns", 0, 1},
      {"\u3000" "1s\t", 1, 0},
      {"36500d", 3'153'600'000, 0},
      {"1.0000000004s", 1, 0},
      {"1.0000000006s", 1, 1},
      {"0.0009765625s", 0, 976'562},    // a tie, rounded to even
      {"0.0029296875s", 0, 2'929'688},  // a tie, rounded to even
      {"0.9999999999s", 1, 0},          // rounding carries into the seconds
      {"0." + std::string(400, '0') + "1s", 0, 0},
  };
  for (const auto& c : cases) {
    auto d = parse_duration(c.text);
    // ASSERT stops this test on a failed parse, so the d-> reads below never touch an error
    // result.
    ASSERT_TRUE(d) << c.text << ": " << d.error().chain();
    EXPECT_EQ(d->seconds, c.seconds) << c.text;
    EXPECT_EQ(d->nanos, c.nanos) << c.text;
  }
}

TEST(Duration, Errors) {
  // Each rejected text is paired with its full error chain. A bare "0" is accepted above, but "00"
  // and "5" need a unit. 36500 days is 3153600000 s, so one more day or one more microsecond is
  // over the limit.
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty duration"},
      {" \t ", "empty duration"},
      {"00", "missing unit in \"00\""},
      {"1h30", "missing unit in \"1h30\""},
      {" 5 ", "missing unit in \"5\""},
      {"h", "invalid duration \"h\""},
      {"-1s", "invalid duration \"-1s\""},
      {"1.2.3s", "invalid number in \"1.2.3s\""},
      {".s", "invalid number in \".s\""},
      {"1 h", "unknown unit \" h\" in \"1 h\""},
      {"1H", "unknown unit \"H\" in \"1H\""},
      {"1sec", "unknown unit \"sec\" in \"1sec\""},
      {"1h 30m", "unknown unit \"h \" in \"1h 30m\""},
      {"1\u03BCs", "unknown unit \"\u03BCs\" in \"1\u03BCs\""},  // Greek mu is no unit
      {"36501d", "duration \"36501d\" exceeds 100 years"},
      {"3153600000.000001s", "duration \"3153600000.000001s\" exceeds 100 years"},
      {std::string(400, '9') + "s", "duration \"" + std::string(400, '9') + "s\" exceeds 100 years"},
  };
  for (const auto& [text, message] : cases) {
    auto d = parse_duration(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().chain(), message) << text;
  }
}

TEST(Duration, CompactForm) {
  // The unit is the largest one that fits: ns, µs, ms or s, with a decimal fraction where needed.
  // Nothing bigger than seconds is used, so 3600 s stays "3600s". A zero duration prints as "0ns".
  const std::pair<Duration, const char*> cases[] = {
      {{5, 0}, "5s"},           {{0, 250'000'000}, "250ms"}, {{1, 500'000'000}, "1.5s"},
      {{1, 1}, "1.000000001s"}, {{0, 1500}, "1.5\u00B5s"},   {{0, 999}, "999ns"},
      {{0, 0}, "0ns"},          {{0, 1'000'000}, "1ms"},     {{3600, 0}, "3600s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(format_duration(d), text);
}

}  // namespace
}  // namespace qm
