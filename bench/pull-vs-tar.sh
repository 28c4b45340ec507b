#!/usr/bin/env bash
# Times `quillctl spec pull` beside `curl | tar -xz` on revision archives of
# 10,000 and 40,000 spec files of about 1 KB, both fetching the same archive
# from one local server (bench_workcopy --serve-archives, on another CPU),
# every timed command pinned to one CPU (CPU=N picks it; 0 by default):
# the medians of RUNS runs (5 by default) of each, the two taking turns so
# that both meet the same load. Two cases (CASES picks them): into an empty
# folder, and over the revision before (1% of the files changed; tar
# overwrites every file, the pull replaces the tree and the base copy);
# SIZES picks the archives.
# Goal: the pull's CPU time (user and system) within 1.5x of curl | tar's.
# Run after scripts/build; BUILD names another build directory, QUILLCTL
# another quillctl (an older build, say).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
quillctl="${QUILLCTL:-$build/quillctl}"
cpu="${CPU:-0}"
runs="${RUNS:-5}"
cases="${CASES:-empty update}"
tmp="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp/home"  # no user configuration
mkdir -p "$HOME"

read -r -a sizes <<<"${SIZES:-10000 40000}"
taskset -c "$(((cpu + 1) % $(nproc)))" "$build/bench/bench_workcopy" --serve-archives "${sizes[@]}" >"$tmp/url" &
server=$!
until [ -s "$tmp/url" ]; do
  kill -0 "$server" 2>/dev/null || { echo "the archive server did not start" >&2; exit 1; }
  sleep 0.2
done
url="$(head -n 1 "$tmp/url")"
export QUILLCTL_SERVER="$url" QUILLCTL_TOKEN=qmt_bench

# "wall cpu" seconds of one pinned run of a tool, in a fresh folder that
# holds revision FROM first when FROM is given (fetched by the same tool,
# not timed).
once() {
  local tool="$1" revision="$2" from="${3:-}" dir="$tmp/wc"
  local cmd
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ -n "$from" ]; then
    if [ "$tool" = pull ]; then
      "$quillctl" spec pull "$dir" --revision "$from" >/dev/null
    else
      curl -sSf "$url/api/v1/spec/revisions/$from/archive" | tar -xzf - -C "$dir"
    fi
  fi
  sync
  if [ "$tool" = pull ]; then
    cmd=("$quillctl" spec pull "$dir" --revision "$revision")
  else
    cmd=(sh -c 'curl -sSf -H "Authorization: Bearer $QUILLCTL_TOKEN" "$1" | tar -xzf - -C "$0"'
         "$dir" "$url/api/v1/spec/revisions/$revision/archive")
  fi
  /usr/bin/time -f '%e %U %S' -o "$tmp/time" taskset -c "$cpu" "${cmd[@]}" >/dev/null
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$tmp/time"
}

# The median of a column ("wall cpu" lines, column 2 = cpu).
median() { sort -n -k "$1" | sed -n "$(((runs + 1) / 2))p" | awk -v c="$1" '{ print $c }'; }

for files in "${sizes[@]}"; do
  for case in $cases; do
    revision="$files" from=""
    if [ "$case" = update ]; then revision="$((files + 1))" from="$files"; fi
    # The two tools take turns, so that both meet the same load.
    : >"$tmp/pull" && : >"$tmp/tar"
    for _ in $(seq "$runs"); do
      once pull "$revision" "$from" >>"$tmp/pull"
      once tar "$revision" "$from" >>"$tmp/tar"
    done
    awk -v f="$files" -v c="$case" -v pc="$(median 2 <"$tmp/pull")" -v pw="$(median 1 <"$tmp/pull")" \
      -v tc="$(median 2 <"$tmp/tar")" -v tw="$(median 1 <"$tmp/tar")" 'BEGIN {
      printf "%6s files  %-6s  spec pull: %5.2f s cpu %5.2f s wall   curl | tar -xz: %5.2f s cpu %5.2f s wall   cpu %.2fx  wall %.2fx\n",
        f, c, pc, pw, tc, tw, pc / (tc > 0 ? tc : 0.01), pw / (tw > 0 ? tw : 0.01) }'
  done
done
