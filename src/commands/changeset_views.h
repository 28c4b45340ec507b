// Views of change sets and of what a change would do, as pure functions
// returning text.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace qm {

// An impact reply: its figures, the groups table (columns from `keys`, or
// from the first group's key when none are given) and the approval
// requirements. Empty for an empty reply.
std::string format_impact_summary(const Json& impact, const std::vector<std::string>& keys);

}  // namespace qm
