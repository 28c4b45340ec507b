/*
 * Holds the table of PromQL functions the checker knows, each row giving a name, up to five
 * argument types, the argument count, the variadic rule and the result type, and looks names up in
 * it. The parser calls find_function when an identifier is followed by "(", keeps the returned row
 * in its call frame, and at the closing ")" checks the argument count and each argument's type
 * against it. Extra arguments of a variadic function are checked against the last listed type.
 * Rows live in a static array, so the returned pointers stay valid for the life of the program.
 */
#include "promql/functions.h"

namespace qm::promql {
namespace {

// One-letter aliases keep each row short. For example, round's row {v, s}, 2, 1 allows one or two
// arguments (at least 2 - 1, at most 1 + 1), and label_join's variadic -1 allows three or more,
// each extra one typed as a string.
constexpr ValueType s = ValueType::scalar;
constexpr ValueType v = ValueType::vector;
constexpr ValueType m = ValueType::matrix;
constexpr ValueType str = ValueType::string;

// In byte order of the names.
constexpr Function kFunctions[] = {
    {"abs", {v}, 1, 0, v},
    {"absent", {v}, 1, 0, v},
    {"absent_over_time", {m}, 1, 0, v},
    {"acos", {v}, 1, 0, v},
    {"acosh", {v}, 1, 0, v},
    {"asin", {v}, 1, 0, v},
    {"asinh", {v}, 1, 0, v},
    {"atan", {v}, 1, 0, v},
    {"atanh", {v}, 1, 0, v},
    {"avg_over_time", {m}, 1, 0, v},
    {"ceil", {v}, 1, 0, v},
    {"changes", {m}, 1, 0, v},
    {"clamp", {v, s, s}, 3, 0, v},
    {"clamp_max", {v, s}, 2, 0, v},
    {"clamp_min", {v, s}, 2, 0, v},
    {"cos", {v}, 1, 0, v},
    {"cosh", {v}, 1, 0, v},
    {"count_over_time", {m}, 1, 0, v},
    {"day_of_month", {v}, 1, 1, v},
    {"day_of_week", {v}, 1, 1, v},
    {"day_of_year", {v}, 1, 1, v},
    {"days_in_month", {v}, 1, 1, v},
    {"deg", {v}, 1, 0, v},
    {"delta", {m}, 1, 0, v},
    {"deriv", {m}, 1, 0, v},
    {"exp", {v}, 1, 0, v},
    {"floor", {v}, 1, 0, v},
    {"histogram_count", {v}, 1, 0, v},
    {"histogram_fraction", {s, s, v}, 3, 0, v},
    {"histogram_quantile", {s, v}, 2, 0, v},
    {"histogram_sum", {v}, 1, 0, v},
    {"holt_winters", {m, s, s}, 3, 0, v},
    {"hour", {v}, 1, 1, v},
    {"idelta", {m}, 1, 0, v},
    {"increase", {m}, 1, 0, v},
    {"irate", {m}, 1, 0, v},
    {"label_join", {v, str, str, str}, 4, -1, v},
    {"label_replace", {v, str, str, str, str}, 5, 0, v},
    {"last_over_time", {m}, 1, 0, v},
    {"ln", {v}, 1, 0, v},
    {"log10", {v}, 1, 0, v},
    {"log2", {v}, 1, 0, v},
    {"max_over_time", {m}, 1, 0, v},
    {"min_over_time", {m}, 1, 0, v},
    {"minute", {v}, 1, 1, v},
    {"month", {v}, 1, 1, v},
    {"pi", {}, 0, 0, s},
    {"predict_linear", {m, s}, 2, 0, v},
    {"present_over_time", {m}, 1, 0, v},
    {"quantile_over_time", {s, m}, 2, 0, v},
    {"rad", {v}, 1, 0, v},
    {"rate", {m}, 1, 0, v},
    {"resets", {m}, 1, 0, v},
    {"round", {v, s}, 2, 1, v},
    {"scalar", {v}, 1, 0, s},
    {"sgn", {v}, 1, 0, v},
    {"sin", {v}, 1, 0, v},
    {"sinh", {v}, 1, 0, v},
    {"sort", {v}, 1, 0, v},
    {"sort_desc", {v}, 1, 0, v},
    {"sqrt", {v}, 1, 0, v},
    {"stddev_over_time", {m}, 1, 0, v},
    {"stdvar_over_time", {m}, 1, 0, v},
    {"sum_over_time", {m}, 1, 0, v},
    {"tan", {v}, 1, 0, v},
    {"tanh", {v}, 1, 0, v},
    {"time", {}, 0, 0, s},
    {"timestamp", {v}, 1, 0, v},
    {"vector", {s}, 1, 0, v},
    {"year", {v}, 1, 1, v},
};

}  // namespace

// A linear scan with an exact, case-sensitive comparison; it does not depend on the byte order of
// the table. An unknown name gives nullptr, which the parser reports as "unknown function with
// name".
const Function* find_function(std::string_view name) {
  for (const Function& f : kFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace qm::promql
