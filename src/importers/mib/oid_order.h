// Numeric identifiers in order, and the subtrees that order keeps together.
// Internal to the MIB reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "importers/mib/mib.h"

namespace qm::mib_detail {

// The identifier as numbers, for ordering; reading stops at a part that is
// not a number.
std::vector<uint64_t> oid_key(std::string_view oid);
void append_oid_key(std::string_view oid, std::vector<uint64_t>& out);

inline bool is_at_or_below(std::string_view oid, std::string_view top) {
  return oid.starts_with(top) && (oid.size() == top.size() || oid[top.size()] == '.');
}

// Visits the objects of the set at or below `top`, in set order. Numeric
// order keeps a subtree together, right after everything that sorts before
// its top, so this is a search and a short walk rather than a full scan.
template <class Visit>
void for_each_below(const MibSet& set, std::string_view top, Visit&& visit) {
  std::vector<uint64_t> key = oid_key(top);
  auto first = std::partition_point(set.objects.begin(), set.objects.end(),
                                    [&](const MibObject& o) { return oid_key(o.oid) < key; });
  for (auto it = first; it != set.objects.end() && is_at_or_below(it->oid, top); ++it) visit(*it);
}

}  // namespace qm::mib_detail
