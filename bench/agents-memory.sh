#!/usr/bin/env bash
# The peak memory `agents` grows by while it lists 10, 100 and 1,000 pages
# of 1,000 agents, in JSON and in table mode side by side, each listing in a
# process of its own (the peak is a high-water mark), pinned to one CPU
# (CPU=N picks it; 0 by default). Goal: flat as the pages grow in both
# modes, under three pages' worth in JSON mode, the table within 1.5x of
# JSON mode's. Run after scripts/build; BUILD names another build
# directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
for mode in 1 0; do
  for pages in 10 100 1000; do
    taskset -c "${CPU:-0}" "$build/bench/bench_fleet_list" \
      --benchmark_filter="BM_AgentsPeakMemory/$mode/$pages/" 2>/dev/null | grep '^BM_'
  done
done
