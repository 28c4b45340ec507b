// Our YAML reader: libyaml's events composed into the importers' value
// tree (null, bool, u64, i64, double, string, array, object).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qm::importers {

// Collections nested deeper than this are refused (the outermost is 1).
inline constexpr int kYamlMaxDepth = 128;
// Values that aliases may copy in one text, all aliases together.
inline constexpr size_t kYamlMaxAliasValues = 1000000;
// Bytes of scalars and keys that aliases may copy in one text: a few
// aliases of one long text would otherwise need memory without end.
inline constexpr size_t kYamlMaxAliasBytes = size_t{64} << 20;

struct YamlText {
  Json value;             // null when there is no document
  size_t documents = 0;   // 0 for an empty text, 1 otherwise
};

// Reads at most one document. Plain scalars follow the YAML 1.2 core
// schema; quoted and block scalars are strings. Keys are scalars, kept as
// written, each once; "<<" merge keys are applied and aliases copied.
// Every message ends " at line L, column C" (1-based, columns in
// characters).
Result<YamlText> read_yaml(std::string_view text);

}  // namespace qm::importers
