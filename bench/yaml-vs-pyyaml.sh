#!/usr/bin/env bash
# Times PyYAML's C loader (libyaml underneath, Python objects on top) on the
# 10 MB document of bench_yaml, then runs our benchmark over the same text.
# Run after scripts/build; BUILD names another build directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
python3 -c 'import yaml; yaml.CSafeLoader' 2>/dev/null ||
  { echo "PyYAML with its C loader is not installed (Debian package python3-yaml)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build/bench/bench_yaml" --write-document "$tmp/doc.yaml"
python3 - "$tmp/doc.yaml" <<'PY'
import sys, time, yaml
text = open(sys.argv[1], encoding="utf-8").read()
best = None
for _ in range(3):
    start = time.perf_counter()
    yaml.load(text, Loader=yaml.CSafeLoader)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(f"PyYAML CSafeLoader: {best * 1000:.0f} ms for {len(text.encode()) / 1e6:.1f} MB (best of 3)")
PY
"$build/bench/bench_yaml"
