// A suite's matrix expanded into its combinations, and the texts the suite
// and test commands show for cases and values.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace qm::spec {

using Matrix = std::map<std::string, std::vector<Json>>;
using MatrixExclusion = std::map<std::string, Json>;

// The expansion is refused past these, since a few short lists can
// multiply into more variants, or more copied bytes, than memory holds.
inline constexpr size_t kMaxMatrixCombinations = 10000;
inline constexpr size_t kMaxMatrixBytes = size_t{64} << 20;

// Every combination of one value per key (keys in byte order, the first
// varying slowest) that no exclusion matches, as tables of key to value.
Result<std::vector<Json>> expand_matrix(const Matrix& matrix,
                                        const std::vector<MatrixExclusion>& exclusions);

// Same kind and equal: 1 and 1.0 differ, and so do unsigned and signed
// integers.
bool matrix_values_equal(const Json& a, const Json& b);

// "name [detail]", or the name alone.
std::string format_name_with_detail(std::string_view name, const std::optional<std::string>& detail);

// A text as it is; anything else in its compact JSON form.
std::string value_plain_text(const Json& value);

}  // namespace qm::spec
