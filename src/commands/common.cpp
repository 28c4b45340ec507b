#include "commands/common.h"

#include <limits>

namespace qm {

const Json& member(const Json& object, std::string_view key) {
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

bool is_true(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_boolean() && v.get<bool>();
}

std::optional<int64_t> int64_member(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

std::optional<uint64_t> count_member(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace qm
