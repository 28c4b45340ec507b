#!/usr/bin/env bash
# Builds a spec tree of N files (default 10000) of mixed kinds from the
# objects in tests/spec_objects, each under a name of its own, and runs the
# spec_objects benchmark on it. Usage: bench/spec_objects.sh [N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-10000}"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mapfile -t sources < <(cd "$root/tests/spec_objects" && find . -name '*.toml' | sort)
for ((i = 0; i < count; i++)); do
  src="${sources[i % ${#sources[@]}]}"
  dir="$tree/$(dirname "$src")"
  mkdir -p "$dir"
  base="$(basename "$src" .toml)"
  # The name in the metadata follows the file's, as in a real tree.
  sed "s/^name = \"$base\"/name = \"$base-$i\"/" "$root/tests/spec_objects/$src" >"$dir/$base-$i.toml"
done
QM_SPEC_TREE="$tree" "$root/build/bench/bench_spec_objects" "${@:2}"
