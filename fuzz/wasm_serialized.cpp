// Damaged serialised modules: the loader must refuse or accept without
// crashing, and what it accepts must run safely. An odd first byte wraps
// the rest in a valid header so the body's checks are reached past the
// digest; an even one feeds the rest as a whole file.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "wasm/instance.h"
#include "wasm/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const qm::wasm::Engine engine;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string file = data[0] & 1 ? qm::wasm::wrap_serialized_payload(engine, rest, "") : std::string(rest);
  auto m = qm::wasm::deserialize_module(engine, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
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
    std::vector<qm::wasm::Value> args;
    for (auto t : store.func(ex.func).type.params) args.push_back(qm::wasm::Value{t, 0});
    (void)store.invoke(ex.func, args);
  }
  return 0;
}
