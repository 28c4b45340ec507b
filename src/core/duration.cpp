#include "core/duration.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "core/chars.h"

namespace qm {
namespace {

struct Unit {
  std::string_view name;
  double seconds;
};
constexpr std::array<Unit, 8> kUnits = {{{"d", 86400.0},
                                         {"h", 3600.0},
                                         {"m", 60.0},
                                         {"s", 1.0},
                                         {"ms", 0.001},
                                         {"us", 0.000001},
                                         {"\u00B5s", 0.000001},
                                         {"ns", 0.000000001}}};

bool is_number_byte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Digits with at most one point, as a double. Too many digits give
// infinity (or zero, for a long run of leading fractional zeros), like any
// decimal reader that saturates.
std::optional<double> read_decimal(std::string_view run) {
  size_t point = run.find('.');
  if (run.find('.', point == std::string_view::npos ? run.size() : point + 1) != std::string_view::npos)
    return std::nullopt;
  if (run.size() == (point == std::string_view::npos ? 0u : 1u)) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    std::string_view whole = run.substr(0, point);
    return whole.find_first_not_of('0') != std::string_view::npos ? HUGE_VAL : 0.0;
  }
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return value;
}

// Splits a non-negative finite number of seconds into whole seconds and
// nanoseconds, rounding the exact binary value to the nearest nanosecond,
// ties to even. Multiplying by 1e9 in floating point would round twice.
Duration split_seconds(double total) {
  double whole = std::floor(total);
  double fraction = total - whole;  // exact
  Duration d{static_cast<uint64_t>(whole), 0};
  if (fraction == 0) return d;
  int exponent = 0;
  double mantissa = std::frexp(fraction, &exponent);  // fraction = mantissa * 2^exponent
  auto m = static_cast<unsigned __int128>(std::ldexp(mantissa, 53));
  int shift = 53 - exponent;  // fraction = m / 2^shift, shift > 53
  if (shift >= 120) return d;  // below 2^-66 s: rounds to zero
  unsigned __int128 scaled = m * 1'000'000'000u;
  unsigned __int128 one = 1;
  auto nanos = static_cast<uint64_t>(scaled >> shift);
  unsigned __int128 rest = scaled & ((one << shift) - 1);
  unsigned __int128 half = one << (shift - 1);
  if (rest > half || (rest == half && (nanos & 1))) ++nanos;
  if (nanos == 1'000'000'000u) {
    ++d.seconds;
    nanos = 0;
  }
  d.nanos = static_cast<uint32_t>(nanos);
  return d;
}

// `whole` and then `fraction` as a decimal fraction of `digits` digits,
// trailing zeros dropped.
std::string decimal(uint64_t whole, uint32_t fraction, int digits) {
  std::string out = std::to_string(whole);
  if (fraction == 0) return out;
  std::string frac = fmt::format("{:0{}}", fraction, digits);
  frac.erase(frac.find_last_not_of('0') + 1);
  return out + "." + frac;
}

}  // namespace

Result<Duration> parse_duration(std::string_view text) {
  std::string_view trimmed = core::trim_white_space(text);
  if (trimmed == "0") return Duration{};
  if (trimmed.empty()) return Error("empty duration");
  double total = 0;
  for (std::string_view rest = trimmed; !rest.empty();) {
    size_t number_end = 0;
    while (number_end < rest.size() && is_number_byte(rest[number_end])) ++number_end;
    if (number_end == rest.size()) return Error(fmt::format("missing unit in {}", qm::quoted(trimmed)));
    if (number_end == 0) return Error(fmt::format("invalid duration {}", qm::quoted(trimmed)));
    auto number = read_decimal(rest.substr(0, number_end));
    if (!number) return Error(fmt::format("invalid number in {}", qm::quoted(trimmed)));
    size_t unit_end = number_end;
    while (unit_end < rest.size() && !is_number_byte(rest[unit_end])) ++unit_end;
    std::string_view unit = rest.substr(number_end, unit_end - number_end);
    const Unit* found = nullptr;
    for (const Unit& u : kUnits)
      if (u.name == unit) found = &u;
    if (!found) return Error(fmt::format("unknown unit {} in {}", qm::quoted(unit), qm::quoted(trimmed)));
    total += *number * found->seconds;
    rest.remove_prefix(unit_end);
  }
  if (!std::isfinite(total) || total > static_cast<double>(kMaxDurationSeconds))
    return Error(fmt::format("duration {} exceeds 100 years", qm::quoted(trimmed)));
  return split_seconds(total);
}

std::string format_duration(Duration d) {
  if (d.seconds > 0) return decimal(d.seconds, d.nanos, 9) + "s";
  if (d.nanos >= 1'000'000) return decimal(d.nanos / 1'000'000, d.nanos % 1'000'000, 6) + "ms";
  if (d.nanos >= 1'000) return decimal(d.nanos / 1'000, d.nanos % 1'000, 3) + "\u00B5s";
  return std::to_string(d.nanos) + "ns";
}

}  // namespace qm
