// Any text as a spec file: loaded within the loader's limits and read
// through the envelope into an object of its kind, or refused with a
// message; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "spec/envelope.h"
#include "spec/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = qm::spec::load_spec_toml(text);
  if (tree.ok()) (void)qm::spec::parse_object_envelope(*tree);
  return 0;
}
