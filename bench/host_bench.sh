#!/usr/bin/env bash
# The host over HTTP, beside plain tools doing the same work in the same run;
# each line prints its ratio with its target. Not run in CI; Linux only (peak
# memory is read from /proc, and reset between measurements through clear_refs).
#   1. /api/data of a 256 MiB file against `python3 -m http.server` serving the
#      same file: time ratio, first byte, peak RSS growth of the host and of the
#      serving driver; then a sparse file of QUORVANE_BENCH_SPARSE_GIB (default 8,
#      0 skips it) downloaded whole and checked.
#   2. /api/autoLoad of a 1,000,000-row CSV against Python's csv.reader, and of a
#      200,000-member JSON object against `jq keys`: time ratio and host peak RSS
#      growth over the document's size.
#   3. QUORVANE_BENCH_CONCURRENT (default 200) concurrent autoLoads of a 16 MB
#      CSV: every one answered, host peak RSS.
#   4. /api/autoLoad of a directory of 10,000 files, beside `ls -l` of it.
# Usage: bench/host_bench.sh [path to the quorvane executable]   (default: build/quorvane)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bin=${1:-${QUORVANE_BIN:-$here/../build/quorvane}}
[ -x "$bin" ] || { echo "no executable at $bin; build the quorvane target first" >&2; exit 1; }
size=$((256 << 20))
sparse_gib=${QUORVANE_BENCH_SPARSE_GIB:-8}
concurrent=${QUORVANE_BENCH_CONCURRENT:-200}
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
[ "$sparse_gib" -gt 0 ] && truncate -s "${sparse_gib}G" "$work/root/sparse.bin"
python3 - "$work/root" "$concurrent" <<'PY'
import json, os, sys
root = sys.argv[1]
with open(os.path.join(root, 'rows.csv'), 'w') as f:
    f.write('id,name,city,amount\n')
    for i in range(1000000):
        f.write('%d,name%d,city%d,%d.%02d\n' % (i, i, i % 1000, i % 9999, i % 100))
with open(os.path.join(root, 'mid.csv'), 'w') as f:
    f.write('id,name,city,amount\n')
    i = 0
    while f.tell() < 16 * 1000 * 1000:
        f.write('%d,name%d,city%d,%d\n' % (i, i, i % 1000, i))
        i += 1
for k in range(int(sys.argv[2])):
    # One row each: loads of one row replace one another.
    os.link(os.path.join(root, 'mid.csv'), os.path.join(root, 'mid%03d.csv' % k))
with open(os.path.join(root, 'members.json'), 'w') as f:
    json.dump({'key%06d' % i: {'n': i, 'text': 'value number %d' % i} for i in range(200000)}, f)
PY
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
printed_url=$(wait_for_line "$work/host.log" "Quorvane is running at" | sed 's/.*running at //')
host_url=${printed_url%%/\?token=*}
# Every curl below carries the host's access token, read from its printed URL.
export CURL_HOME=$work
printf 'header = "Authorization: Bearer %s"\n' "${printed_url##*token=}" >"$work/.curlrc"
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

