// The WebAssembly engine on a real program: QuickJS (the JavaScript engine
// the project embeds) running a JavaScript workload, built natively (the
// project's own QuickJS library) and with clang --target=wasm32-wasi -O2
// into a WASI command module, and the same module in Node's WebAssembly
// when `node` is installed. One iteration is a whole run: a new JavaScript
// runtime evaluates the workload and is torn down. Translation of the
// module is timed on its own.
//
// Building the module takes a while (QuickJS is large); it is kept beside
// this executable and rebuilt when the harness or the sources change.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "quickjs.h"
#include "wasm/runtime.h"
#include "wasm/wasi.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::wasm;

// Objects, strings, JSON both ways, a regular expression, a map, sorting,
// closures and recursion: what a transform script spends its time on.
constexpr char kWorkload[] = R"JS(
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
let out = [];
for (let i = 0; i < 2000; ++i)
  out.push({ id: i, name: 'agent-' + i, level: i % 3 ? 'info' : 'warn', tags: ['a', 'b' + (i % 7)] });
let text = JSON.stringify(out);
let back = JSON.parse(text);
let sum = 0;
for (const o of back) sum += o.id * o.tags[1].length;
let words = text.replace(/[^a-z]+/g, ' ').split(' ').filter(w => w.length > 2);
let counts = new Map();
for (const w of words) counts.set(w, (counts.get(w) || 0) + 1);
let sorted = [...counts.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1));
let numbers = [];
for (let i = 0; i < 20000; ++i) numbers.push(Math.sin(i) * 1000);
numbers.sort((a, b) => a - b);
String(fib(22) + sum + sorted.length + text.length + Math.round(numbers[100]));
)JS";

// Evaluates the workload with a fresh runtime; the result's text.
std::string run_native() {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  JSValue v = JS_Eval(ctx, kWorkload, sizeof(kWorkload) - 1, "<workload>", JS_EVAL_TYPE_GLOBAL);
  const char* s = JS_ToCString(ctx, v);
  std::string result = s ? s : "exception";
  JS_FreeCString(ctx, s);
  JS_FreeValue(ctx, v);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  return result;
}

// The same harness as a C program: the workload comes on standard input.
constexpr char kHarness[] = R"C(
#include <stdio.h>
#include <stdlib.h>
#include "quickjs.h"
int main(void) {
  static char source[1 << 16];
  size_t n = fread(source, 1, sizeof source - 1, stdin);
  source[n] = 0;
  JSRuntime *rt = JS_NewRuntime();
  JSContext *ctx = JS_NewContext(rt);
  JSValue v = JS_Eval(ctx, source, n, "<workload>", JS_EVAL_TYPE_GLOBAL);
  const char *s = JS_ToCString(ctx, v);
  printf("%s\n", s ? s : "exception");
  JS_FreeCString(ctx, s);
  JS_FreeValue(ctx, v);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  return 0;
}
)C";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path self_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Builds (or reuses) the WASI module; empty when clang cannot build it.
std::string quickjs_module() {
  const fs::path qjs = fs::path(QM_SOURCE_DIR) / "third_party" / "quickjs";
  std::string version = read_file(qjs / "VERSION");
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  const std::string key = std::to_string(std::hash<std::string>{}(std::string(kHarness) + version));
  const fs::path cached = self_dir() / ("quickjs-" + key + ".wasm");
  if (fs::exists(cached)) return read_file(cached);

  char tmpl[] = "/tmp/qm-wasm-quickjs-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const fs::path dir = tmpl;
  std::ofstream(dir / "harness.c") << kHarness;
  // wasi-libc has one rounding mode only: QuickJS's directed rounding of
  // toPrecision falls back to round-to-nearest there. Atomics and the
  // native stack check are off as for other single-threaded targets.
  std::string cmd = "clang --target=wasm32-wasi -O2 -w -mbulk-memory -msign-ext -mnontrapping-fptoint "
                    "-mmutable-globals -mreference-types -D_GNU_SOURCE -DEMSCRIPTEN -DCONFIG_BIGNUM "
                    "-DFE_DOWNWARD=0x400 -DFE_UPWARD=0x800 -DCONFIG_VERSION='\"" + version + "\"' "
                    "-I" + qjs.string() + " -o " + (dir / "quickjs.wasm").string() + " " +
                    (dir / "harness.c").string();
  for (const char* src : {"quickjs.c", "libregexp.c", "libunicode.c", "cutils.c", "libbf.c"})
    cmd += " " + (qjs / src).string();
  std::string bytes;
  if (std::system(cmd.c_str()) == 0) {
    bytes = read_file(dir / "quickjs.wasm");
    std::error_code ec;
    fs::copy_file(dir / "quickjs.wasm", cached, fs::copy_options::overwrite_existing, ec);
  }
  fs::remove_all(dir);
  return bytes;
}

