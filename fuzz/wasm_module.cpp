// Hostile modules: decoding, validation and translation must refuse or
// accept without crashing; accepted modules without imports are run, with
// fuel and small limits, so translated code is exercised too.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "wasm/module.h"
#include "wasm_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = qm::wasm::compile_module(std::span(data, size));
  if (m.ok()) qm::wasm::fuzz::run_exports(std::move(*m));
  return 0;
}
