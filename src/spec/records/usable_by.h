// Which teams may use a route, template, target set or published input.
#pragma once

#include <string>
#include <vector>

#include "spec/reading.h"

namespace qm::spec {

struct UsableBy {
  std::vector<std::string> teams;
  bool operator==(const UsableBy&) const = default;
};

template <>
struct RecordInfo<UsableBy> {
  static constexpr std::string_view name = "UsableBy";
  static constexpr Field<UsableBy> fields[] = {
      defaulted<&UsableBy::teams>("teams", WriteRule::Always),
  };
};

}  // namespace qm::spec
