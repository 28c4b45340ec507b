// Whether a working-copy path is among the paths a user named.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace qm {

// True when `filters` is empty, when the path equals a filter, or when it
// lies below one (the filter without its trailing "/" and then "/"). The
// empty filter names the root and so takes in every path.
bool path_matches_filters(std::string_view path, const std::set<std::string>& filters);

}  // namespace qm
