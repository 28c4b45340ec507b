// Any text through the spec loader: a clean refusal or a tree inside the
// limits, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spec/loader.h"

namespace {

size_t depth_of(const qm::Json& value) {
  size_t deepest = 0;
  if (value.is_array() || value.is_object())
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item) + 1);
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tree = qm::spec::load_spec_toml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tree) {
    if (!tree.error().has<qm::spec::LoadError>()) std::abort();
    return 0;
  }
  if (!tree->is_object() || depth_of(*tree) > qm::spec::kMaxSpecDepth) std::abort();
  return 0;
}
