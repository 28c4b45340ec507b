// Damaged serialised modules: the loader must refuse or accept without
// crashing, and what it accepts must run safely. An odd first byte wraps
// the rest in a valid header so the body's checks are reached past the
// digest; an even one feeds the rest as a whole file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wasm/serialize.h"
#include "wasm_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const qm::wasm::Engine engine;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string file = data[0] & 1 ? qm::wasm::wrap_serialized_payload(engine, rest, "") : std::string(rest);
  // Both forms claim to come from module bytes whose digest is all zeros.
  auto m = qm::wasm::deserialize_module(engine, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()),
                                        std::string(32, '\0'));
  if (m.ok()) qm::wasm::fuzz::run_exports(std::move(*m));
  return 0;
}
