#!/usr/bin/env bash
# Peak memory and time of listings against one valid answer of many tiny
# values, {"items":[{},{},...]}, of 16 and 64 MiB (and more with SIZES="16
# 64 256"), in table and in JSON mode: each a process of its own under
# /usr/bin/time -v, served from loopback by a small Python server. The
# listings are `hosts` (paged) and the lists that print the table of one
# answer; COMMANDS="hosts,token list" picks others (comma-separated). Goal:
# every run ends within a minute with exit code 0 or 1 (an answer refused as
# too large), never an abort, at a peak under about 1 GiB. Run after
# scripts/build; the first argument names another quillctl binary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/quillctl}"
tmp="$(mktemp -d)"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$tmp"' EXIT

for mib in ${SIZES:-16 64}; do
  python3 - "$tmp/answer-$mib.json" "$mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
head, tail = b'{"items":[{}', b']}'
count = (mib * 1024 * 1024 - len(head) - len(tail)) // 3
with open(path, "wb") as f:
    f.write(head + b",{}" * count + tail)
PY
done

# Serves the file named by the size in its own folder for every GET: one
# answer a run, no next page.
python3 - "$tmp" >"$tmp/port" <<'PY' &
import http.server, os, sys
folder = sys.argv[1]
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(folder, "current"), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done

export QUILLCTL_SERVER="http://127.0.0.1:$(cat "$tmp/port")" QUILLCTL_TOKEN=qmt_bench
export QUILLCTL_CONFIG="$tmp/config.toml" HOME="$tmp"
IFS=, read -r -a commands <<<"${COMMANDS:-hosts,token list,pin list,secret list,zone list,releases,placements}"
printf '%-14s %-8s %-6s %5s %9s %12s  %s\n' command answer mode exit wall_s peak_mib message
for command in "${commands[@]}"; do
  read -r -a words <<<"$command"
  for mib in ${SIZES:-16 64}; do
    ln -sf "answer-$mib.json" "$tmp/current"
    for mode in table json; do
      set +e
      /usr/bin/time -v -o "$tmp/time" "$bin" -o "$mode" "${words[@]}" >/dev/null 2>"$tmp/err"
      code=$?
      set -e
      wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$tmp/time" | awk -F: '{print ($1 * 60) + $2}')
      peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$tmp/time")
      printf '%-14s %-8s %-6s %5s %9s %12s  %s\n' "$command" "${mib}MiB" "$mode" "$code" "$wall" "$peak" \
        "$(head -c 150 "$tmp/err")"
    done
  done
done
