// Float semantics the C++ operators do not give directly: min and max with
// NaN and signed zeros, and float-to-integer truncation with its exact
// range checks.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qm::wasm {

// Rounding functions hand a signalling NaN back unchanged; WebAssembly
// wants it quieted, as arithmetic does.
template <class F>
inline F quiet_nan_or(F a, F result) {
  return a != a ? a + a : result;
}

template <class F>
inline F wasm_min(F a, F b) {
  if (a != a || b != b) return a + b;  // a quiet NaN
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

template <class F>
inline F wasm_max(F a, F b) {
  if (a != a || b != b) return a + b;
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// The open interval of doubles whose truncation fits the integer type I.
template <class I>
constexpr double trunc_lower() {
  if constexpr (std::is_same_v<I, int32_t>) return -2147483649.0;
  if constexpr (std::is_same_v<I, int64_t>) return -9223372036854777856.0;
  return -1.0;
}
template <class I>
constexpr double trunc_upper() {
  if constexpr (std::is_same_v<I, int32_t>) return 2147483648.0;
  if constexpr (std::is_same_v<I, uint32_t>) return 4294967296.0;
  if constexpr (std::is_same_v<I, int64_t>) return 9223372036854775808.0;
  return 18446744073709551616.0;
}

enum class TruncStatus { Ok, NaN, Overflow };

// Truncates x (float or double) to I, reporting NaN and out-of-range input.
template <class I, class F, class Out>
inline TruncStatus trunc_checked(F x, Out& out) {
  double d = static_cast<double>(x);
  if (d != d) return TruncStatus::NaN;
  if (std::is_same_v<I, int64_t> ? !(d >= -9223372036854775808.0 && d < trunc_upper<I>())
                                 : !(d > trunc_lower<I>() && d < trunc_upper<I>()))
    return TruncStatus::Overflow;
  out = static_cast<Out>(static_cast<I>(x));
  return TruncStatus::Ok;
}

// Saturating truncation: NaN gives 0, out-of-range input the nearest bound.
template <class I, class F>
inline I trunc_sat(F x) {
  double d = static_cast<double>(x);
  if (d != d) return 0;
  if (d <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (d >= trunc_upper<I>()) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

}  // namespace qm::wasm
