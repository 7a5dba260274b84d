#!/usr/bin/env bash
# The host over HTTP, beside plain tools doing the same work in the same run.
# Not run in CI; Linux only (the host's peak memory is read from /proc).
#   1. /api/data of a 256 MiB file, timed with curl, against `python3 -m http.server`
#      serving the same file; prints the time ratio and the host's peak RSS / file size.
#   2. /api/autoLoad of a directory of 10,000 files, beside `ls -l` of it.
# Usage: bench/host_bench.sh [path to the quorvane executable]   (default: build/quorvane)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bin=${1:-${QUORVANE_BIN:-$here/../build/quorvane}}
[ -x "$bin" ] || { echo "no executable at $bin; build the quorvane target first" >&2; exit 1; }
size=$((256 << 20))
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/many" "$work/plain"
head -c "$size" /dev/urandom > "$work/root/big.bin"
ln "$work/root/big.bin" "$work/plain/big.bin"
python3 -c "
import os, sys
for i in range(10000):
    open(os.path.join(sys.argv[1], 'file%05d.txt' % i), 'w').write('x' * (i % 100))
" "$work/root/many"

# Waits for a line matching $2 in the file $1 and prints the first match.
wait_for_line() {
  for _ in $(seq 200); do
    if grep -q "$2" "$1"; then grep -m1 "$2" "$1"; return; fi
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1:" >&2
  cat "$1" >&2
  exit 1
}

QUORVANE_ADDR=127.0.0.1:0 QUORVANE_KUBECTL=quorvane-bench-no-kubectl "$bin" "$work/root" 2>"$work/host.log" &
host_pid=$!
pids+=("$host_pid")
host_url=$(wait_for_line "$work/host.log" "Quorvane is running at" | sed 's/.*running at //')
wait_for_line "$work/host.log" "Auto-loaded root driver" >/dev/null

(cd "$work/plain" && exec python3 -u -m http.server 0 --bind 127.0.0.1 >"$work/py.log" 2>&1) &
pids+=("$!")
py_port=$(wait_for_line "$work/py.log" "Serving HTTP" | sed -E 's/.* port ([0-9]+).*/\1/')

handle_of() {  # the handle of the row named $2 in the JSON reply $1
  python3 -c "
import json, sys
rows = json.loads(sys.argv[1])['resources'] or []
print(next(r['handle'] for r in rows if r['name'] == sys.argv[2]))
" "$1" "$2"
}
root_rows=$(curl -s "$host_url/api/list")
big=$(handle_of "$root_rows" big.bin)
many=$(handle_of "$root_rows" many)

got=$(curl -s "$host_url/api/data?handle=$big&offset=0&length=-1" | cmp - "$work/root/big.bin" && echo same)
[ "$got" = same ] || { echo "/api/data did not return the file's bytes" >&2; exit 1; }
host_s=$(best_of_3 "curl -sf -o /dev/null '$host_url/api/data?handle=$big&offset=0&length=-1'")
py_s=$(best_of_3 "curl -sf -o /dev/null 'http://127.0.0.1:$py_port/big.bin'")
hwm_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$host_pid/status")
echo "/api/data of 256 MiB: host ${host_s}s, python3 http.server ${py_s}s"
python3 -c "
import sys
h, p, kb, size = map(float, sys.argv[1:])
print('  time ratio host/http.server: %.2f (target <= 3)' % (h / p))
print('  host peak RSS / file size: %.2f (%.0f MiB; target <= 3)' % (kb * 1024 / size, kb / 1024))
" "$host_s" "$py_s" "$hwm_kb" "$size"

body="{\"handle\":\"$many\",\"kind\":\"directory\"}"
rows=$(curl -sf -X POST -d "$body" "$host_url/api/autoLoad" | python3 -c "import json,sys; print(len(json.load(sys.stdin)['resources']))")
[ "$rows" = 10000 ] || { echo "autoLoad listed $rows rows, not 10000" >&2; exit 1; }
load_s=$(best_of_3 "curl -sf -o /dev/null -X POST -d '$body' '$host_url/api/autoLoad'")
ls_s=$(best_of_3 "ls -l '$work/root/many'")
echo "autoLoad of a directory of 10,000 files: host ${load_s}s, ls -l ${ls_s}s"
python3 -c "import sys; print('  time ratio autoLoad/ls -l: %.2f (target <= 3)' % (float(sys.argv[1]) / float(sys.argv[2])))" "$load_s" "$ls_s"
