#!/usr/bin/env bash
# Builds a spec tree of N files (default 10000) of mixed kinds from the
# objects in tests/spec_objects, each under a name of its own, and runs the
# spec_objects benchmark on it. Usage: bench/spec_objects.sh [N] [benchmark options]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-10000}"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
python3 - "$root/tests/spec_objects" "$tree" "$count" <<'PY'
import pathlib, sys
src, out, count = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
objects = sorted(src.rglob("*.toml"))
for i in range(count):
    path = objects[i % len(objects)]
    rel = path.relative_to(src)
    target = out / rel.parent / f"{path.stem}-{i}.toml"
    target.parent.mkdir(parents=True, exist_ok=True)
    # The name in the metadata follows the file's, as in a real tree; a
    # Settings object keeps its section's name, and a Secret's name takes no
    # hyphen.
    text = path.read_text()
    if rel.parts[0] != "settings":
        sep = "_" if rel.parts[0] == "secrets" else "-"
        text = text.replace(f'name = "{path.stem}"', f'name = "{path.stem}{sep}{i}"', 1)
    target.write_text(text)
PY
QM_SPEC_TREE="$tree" "$root/build/bench/bench_spec_objects" "${@:2}"
