#!/usr/bin/env bash
# Times promtool checking the 100,000 rule expressions of bench_promql, then
# runs our benchmark over the same expressions. Run after scripts/build;
# BUILD names another build directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
command -v promtool >/dev/null || { echo "promtool is not installed (Debian package prometheus)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build/bench/bench_promql" --write-rules "$tmp/rules.yml"
TIMEFORMAT='promtool check rules: %R s for 100,000 rules'
time promtool check rules "$tmp/rules.yml" >/dev/null
"$build/bench/bench_promql" --benchmark_filter=BM_CheckRules
