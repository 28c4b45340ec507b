// The WebAssembly engine against native code on four small C programs (a
// byte hash, a recursive function, a memory copy, an indirect-call
// dispatch loop), and the speed of translation. The programs are compiled
// twice: into this binary, and with clang --target=wasm32-wasi into a
// module at start-up. Set QM_WASM_BENCH_DUMP=DIR to keep the modules there
// for bench/wasm_peers.sh, which times Node and wabt's interpreter on them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "wasm/instance.h"
#include "wasm/module.h"

// Pastes the program as code into namespace native and also turns the same tokens into the string
// kProgramSource, so both builds come from one text. Stringizing folds each run of whitespace into
// one space, so the program must hold no // comments or # directives: the string becomes a single
// line.
#define QM_BENCH_PROGRAM(...)               \
  namespace native {                        \
  __VA_ARGS__                               \
  }                                         \
  static const char kProgramSource[] = #__VA_ARGS__;

QM_BENCH_PROGRAM(
static unsigned char data[65536];
static unsigned char copy_buffer[65536];

unsigned hash_bytes(int rounds) {
  // Each round first stores one byte at (r * 7919) & 65535, so every round hashes different
  // contents; round 1 writes 1 into data[7919]. The per-round values add up in unsigned
  // arithmetic, wrapping past 2^32.
  unsigned total = 0;
  for (int r = 0; r < rounds; ++r) {
    data[(r * 7919) & 65535] = (unsigned char)r;
    unsigned h = 2166136261u;
    for (int i = 0; i < 65536; ++i) h = (h ^ data[i]) * 16777619u;
    total += h;
  }
  return total;
}

int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

unsigned copy_memory(int rounds) {
  // The source start moves through data + 0 to data + 15 with r & 15, and one copied byte is added
  // to the total; for r = 17, data[17] becomes 51, the copy starts at data + 1, and
  // copy_buffer[527] is added.
  unsigned total = 0;
  for (int r = 0; r < rounds; ++r) {
    data[r & 65535] = (unsigned char)(r * 3);
    memcpy(copy_buffer, data + (r & 15), 65536 - 16);
    total += copy_buffer[(r * 31) & 32767];
  }
  return total;
}

typedef unsigned (*step_fn)(unsigned, unsigned);
static unsigned step_add(unsigned a, unsigned b) { return a + b; }
static unsigned step_sub(unsigned a, unsigned b) { return a - b * 3; }
static unsigned step_mul(unsigned a, unsigned b) { return a * (b | 1); }
static unsigned step_xor(unsigned a, unsigned b) { return a ^ (b << 7); }
static unsigned step_rot(unsigned a, unsigned b) { return ((a << 5) | (a >> 27)) ^ b; }
static unsigned step_mix(unsigned a, unsigned b) { return (a ^ b) * 2654435761u; }
static unsigned step_shr(unsigned a, unsigned b) { return (a >> 3) + b; }
static unsigned step_neg(unsigned a, unsigned b) { return ~a + b; }
static step_fn steps[8] = {step_add, step_sub, step_mul, step_xor,
                           step_rot, step_mix, step_shr, step_neg};

unsigned dispatch(int n) {
  // The call target depends on both acc and i through (acc ^ i) & 7, so it changes between
  // iterations: from acc = 1, i = 0 picks step_sub giving 1, i = 1 picks step_add giving 2, i = 2
  // picks step_add giving 4.
  unsigned acc = 1;
  for (int i = 0; i < n; ++i) acc = steps[(acc ^ (unsigned)i) & 7](acc, (unsigned)i);
  return acc;
}
)

