// Shared by the WebAssembly fuzz targets: runs an accepted module without
// imports under fuel and a real run's limits on memories and tables (with
// a smaller memory still), so its code is exercised too and what a run
// refuses at once is refused here as well.
#pragma once

#include <memory>
#include <vector>

#include "wasm/instance.h"
#include "wasm/runtime.h"

namespace qm::wasm::fuzz {

inline void run_exports(Module&& m) {
  if (!m.imports.empty()) return;
  auto module = std::make_shared<const Module>(std::move(m));
  Store store;
  apply_store_limits(store, StoreLimits{});
  store.set_fuel(100000);
  store.set_stack_limits(1 << 16, 1000);
  store.set_memory_limit_pages(16);
  auto inst = store.instantiate(module, {});
  if (!inst.ok()) return;
  for (const auto& [name, ex] : (*inst)->exports) {
    if (ex.kind != ExternKind::Func) continue;
    std::vector<Value> args;
    for (auto t : store.func(ex.func).type.params) args.push_back(Value{t, 0});
    (void)store.invoke(ex.func, args);
  }
}

}  // namespace qm::wasm::fuzz
