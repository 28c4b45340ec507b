// Loading a spec document's text into the value tree, under fixed limits
// on size, nesting, string length and key count. The tree is what every
// record reader works on; its tables keep their keys in byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qm::toml {
class Table;
}

namespace qm::spec {

inline constexpr size_t kMaxSpecFileBytes = 1048576;
inline constexpr int kMaxSpecDepth = 32;
inline constexpr size_t kMaxSpecStringBytes = 262144;
inline constexpr size_t kMaxSpecKeys = 10000;

struct LoadError {
  std::string message;          // one line, no trailing period
  std::optional<uint32_t> line; // 1-based, for TOML syntax failures only
  bool over_limit = false;      // one of the limits above, not a fault of the syntax or a value
};

// The document as a table, or an Error whose message is the LoadError's
// message and whose payload is the LoadError.
Result<Json> load_spec_toml(std::string_view text);
// The same tree and the same findings from a document already read (or
// built and written by us): no size check, no syntax to check.
Result<Json> load_spec_table(toml::Table root);

}  // namespace qm::spec
