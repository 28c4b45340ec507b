#!/usr/bin/env bash
# Times the programs of bench_wasm_engine in Node's WebAssembly and in
# wabt's interpreter (wasm-interp), for comparison with the engine's own
# figures from build/bench/bench_wasm_engine. Each program runs once per
# peer with the benchmark's argument; wasm-interp's time includes its
# start-up (a few milliseconds).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$root/build/bench/bench_wasm_engine"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The engine benchmark writes its module (and checks it runs).
QM_WASM_BENCH_DUMP="$work" "$bench" --benchmark_filter='fib_wasm' --benchmark_min_time=0.01 >/dev/null 2>&1

# wasm-interp runs exports without arguments: wrap each call.
cat > "$work/wrappers.c" <<'EOF'
unsigned hash_bytes(int); int fib(int); unsigned copy_memory(int); unsigned dispatch(int);
unsigned run_hash(void) { return hash_bytes(20); }
unsigned run_fib(void) { return (unsigned)fib(27); }
unsigned run_copy(void) { return copy_memory(2000); }
unsigned run_dispatch(void) { return dispatch(1000000); }
EOF
src="$(sed -n '/^QM_BENCH_PROGRAM(/,/^)$/p' "$root/bench/wasm_engine.cpp" | sed '1d;$d')"
printf '#include <string.h>\n%s\n' "$src" > "$work/programs.c"

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
for name in hash fib copy dispatch; do
  clang --target=wasm32-wasi -O2 -mexec-model=reactor -mbulk-memory -msign-ext \
    -mnontrapping-fptoint -mmutable-globals -mreference-types \
    -Wl,--export=run_$name -o "$work/$name.wasm" "$work/programs.c" "$work/wrappers.c"
  # Node times the call itself: its start-up would swamp the figure.
  node_ms=$(node -e "
    const m = new WebAssembly.Module(require('fs').readFileSync('$work/$name.wasm'));
    const i = new WebAssembly.Instance(m, {});
    if (i.exports._initialize) i.exports._initialize();
    const t = performance.now();
    i.exports.run_$name();
    console.log((performance.now() - t).toFixed(1));")
  interp_ms=-
  if command -v wasm-interp >/dev/null; then
    t=$(date +%s%N)
    if wasm-interp "$work/$name.wasm" --run-all-exports | grep -q "run_$name() =>"; then
      interp_ms=$(ms "$t")
    else
      interp_ms=failed
    fi
  fi
  echo "$name: node ${node_ms} ms, wasm-interp ${interp_ms} ms"
done
