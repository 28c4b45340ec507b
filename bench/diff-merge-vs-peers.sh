#!/usr/bin/env bash
# Times our line diff and three-way merge (through qm-probe) beside
# `diff --minimal -u`, `diff -u` and `git merge-file -p` on the inputs of
# bench_diff_merge, with the peak memory of each run, every run pinned to
# one CPU (CPU=N picks it; 0 by default). Goals: within 2x of
# `diff --minimal` on every diff shape of ordinary edits, within 3x of git
# on the merge, no unrelated pair slower than 2x `diff -u` or
# `git merge-file` (at 10 KiB, 100 KiB and 1 MiB: time should grow about
# tenfold a step), and memory that grows linearly (two 200,000-line files
# under 64 MiB). Run after scripts/build; BUILD names another build
# directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
probe="$build/tests/qm-probe"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build/bench/bench_diff_merge" --write-inputs "$tmp"

# Seconds and peak resident KiB of one command, its output thrown away.
measure() {
  /usr/bin/time -f '%e s  %M KiB' -o "$tmp/time" taskset -c "${CPU:-0}" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$tmp/time"
}

for shape in sparse dense moved alphabet shuffled; do
  old="$tmp/$shape.old" new="$tmp/$shape.new"
  printf '%-9s %6s lines  ours: %-22s diff --minimal: %-22s diff: %s\n' "$shape" "$(wc -l <"$old")" \
    "$(measure "$probe" unified-diff f "$old" "$new")" \
    "$(measure diff --minimal -u "$old" "$new")" \
    "$(measure diff -u "$old" "$new")"
done
printf 'merge3    ours: %-22s git merge-file -p: %s\n' \
  "$(measure "$probe" merge3 "$tmp/merge.base" "$tmp/merge.ours" "$tmp/merge.theirs" ours theirs)" \
  "$(measure git merge-file -p "$tmp/merge.ours" "$tmp/merge.base" "$tmp/merge.theirs")"

# Unrelated texts over 64 distinct lines, at 1x, 10x and 100x.
for size in 10k 100k 1024k; do
  u="$tmp/unrelated-$size"
  printf 'unrelated %-6s diff  ours: %-22s diff -u: %s\n' "$size" \
    "$(measure "$probe" unified-diff f "$u.base" "$u.ours")" "$(measure diff -u "$u.base" "$u.ours")"
  printf 'unrelated %-6s merge ours: %-22s git merge-file -p: %s\n' "$size" \
    "$(measure "$probe" merge3 "$u.base" "$u.ours" "$u.theirs" ours theirs)" \
    "$(measure git merge-file -p "$u.ours" "$u.base" "$u.theirs")"
done

# Memory: two 200,000-line files.
awk 'BEGIN { for (i = 0; i < 200000; i++) print "key_" i " = " i }' >"$tmp/big.old"
awk 'BEGIN { srand(7); for (i = 0; i < 200000; i++) print (rand() < 0.01 ? "edit " i : "key_" i " = " i) }' >"$tmp/big.new"
echo "200,000 lines each: $(measure "$probe" unified-diff f "$tmp/big.old" "$tmp/big.new") (goal: under 65536 KiB)"
