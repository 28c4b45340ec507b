#!/usr/bin/env bash
# Times `quillctl status` and `quillctl diff` beside `git status` and
# `git diff` on working copies of 1,000, 10,000 and 100,000 files of about
# 1 KB with 1% of them edited (written by bench_workcopy, committed to git
# as pulled, then edited), with the peak memory of each run, every run
# pinned to one CPU (CPU=N picks it; 0 by default; CPU=all runs unpinned).
# Goals: within 2x of git's time and of its peak memory at each size. Each
# command runs once before it is timed, so that both read a warm page
# cache. Run after scripts/build; BUILD names another build directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home"  # no user configuration
mkdir -p "$HOME"

# CPU=all runs unpinned, which lets both tools read with several threads.
pin=(taskset -c "${CPU:-0}")
[ "${CPU:-0}" != all ] || pin=()

# Seconds of wall and of CPU time (user and system) and peak resident KiB
# of one command run in DIR, its output thrown away; on a shared machine
# the CPU time is the steadier figure.
measure() {
  local dir="$1"
  shift
  (cd "$dir" && "${pin[@]}" "$@" >/dev/null 2>&1) || true
  (cd "$dir" && /usr/bin/time -f '%e s  %U+%S cpu  %M KiB' -o "$tmp/time" "${pin[@]}" "$@" >/dev/null 2>&1) || true
  tail -n 1 "$tmp/time"
}

for files in 1000 10000 100000; do
  dir="$tmp/wc-$files"
  "$build/bench/bench_workcopy" --write-copy "$dir" "$files"
  echo ".quillmesh/" >"$dir/.gitignore"
  git -C "$dir" init -q
  # No background housekeeping racing the timings or the clean-up.
  git -C "$dir" config gc.auto 0
  git -C "$dir" config maintenance.auto false
  git -C "$dir" add -A
  git -C "$dir" -c user.name=bench -c user.email=bench@example.com commit -qm pulled
  "$build/bench/bench_workcopy" --edit-copy "$dir" "$files"
  # Past the edits' timestamp, so that git's index needs no check by content.
  sleep 1
  git -C "$dir" update-index -q --refresh
  printf '%6s files  status  ours: %-36s git: %s\n' "$files" \
    "$(measure "$dir" "$build/quillctl" status)" "$(measure "$dir" git status)"
  printf '%6s files  diff    ours: %-36s git: %s\n' "$files" \
    "$(measure "$dir" "$build/quillctl" diff)" "$(measure "$dir" git diff)"
  rm -rf "$dir"
done
