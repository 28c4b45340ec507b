#!/usr/bin/env bash
# Start-up cost of `quillctl --version` next to /bin/true and `curl --version`.
# Needs hyperfine (Debian package hyperfine); otherwise a plain loop is timed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/quillctl}"
if command -v hyperfine >/dev/null; then
  exec hyperfine -N --warmup 20 "/bin/true" "$bin --version" "curl --version"
fi
for cmd in "/bin/true" "$bin --version" "curl --version"; do
  start=$(date +%s%N)
  for _ in $(seq 500); do $cmd >/dev/null; done
  end=$(date +%s%N)
  printf '%-40s %8.3f ms per run\n' "$cmd" "$(echo "($end - $start) / 500 / 1000000" | bc -l)"
done
