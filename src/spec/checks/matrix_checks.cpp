// A suite's matrix and its exclusions. The combinations are counted before
// any is built, and built only for a matrix that is small and well formed
// throughout.
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "spec/checks/rule_helpers.h"
#include "spec/checks/rule_sets.h"
#include "spec/checks/suite_matrix.h"
#include "spec/checks/value_checks.h"

namespace qm::spec {
namespace {

// This is the most combinations a matrix may yield, counted as the product of its value-list
// sizes.
constexpr uint64_t kMaxCombinations = 32;

uint64_t saturating_product(uint64_t a, uint64_t b) {
  // When a*b would overflow, the result sticks at the maximum instead of wrapping to a small
  // number, so a huge matrix still compares above 32.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

}  // namespace

void check_suite_matrix(std::string_view file, const Suite& suite, Diagnostics& out) {
  auto push = [&](std::string_view code, std::string message, std::string_view path) {
    report(out, file, code, std::move(message), path);
  };
  const auto& matrix = suite.matrix;
  const auto& exclusions = suite.matrix_exclude;

  // With no matrix, each exclusion entry is left unjudged and at most one line is reported.
  if (matrix.empty()) {
    // Entries that could match nothing are not worth judging one by one.
    if (!exclusions.empty())
      push("suite.matrix_exclude", "matrixExclude requires matrix", "spec.matrixExclude");
    return;
  }

  uint64_t combinations = 1;
  bool matrix_sound = true;
  for (const auto& [key, values] : matrix) {
    const std::string at = "spec.matrix." + key;
    if (!is_param_identifier(key)) {
      push("suite.matrix",
           "matrix key " + quoted(key) + " must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)", at);
      matrix_sound = false;
    }
    if (values.empty()) {
      push("suite.matrix", "matrix." + key + ": list of values cannot be empty", at);
      matrix_sound = false;
      // Skipping the product keeps an empty list from turning the count to zero. The matrix is
      // already marked unsound, so expansion will not run.
      continue;
    }
    for (const Json& value : values) {
      if (!is_allowed_param_value(value)) {
        push("suite.matrix",
             "matrix." + key + ": values must be strings, numbers, booleans or lists of them", at);
        matrix_sound = false;
      }
    }
    // For example, lists of 4, 3 and 3 values give 36, which is over 32 and reported.
    combinations = saturating_product(combinations, values.size());
  }
  if (combinations > kMaxCombinations) {
    push("suite.matrix",
         fmt::format("matrix produces {} combinations; at most {} are allowed", combinations,
                     kMaxCombinations),
         "spec.matrix");
    matrix_sound = false;
  }

  if (exclusions.empty()) return;

  bool exclusions_sound = true;
  for (size_t j = 0; j < exclusions.size(); ++j) {
    const std::string at = fmt::format("spec.matrixExclude.{}", j);
    if (exclusions[j].empty()) {
      push("suite.matrix_exclude", "matrixExclude entry cannot be empty", at);
      exclusions_sound = false;
    }
    for (const auto& [key, value] : exclusions[j]) {
      if (!is_param_identifier(key)) {
        push("suite.matrix_exclude",
             fmt::format("matrixExclude.{}: key {} must be an identifier "
                         "([A-Za-z_$][A-Za-z0-9_$]*)",
                         j, quoted(key)),
             at);
        exclusions_sound = false;
      } else if (!matrix.contains(key)) {
        push("suite.matrix_exclude",
             fmt::format("matrixExclude.{}: key {} is not in matrix", j, quoted(key)), at);
        exclusions_sound = false;
      }
      if (!is_allowed_param_value(value)) {
        push("suite.matrix_exclude",
             fmt::format("matrixExclude.{}.{}: values must be strings, numbers, booleans or "
                         "lists of them",
                         j, key),
             at);
        exclusions_sound = false;
      }
    }
  }

  // At most 32 combinations of well-formed values are built here. The
  // expansion's own limits (10,000 combinations, 64 MiB of copied values)
  // lie beyond what 32 combinations of one spec file's values reach.
  if (!matrix_sound || !exclusions_sound) return;
  // A failed expansion reports nothing; only an expansion that leaves no combination at all is
  // reported.
  auto left = expand_matrix(matrix, exclusions);
  if (left.ok() && left->empty())
    push("suite.matrix_exclude", "matrixExclude excludes every combination of matrix",
         "spec.matrixExclude");
}

}  // namespace qm::spec
