// Hostile modules: decoding, validation and translation must refuse or
// accept without crashing; accepted modules without imports are run, with
// fuel and small limits, so translated code is exercised too.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "wasm/instance.h"
#include "wasm/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = qm::wasm::compile_module(std::span(data, size));
  if (!m.ok() || !m->imports.empty()) return 0;
  auto module = std::make_shared<const qm::wasm::Module>(std::move(*m));
  qm::wasm::Store store;
  store.set_fuel(100000);
  store.set_stack_limits(1 << 16, 1000);
  store.set_memory_limit_pages(16);
  auto inst = store.instantiate(module, {});
  if (!inst.ok()) return 0;
  for (const auto& [name, ex] : (*inst)->exports) {
    if (ex.kind != qm::wasm::ExternKind::Func) continue;
    const auto& type = store.func(ex.func).type;
    std::vector<qm::wasm::Value> args;
    for (auto t : type.params) args.push_back(qm::wasm::Value{t, 0});
    (void)store.invoke(ex.func, args);
  }
  return 0;
}
