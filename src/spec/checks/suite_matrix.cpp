/*
 * Expands a suite matrix (key to list of values) into every combination as JSON objects, then
 * removes the combinations that any exclusion matches. Before anything is copied,
 * count_combinations checks the number of combinations and an estimate of the copied bytes against
 * kMaxMatrixCombinations and kMaxMatrixBytes. Its sums and products saturate rather than wrap.
 * Exclusions compare values with matrix_values_equal, which treats values of different JSON types
 * as unequal even when they hold the same number. Two small text helpers for case names and plain
 * values are also defined.
 */
#include "spec/checks/suite_matrix.h"

#include <algorithm>

#include <fmt/format.h>

namespace qm::spec {
namespace {

// Clamps to SIZE_MAX instead of wrapping, so forty keys of ten values (10^40) still end up above
// the combination limit rather than wrapping to a small count.
size_t saturating_mul(size_t a, size_t b) {
  if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
  return a * b;
}

size_t saturating_add(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }

// The number of combinations, refused when the expansion would be too
// large, before anything is copied.
Result<size_t> count_combinations(const Matrix& matrix) {
  size_t count = 1;
  for (const auto& [key, values] : matrix) count = saturating_mul(count, values.size());
  // A zero count means some key has no values. Returning here also means the byte loop below only
  // runs when every list is non-empty, so count / values.size() never divides by zero.
  if (count == 0) return count;
  if (count > kMaxMatrixCombinations)
    return Error(fmt::format("matrix expands to more than {} combinations",
                             kMaxMatrixCombinations));
  // Each value of a key's list is copied into count / length combinations.
  size_t bytes = 0;
  for (const auto& [key, values] : matrix) {
    size_t list_bytes = 0;
    for (const Json& value : values)
      list_bytes = saturating_add(list_bytes, key.size() + json::dump(value).size());
    // Each value shows up in count / length combinations, and each copy costs its key plus its
    // dumped text. Example: keys a {1,2} and b {"x","y"} give count 4; a costs 2 * (2+2) = 8 and b
    // costs 2 * (4+4) = 16, so 24 bytes.
    bytes = saturating_add(bytes, saturating_mul(count / values.size(), list_bytes));
  }
  if (bytes > kMaxMatrixBytes)
    return Error(fmt::format("matrix expands to more than {} MiB of values",
                             kMaxMatrixBytes >> 20));
  return count;
}

bool exclusion_matches(const MatrixExclusion& exclusion, const Json& combination) {
  // An empty exclusion would otherwise match every combination, because it has no keys to fail on.
  if (exclusion.empty()) return false;
  for (const auto& [key, value] : exclusion) {
    auto it = combination.find(key);
    // A key missing from the combination counts as a mismatch, so an exclusion naming a key the
    // matrix lacks removes nothing.
    if (it == combination.end() || !matrix_values_equal(*it, value)) return false;
  }
  return true;
}

}  // namespace

bool matrix_values_equal(const Json& a, const Json& b) {
  // The type check comes first because nlohmann's == compares numbers numerically across types,
  // which would make 1, 1u and 1.0 equal.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      // The four-iterator form of std::equal also compares lengths, so [1] and [1,1] differ.
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), matrix_values_equal);
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      // Pairs are compared in iteration order, key and value each. The lengths are checked too, so
      // an object with an extra key is unequal.
      return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                        [](const auto& p, const auto& q) {
                          return p.first == q.first && matrix_values_equal(p.second, q.second);
                        });
    }
    default:
      // Same type: nlohmann's comparison is exact here (floats numerically).
      return a == b;
  }
}

Result<std::vector<Json>> expand_matrix(const Matrix& matrix,
                                        const std::vector<MatrixExclusion>& exclusions) {
  // A key with no values empties the result; the keys before it could
  // still multiply into a huge intermediate list.
  if (matrix.empty() || TRY(count_combinations(matrix)) == 0) return std::vector<Json>();
  // Seeded with one empty object, so the first key turns it into one combination per value.
  std::vector<Json> combinations(1, Json::object());
  for (const auto& [key, values] : matrix) {
    std::vector<Json> next;
    next.reserve(combinations.size() * values.size());
    // Existing combinations form the outer loop and the key's values the inner one. That makes
    // earlier keys (in map order) vary slowest.
    for (const Json& combination : combinations) {
      for (const Json& value : values) {
        Json extended = combination;
        extended[key] = value;
        next.push_back(std::move(extended));
      }
    }
    combinations = std::move(next);
  }
  // Exclusions run only after full expansion, so the limits above count excluded combinations too.
  std::erase_if(combinations, [&](const Json& combination) {
    return std::any_of(exclusions.begin(), exclusions.end(), [&](const MatrixExclusion& e) {
      return exclusion_matches(e, combination);
    });
  });
  return combinations;
}

std::string format_name_with_detail(std::string_view name,
                                    const std::optional<std::string>& detail) {
  if (!detail) return std::string(name);
  return fmt::format("{} [{}]", name, *detail);
}

std::string value_plain_text(const Json& value) {
  // Strings come back raw, without quotes or escaping. Every other kind uses its dumped JSON text.
  if (value.is_string()) return value.get<std::string>();
  return json::dump(value);
}

}  // namespace qm::spec