# Peak RSS in KiB of a process since the last reset; the reset, which prints
# the RSS it starts from.
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
reset_hwm() { echo 5 > "/proc/$1/clear_refs"; awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
root_driver_pid() { pgrep -P "$host_pid" -f -- '--driver root_driver' | head -1; }
ratio() {  # label, measured, peer, target
  python3 -c "import sys; print('  %s: %.2f (target <= %s)' % (sys.argv[1], float(sys.argv[2]) / float(sys.argv[3]), sys.argv[4]))" "$@"
}

got=$(curl -s "$host_url/api/data?handle=$big&offset=0&length=-1" | cmp - "$work/root/big.bin" && echo same)
[ "$got" = same ] || { echo "/api/data did not return the file's bytes" >&2; exit 1; }
drv=$(root_driver_pid)
base_host=$(reset_hwm "$host_pid"); base_drv=$(reset_hwm "$drv")
host_s=$(best_of_3 "curl -sf -o /dev/null '$host_url/api/data?handle=$big&offset=0&length=-1'")
py_s=$(best_of_3 "curl -sf -o /dev/null 'http://127.0.0.1:$py_port/big.bin'")
first_s=$(curl -sf -o /dev/null -w '%{time_starttransfer}' "$host_url/api/data?handle=$big&offset=0&length=-1")
echo "/api/data of 256 MiB: host ${host_s}s, python3 http.server ${py_s}s, first byte ${first_s}s"
ratio "time ratio host/http.server" "$host_s" "$py_s" 1.5
python3 -c "import sys; print('  first byte: %.0f ms (target <= 50)' % (float(sys.argv[1]) * 1000))" "$first_s"
python3 -c "
import sys
h, hb, d, db = map(float, sys.argv[1:])
print('  host peak RSS growth: %.0f MiB (target <= 64)' % (max(0, h - hb) / 1024))
print('  serving driver peak RSS growth: %.0f MiB (target <= 64)' % (max(0, d - db) / 1024))
" "$(hwm "$host_pid")" "$base_host" "$(hwm "$drv")" "$base_drv"

if [ "$sparse_gib" -gt 0 ]; then
  sparse=$(handle_of "$root_rows" sparse.bin)
  drv=$(root_driver_pid)
  base_host=$(reset_hwm "$host_pid"); base_drv=$(reset_hwm "$drv")
  t0=$(date +%s.%N)
  if curl -sf "$host_url/api/data?handle=$sparse&offset=0&length=-1" | cmp -s - "$work/root/sparse.bin"; then
    verdict="whole and checked"
  else
    verdict="NOT whole"
  fi
  t1=$(date +%s.%N)
  drv_now=$(hwm "$drv" 2>/dev/null || echo 0)
  python3 -c "
import sys
g, t, h, hb, d, db, v = sys.argv[1:]
print('/api/data of a sparse %s GiB file: %s in %.1fs' % (g, v, float(t)))
print('  host peak RSS growth: %.0f MiB (target <= 64)' % (max(0, float(h) - float(hb)) / 1024))
print('  serving driver peak RSS growth: %.0f MiB (target <= 64)' % (max(0, float(d) - float(db)) / 1024))
" "$sparse_gib" "$(python3 -c "print($t1 - $t0)")" "$(hwm "$host_pid")" "$base_host" "$drv_now" "$base_drv" "$verdict"
fi

autoload_bench() {  # row name, label, peer command, peer label, target
  local h body s peer_s kb doc
  h=$(handle_of "$(curl -s "$host_url/api/list")" "$1")
  body="{\"handle\":\"$h\",\"kind\":\"${1##*.}\"}"
  reset_hwm "$host_pid" >/dev/null
  s=$(best_of_3 "curl -sf -o /dev/null -X POST -d '$body' '$host_url/api/autoLoad'")
  kb=$(hwm "$host_pid")
  peer_s=$(best_of_3 "$3")
  doc=$(stat -c %s "$work/root/$1")
  echo "autoLoad of $2: host ${s}s, $4 ${peer_s}s"
  ratio "time ratio host/$4" "$s" "$peer_s" "$5"
  python3 -c "import sys; print('  host peak RSS / document: %.2f (target <= 4)' % (float(sys.argv[1]) * 1024 / float(sys.argv[2])))" "$kb" "$doc"
}
autoload_bench rows.csv "a 1,000,000-row CSV" "python3 -c 'import csv; sum(1 for _ in csv.reader(open(\"$work/root/rows.csv\", newline=\"\")))'" "python csv.reader" 1.0
autoload_bench members.json "a 200,000-member JSON object" "jq keys '$work/root/members.json'" "jq keys" 0.3

list=$(curl -s "$host_url/api/list")
reset_hwm "$host_pid" >/dev/null
t0=$(date +%s.%N)
answered=$(for k in $(seq 0 $((concurrent - 1))); do handle_of "$list" "$(printf 'mid%03d.csv' "$k")"; done |
  xargs -P "$concurrent" -I{} curl -s -o /dev/null -w '%{http_code}\n' -X POST \
    -d '{"handle":"{}","kind":"csv"}' "$host_url/api/autoLoad" | grep -c '^200$' || true)
t1=$(date +%s.%N)
python3 -c "
import sys
n, kb, c, t = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
print('%d concurrent autoLoads of a 16 MB CSV: %d answered 200 (target %d) in %.1fs' % (c, n, c, t))
print('  host peak RSS: %.0f MiB (target <= budget + 512 MiB)' % (kb / 1024))
" "$answered" "$(hwm "$host_pid")" "$concurrent" "$(python3 -c "print($t1 - $t0)")"

many=$(handle_of "$(curl -s "$host_url/api/list")" many)
body="{\"handle\":\"$many\",\"kind\":\"directory\"}"
reply=$(curl -s -X POST -d "$body" "$host_url/api/autoLoad")
# Through standard input: the reply is longer than one argument may be.
rows=$(printf '%s' "$reply" | python3 -c "import json,sys; print(len(json.load(sys.stdin)['resources']))" 2>/dev/null || echo "none: ${reply:0:200}")
[ "$rows" = 10000 ] || { echo "autoLoad listed $rows rows, not 10000" >&2; exit 1; }
load_s=$(best_of_3 "curl -sf -o /dev/null -X POST -d '$body' '$host_url/api/autoLoad'")
ls_s=$(best_of_3 "ls -l '$work/root/many'")
echo "autoLoad of a directory of 10,000 files: host ${load_s}s, ls -l ${ls_s}s"
ratio "time ratio autoLoad/ls -l" "$load_s" "$ls_s" 3
