// The YAML reader on arbitrary bytes: no crash, no leak, a positioned
// message for whatever it refuses, and no tree deeper than its bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/yaml/yaml.h"
#include "value_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = qm::importers::read_yaml(text);
  if (!read) {
    if (read.error().chain().find(" at line ") == std::string::npos) __builtin_trap();
    return 0;
  }
  if (read->documents > 1 || qm::fuzz::value_depth(read->value) > qm::importers::kYamlMaxDepth) __builtin_trap();
  return 0;
}
