// Loading a serialised module of about 40 MB: header and digest checks,
// then every operand and branch target of its code (goal: under 0.3 s).
#include <benchmark/benchmark.h>

#include "wasm/code.h"
#include "wasm/serialize.h"

namespace {

std::string large_module(const qm::wasm::Engine& engine) {
  using qm::wasm::Op;
  qm::wasm::Module m;
  m.types.push_back({});
  // Functions of straight code with a loop each, together about 40 MB.
  const uint32_t functions = 1000, copies = 3300;
  for (uint32_t f = 0; f < functions; ++f) {
    qm::wasm::Function fn;
    fn.entry = static_cast<uint32_t>(m.code.size());
    fn.frame_slots = 4;
    fn.fuel_cost = 1;
    m.functions.push_back(fn);
    uint32_t loop = static_cast<uint32_t>(m.code.size());
    m.code.insert(m.code.end(), {static_cast<uint32_t>(Op::LoopEntry), 1});
    for (uint32_t i = 0; i < copies; ++i) m.code.insert(m.code.end(), {static_cast<uint32_t>(Op::Copy), i % 4, 3});
    m.code.insert(m.code.end(), {static_cast<uint32_t>(Op::BrIfLoop), 0, loop, static_cast<uint32_t>(Op::Return)});
  }
  return qm::wasm::serialize_module(engine, m, std::string(32, '\0'));
}

void BM_LoadSerialisedModule(benchmark::State& state) {
  qm::wasm::Engine engine;
  std::string file = large_module(engine);
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  for (auto _ : state) {
    auto m = qm::wasm::deserialize_module(engine, bytes, std::string(32, '\0'));
    if (!m.ok()) state.SkipWithError(m.error().chain().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_LoadSerialisedModule)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
