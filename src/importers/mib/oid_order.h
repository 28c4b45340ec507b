// Numeric identifiers in order, and the subtrees that order keeps together.
// Internal to the MIB reader.
#pragma once

#include <algorithm>
#include <string_view>

#include "importers/mib/mib.h"

namespace qm::mib_detail {

// Below zero, zero or above zero as identifier `a` sorts before, with or
// after `b`: part by part as numbers, a proper prefix first. The
// identifiers of a set are decimal numbers without leading zeros joined by
// "." (or empty), so the first byte where two differ decides, once the
// lengths of the parts it falls in are compared: nothing to parse or
// allocate.
int compare_oids(std::string_view a, std::string_view b);

inline bool is_at_or_below(std::string_view oid, std::string_view top) {
  return oid.starts_with(top) && (oid.size() == top.size() || oid[top.size()] == '.');
}

// Visits the objects of the set at or below `top`, in set order. Numeric
// order keeps a subtree together, right after everything that sorts before
// its top, so this is a search and a short walk rather than a full scan.
template <class Visit>
void for_each_below(const MibSet& set, std::string_view top, Visit&& visit) {
  auto first = std::partition_point(set.objects.begin(), set.objects.end(),
                                    [&](const MibObject& o) { return compare_oids(o.oid, top) < 0; });
  for (auto it = first; it != set.objects.end() && is_at_or_below(it->oid, top); ++it) visit(*it);
}

}  // namespace qm::mib_detail
