#!/usr/bin/env bash
# Peak memory and time of listings against answers of many tiny values,
# {"items":[{},{},...]}, of 16 and 64 MiB each (and more with SIZES="16 64
# 256"), in table and in JSON mode: each a process of its own under
# /usr/bin/time -v, served from loopback by a small Python server. The
# listings are `hosts` (paged), the lists that print the table of one
# answer, `runner list` (paged, its rows sorted), `test history` (a text
# per item) and `suite list` (two answers, the Suites' and the Tests');
# COMMANDS="hosts,token list" picks others (comma-separated). A command
# written "runner list@4" is served four pages of that size, chained by
# their cursors. Goal: every run ends within a minute with exit code 0 or 1
# (an answer refused as too large), never an abort, at a peak under about
# 1 GiB. Run after scripts/build; the first argument names another quillctl
# binary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/quillctl}"
tmp="$(mktemp -d)"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$tmp"' EXIT

# answer-MIB.json, and answer-MIB-pN.json: four pages, each naming the next
# as its cursor.
for mib in ${SIZES:-16 64}; do
  python3 - "$tmp" "$mib" <<'PY'
import os, sys
folder, mib = sys.argv[1], int(sys.argv[2])
def write(name, cursor):
    head = b'{"items":[{}'
    tail = b'],"next_cursor":"' + cursor.encode() + b'"}' if cursor else b']}'
    count = (mib * 1024 * 1024 - len(head) - len(tail)) // 3
    with open(os.path.join(folder, name), "wb") as f:
        f.write(head + b",{}" * count + tail)
write(f"answer-{mib}.json", None)
for page in range(1, 5):
    write(f"answer-{mib}-p{page}.json", f"answer-{mib}-p{page + 1}.json" if page < 4 else None)
PY
done

# Serves the file the link "current" names for every GET, or the one its
# cursor names.
python3 - "$tmp" >"$tmp/port" <<'PY' &
import http.server, os, sys, urllib.parse
folder = sys.argv[1]
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        cursor = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("cursor")
        name = os.path.basename(cursor[0]) if cursor else "current"
        with open(os.path.join(folder, name), "rb") as f:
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
default="hosts,token list,pin list,secret list,zone list,releases,placements,runner list,runner list@4"
default+=",test history t,suite list"
IFS=, read -r -a commands <<<"${COMMANDS:-$default}"
printf '%-16s %-10s %-6s %5s %9s %12s  %s\n' command answer mode exit wall_s peak_mib message
for command in "${commands[@]}"; do
  pages=1
  if [[ "$command" == *@* ]]; then
    pages="${command##*@}"
    command="${command%@*}"
  fi
  read -r -a words <<<"$command"
  for mib in ${SIZES:-16 64}; do
    if [ "$pages" = 1 ]; then
      ln -sf "answer-$mib.json" "$tmp/current"
      answer="${mib}MiB"
    else
      ln -sf "answer-$mib-p$((5 - pages)).json" "$tmp/current"
      answer="${pages}x${mib}MiB"
    fi
    for mode in table json; do
      set +e
      /usr/bin/time -v -o "$tmp/time" "$bin" -o "$mode" "${words[@]}" >/dev/null 2>"$tmp/err"
      code=$?
      set -e
      wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$tmp/time" | awk -F: '{print ($1 * 60) + $2}')
      peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$tmp/time")
      printf '%-16s %-10s %-6s %5s %9s %12s  %s\n' "$command" "$answer" "$mode" "$code" "$wall" "$peak" \
        "$(head -c 150 "$tmp/err")"
    done
  done
done
