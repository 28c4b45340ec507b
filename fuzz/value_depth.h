// Nesting depth of a value tree, for targets that check a reader's bound.
#pragma once

#include "base/json.h"

namespace qm::fuzz {

// A scalar is 0, an array or object one more than its deepest member.
inline int value_depth(const Json& v) {
  if (!v.is_structured()) return 0;
  int d = 0;
  for (const auto& child : v) {
    int c = value_depth(child);  // once: twice per level would double at every level
    d = d > c ? d : c;
  }
  return d + 1;
}

}  // namespace qm::fuzz
