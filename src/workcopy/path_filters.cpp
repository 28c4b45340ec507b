/*
 * A path matches a filter when it equals the filter or lies under it, with trailing slashes
 * stripped. An empty filter set, or a filter that strips to the root, matches every path.
 */
#include "workcopy/path_filters.h"

namespace qm {

bool path_matches_filters(std::string_view path, const std::set<std::string>& filters) {
  if (filters.empty()) return true;
  for (const std::string& filter : filters) {
    if (path == filter) return true;
    std::string_view dir = filter;
    while (dir.ends_with('/')) dir.remove_suffix(1);
    // "" is the root itself: everything lies below it.
    if (dir.empty()) return true;
    if (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/') return true;
  }
  return false;
}

}  // namespace qm