struct Program {
  std::string bytes;
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  Linker linker;
  std::shared_ptr<const LinkedModule> linked;
  std::string error;
};

Program& program() {
  static Program p = [] {
    Program prog;
    prog.bytes = quickjs_module();
    if (prog.bytes.empty()) {
      prog.error = "clang --target=wasm32-wasi could not build QuickJS";
      return prog;
    }
    auto m = compile_module(std::span(reinterpret_cast<const uint8_t*>(prog.bytes.data()), prog.bytes.size()));
    if (!m.ok()) {
      prog.error = m.error().chain();
      return prog;
    }
    add_wasi(prog.linker);
    auto linked = prog.linker.link(std::make_shared<const Module>(std::move(*m)));
    if (!linked.ok()) {
      prog.error = linked.error().chain();
      return prog;
    }
    prog.linked = *linked;
    return prog;
  }();
  return p;
}

const std::string& expected_output() {
  static const std::string out = run_native() + "\n";
  return out;
}

void BM_quickjs_native(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run_native());
}

void BM_quickjs_wasm(benchmark::State& state) {
  Program& p = program();
  if (!p.linked) return state.SkipWithError(p.error.c_str());
  for (auto _ : state) {
    WasiConfig config;
    config.stdin_bytes = kWorkload;
    RunSettings settings;
    WasiRunResult r = run_wasi_command(*p.engine, *p.linked, std::move(config), settings);
    if (!r.status.ok() && error_kind(r.status.error()) != ErrorKind::Exit)
      return state.SkipWithError(r.status.error().chain().c_str());
    if (r.stdout_bytes != expected_output())
      return state.SkipWithError(("the module printed " + r.stdout_bytes).c_str());
  }
}

void BM_quickjs_translate(benchmark::State& state) {
  Program& p = program();
  if (!p.linked) return state.SkipWithError(p.error.c_str());
  auto span = std::span(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size());
  for (auto _ : state) {
    auto m = compile_module(span);
    if (!m.ok()) return state.SkipWithError(m.error().chain().c_str());
    benchmark::DoNotOptimize(m->code.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

// Node times each run inside its own process (its start-up and the
// module's compilation are left out); the best of a few runs, as its
// optimising tier may still be compiling during the first.
void BM_quickjs_node(benchmark::State& state) {
  if (std::system("command -v node >/dev/null 2>&1") != 0)
    return state.SkipWithError("node is not installed");
  Program& p = program();
  if (!p.linked) return state.SkipWithError(p.error.c_str());
  char tmpl[] = "/tmp/qm-wasm-quickjs-node-XXXXXX";
  if (!mkdtemp(tmpl)) return state.SkipWithError("no temporary directory");
  const fs::path dir = tmpl;
  std::ofstream(dir / "module.wasm", std::ios::binary) << p.bytes;
  std::ofstream(dir / "workload.js") << kWorkload;
  std::ofstream(dir / "run.cjs") << R"JS(
const fs = require('fs');
const { WASI } = require('wasi');
const wasm = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
let best = Infinity;
for (let i = 0; i < 5; ++i) {
  const input = fs.openSync(process.argv[3], 'r');
  const wasi = new WASI({ version: 'preview1', stdin: input, stdout: 2 });
  const instance = new WebAssembly.Instance(wasm, { wasi_snapshot_preview1: wasi.getImportObject().wasi_snapshot_preview1 });
  const t = performance.now();
  wasi.start(instance);
  best = Math.min(best, performance.now() - t);
  fs.closeSync(input);
}
console.log(best / 1000);
)JS";
  const std::string cmd = "node --no-warnings " + (dir / "run.cjs").string() + " " + (dir / "module.wasm").string() +
                          " " + (dir / "workload.js").string() + " 2>/dev/null";
  for (auto _ : state) {
    FILE* pipe = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (pipe) {
      if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
      pclose(pipe);
    }
    if (seconds < 0) {
      state.SkipWithError("node could not run the module");
      break;
    }
    state.SetIterationTime(seconds);
  }
  fs::remove_all(dir);
}

BENCHMARK(BM_quickjs_native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quickjs_wasm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quickjs_node)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quickjs_translate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
