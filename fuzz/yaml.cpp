// The YAML reader on arbitrary bytes: no crash, no leak, a positioned
// message for whatever it refuses, and no tree deeper than its bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/yaml/yaml.h"

namespace {

int depth(const qm::Json& v) {
  if (!v.is_structured()) return 0;
  int d = 0;
  for (const auto& child : v) d = d > depth(child) ? d : depth(child);
  return d + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = qm::importers::read_yaml(text);
  if (!read) {
    if (read.error().chain().find(" at line ") == std::string::npos) __builtin_trap();
    return 0;
  }
  if (read->documents > 1 || depth(read->value) > qm::importers::kYamlMaxDepth) __builtin_trap();
  return 0;
}
