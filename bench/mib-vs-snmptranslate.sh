#!/usr/bin/env bash
# Times `quillctl mib` (the object table, and -o json) beside net-snmp's
# `snmptranslate -Tz` (every name with its numeric identifier) on sets of
# 10, 100 and 1,000 generated vendor modules (bench_mib --write-modules)
# with the public SNMPv2 modules they import, giving for each the median
# CPU time (user + system) and the median peak resident memory of RUNS
# runs (5 by default), all pinned to one CPU (CPU=N picks it; 0 by
# default). Goal: at or below snmptranslate's CPU time and within 2x its
# peak memory at each size. The first line gives what each costs with no
# module to read. Run after scripts/build; BUILD names another build
# directory, SIZES other set sizes.
set -euo pipefail
# Everything runs on the one CPU, so that no run pays for a taskset of its own.
if [ -z "${MIB_BENCH_PINNED:-}" ]; then MIB_BENCH_PINNED=1 exec taskset -c "${CPU:-0}" "$0" "$@"; fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
command -v snmptranslate >/dev/null || { echo "snmptranslate is not installed (Debian package snmp)" >&2; exit 1; }
samples="${QM_SAMPLES_DIR:-$root/../shared/samples}/mib"
[ -f "$samples/SNMPv2-SMI.txt" ] || samples="$root/../../shared/samples/mib"
[ -f "$samples/SNMPv2-SMI.txt" ] || { echo "no SNMPv2 sample modules (QM_SAMPLES_DIR)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home"  # no user configuration
mkdir -p "$HOME"

# "CPU s  peak MiB" of one command, the medians of its runs, its output
# thrown away; one run before them warms the page cache. The CPU time is
# taken to the microsecond (wait4), the peak memory from GNU time, whose own
# share of either is a small constant alike for both tools.
measure() {
  python3 - "${RUNS:-5}" "$tmp/peak" "$@" <<'PY'
import os, statistics, subprocess, sys
runs, peak, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
def once():
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + command,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    with open(peak) as f:
        return usage.ru_utime + usage.ru_stime, int(f.read().split()[-1]) / 1024
once()
cpu, mem = zip(*(once() for _ in range(runs)))
print(f"{statistics.median(cpu):6.3f} s {statistics.median(mem):6.1f} MiB", end="")
PY
}

# What each costs before it reads a module: the process start and, for
# quillctl, the command line and the dispatcher.
: >"$tmp/empty.mib"
mkdir -p "$tmp/no-modules"
printf 'start-up alone             mib: %s                                   snmptranslate -Tz: %s\n' \
  "$(measure "$build/quillctl" mib "$tmp/empty.mib")" "$(measure snmptranslate -M "$tmp/no-modules" -m ALL -Tz)"

for count in ${SIZES:-10 100 1000}; do
  dir="$tmp/mibs-$count"
  "$build/bench/bench_mib" --write-modules "$dir" "$count"
  files=("$samples"/SNMPv2-SMI.txt "$samples"/SNMPv2-TC.txt "$samples"/SNMPv2-CONF.txt "$dir"/*.txt)
  mb="$(du -cb "${files[@]}" | tail -n 1 | awk '{ printf "%.1f", $1 / 1e6 }')"
  printf '%5s modules (%5s MB)  mib: %s  mib -o json: %s  snmptranslate -Tz: %s\n' "$count" "$mb" \
    "$(measure "$build/quillctl" mib "${files[@]}")" \
    "$(measure "$build/quillctl" -o json mib "${files[@]}")" \
    "$(measure snmptranslate -M "$dir:$samples" -m ALL -Tz)"
  rm -rf "$dir"
done
