// Loading a module of a few megabytes into a fresh runner, as a new command
// run does: translated from its bytes (nothing on disk) against read back
// from the compiled file a previous run left (one file read, no
// translation).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "wasm/sandbox.h"

namespace {

void leb(std::string& out, uint32_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    out += static_cast<char>(v ? b | 0x80 : b);
  } while (v);
}

void section(std::string& out, uint8_t id, const std::string& body) {
  out += static_cast<char>(id);
  leb(out, static_cast<uint32_t>(body.size()));
  out += body;
}

// Many functions of straight code; `_start` is the first.
std::string large_wasm() {
  const uint32_t functions = 20000, ops = 60;
  std::string wasm("\0asm\1\0\0\0", 8);
  section(wasm, 1, std::string("\x01\x60\x00\x00", 4));
  std::string funcs;
  leb(funcs, functions);
  funcs.append(functions, '\0');
  section(wasm, 3, funcs);
  section(wasm, 7, std::string("\x01\x06_start\x00\x00", 10));
  std::string body;
  body += '\0';  // no locals
  for (uint32_t i = 0; i < ops; ++i) body += std::string("\x41\x07\x1a", 3);  // i32.const 7; drop
  body += '\x0b';
  std::string code;
  leb(code, functions);
  for (uint32_t f = 0; f < functions; ++f) {
    leb(code, static_cast<uint32_t>(body.size()));
    code += body;
  }
  section(wasm, 10, code);
  return wasm;
}

void load(benchmark::State& state, bool keep_file) {
  using namespace qm::wasm;
  static const std::string wasm = large_wasm();
  auto dir = std::filesystem::temp_directory_path() / ("qm-bench-cache-" + std::to_string(getpid()));
  WasmRunnerConfig config;
  config.cache_dir = dir;
  for (auto _ : state) {
    state.PauseTiming();
    if (!keep_file) std::filesystem::remove_all(dir);
    state.ResumeTiming();
    auto runner = build_wasm_engine_and_linker(config);
    if (!runner.ok()) return state.SkipWithError(runner.error().chain().c_str());
    auto key = load_wasm_module(**runner, wasm);
    if (!key.ok()) return state.SkipWithError(key.error().chain().c_str());
  }
  std::filesystem::remove_all(dir);
  state.counters["MB"] = static_cast<double>(wasm.size()) / 1e6;
}

void BM_ColdCompile(benchmark::State& state) { load(state, false); }
void BM_DiskCacheHit(benchmark::State& state) { load(state, true); }
BENCHMARK(BM_ColdCompile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskCacheHit)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
