// Any text loaded as a Vector configuration under each extension, and
// what loads converted to a layer: no crash, errors as values only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "importers/vector/vector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const qm::spec::ImportOptions options{"admins", "layers/imported", std::nullopt, 400};
  for (const char* name : {"vector.toml", "vector.json", "vector.yaml", "vector.conf"}) {
    auto loaded = qm::importers::load_vector_config(name, text);
    if (!loaded) continue;
    if (!loaded->is_object()) __builtin_trap();
    (void)qm::importers::vector_config_to_layer(name, *loaded, options);
  }
  return 0;
}