namespace {

namespace fs = std::filesystem;
using namespace qm::wasm;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compiles C source to a WebAssembly module (reactor: exports, no main).
std::string compile_c(const std::string& source, const std::string& name,
                      const std::vector<std::string>& exports) {
  // The directory is named by process id, so both builds in one run use it; it is removed at the
  // end and the next call creates it again.
  fs::path dir = fs::temp_directory_path() / ("qm-wasm-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path c = dir / (name + ".c"), wasm = dir / (name + ".wasm");
  std::ofstream(c) << "#include <string.h>\n" << source << "\n";
  // The features current toolchains turn on by default (LLVM 19 and later).
  std::string cmd =
      "clang --target=wasm32-wasi -O2 -mexec-model=reactor -mbulk-memory -msign-ext "
      "-mnontrapping-fptoint -mmutable-globals -mreference-types -o " + wasm.string();
  // Each name is exported so the functions can be found by name and none is dropped as unused.
  for (const auto& e : exports) cmd += " -Wl,--export=" + e;
  cmd += " " + c.string();
  std::string bytes;
  // A non-zero exit leaves bytes empty, and callers take an empty result as a failed build; the
  // dump below is written before the directory is removed.
  if (std::system(cmd.c_str()) == 0) bytes = read_file(wasm);
  if (const char* dump = std::getenv("QM_WASM_BENCH_DUMP")) {
    fs::create_directories(dump);
    std::ofstream(fs::path(dump) / (name + ".wasm"), std::ios::binary) << bytes;
  }
  fs::remove_all(dir);
  return bytes;
}

// The store owns the instance and instance points into it, so both live as long as the Program,
// which program() keeps for the whole run.
struct Program {
  Store store;
  Instance* instance = nullptr;
  std::string bytes;
  uint32_t func(const char* name) { return instance->find_export(name)->func; }
};

// Built on first use and kept for the run; null when translation or instantiation fails, which
// run_wasm reports as a skip. No imports are supplied.
Program* program() {
  static std::unique_ptr<Program> p = [] {
    auto prog = std::make_unique<Program>();
    prog->bytes = compile_c(kProgramSource, "programs", {"hash_bytes", "fib", "copy_memory", "dispatch"});
    auto span = std::span(reinterpret_cast<const uint8_t*>(prog->bytes.data()), prog->bytes.size());
    auto m = compile_module(span);
    if (!m.ok()) return std::unique_ptr<Program>();
    auto inst = prog->store.instantiate(std::make_shared<const Module>(std::move(*m)), {});
    if (!inst.ok()) return std::unique_ptr<Program>();
    prog->instance = *inst;
    // A reactor module exports _initialize for its own set-up; it is run once, before any
    // benchmark calls an export, and its result is ignored.
    if (auto init = prog->instance->find_export("_initialize"))
      (void)prog->store.invoke(init->func, {});
    return prog;
  }();
  return p.get();
}

void run_wasm(benchmark::State& state, const char* name) {
  Program* p = program();
  if (!p) {
    state.SkipWithError("clang --target=wasm32-wasi could not build the programs");
    return;
  }
  // The export and the argument are resolved once, outside the timed loop, so each iteration times
  // only the call.
  uint32_t f = p->func(name);
  Value arg = Value::i32(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto r = p->store.invoke(f, std::span(&arg, 1));
    if (!r.ok()) {
      state.SkipWithError(r.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize((*r)[0].bits);
  }
}

template <class F>
void run_native(benchmark::State& state, F fn) {
  for (auto _ : state) benchmark::DoNotOptimize(fn(static_cast<int>(state.range(0))));
}

void BM_hash_native(benchmark::State& s) { run_native(s, native::hash_bytes); }
void BM_hash_wasm(benchmark::State& s) { run_wasm(s, "hash_bytes"); }
void BM_fib_native(benchmark::State& s) { run_native(s, native::fib); }
void BM_fib_wasm(benchmark::State& s) { run_wasm(s, "fib"); }
void BM_copy_native(benchmark::State& s) { run_native(s, native::copy_memory); }
void BM_copy_wasm(benchmark::State& s) { run_wasm(s, "copy_memory"); }
void BM_dispatch_native(benchmark::State& s) { run_native(s, native::dispatch); }
void BM_dispatch_wasm(benchmark::State& s) { run_wasm(s, "dispatch"); }

// Native and WebAssembly runs take the same argument: 20 rounds hash 20 * 65536 = 1310720 bytes,
// copy_memory does 2000 copies of 65520 bytes, and dispatch makes 1000000 indirect calls.
BENCHMARK(BM_hash_native)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hash_wasm)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fib_native)->Arg(27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fib_wasm)->Arg(27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_native)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_wasm)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dispatch_native)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dispatch_wasm)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Translation speed over a module with many sizeable functions.
void BM_translate(benchmark::State& state) {
  // Built once: 400 exported functions f0 to f399, each a loop around an eight-way switch whose
  // constants differ with i.
  static const std::string bytes = [] {
    std::ostringstream src;
    std::vector<std::string> exports;
    for (int i = 0; i < 400; ++i) {
      src << "unsigned f" << i << "(unsigned *p, int n) { unsigned h = " << i << "u;"
          << " for (int k = 0; k < n; ++k) { unsigned v = p[k];"
          << " switch ((v + " << i << ") & 7) { case 0: h += v; break; case 1: h ^= v << 3; break;"
          << " case 2: h *= v | 1; break; case 3: h -= v >> 2; break; case 4: h = (h << 7) | (h >> 25); break;"
          << " case 5: p[k] = h; break; case 6: h += p[(k + 1) % n] * " << i + 3 << "u; break;"
          << " default: h = ~h; } if (h == " << i * 17 << "u) return k; }"
          << " return h; }\n";
      exports.push_back("f" + std::to_string(i));
    }
    return compile_c(src.str(), "translate", exports);
  }();
  if (bytes.empty()) {
    state.SkipWithError("clang --target=wasm32-wasi could not build the module");
    return;
  }
  auto span = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Each iteration translates the module from its bytes anew; only the translated code is kept
  // alive against the optimiser.
  for (auto _ : state) {
    auto m = compile_module(span);
    if (!m.ok()) {
      state.SkipWithError(m.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(m->code.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_translate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
