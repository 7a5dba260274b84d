#!/usr/bin/env bash
# json_driver and csv_driver listing 64 MiB documents through the driver
# protocol, beside jq and Python's csv reader on the same files. Not run in CI.
#   bench/json_driver_bench.sh [path to the quorvane executable]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${QUORVANE_BIN:-$here/../build/quorvane}}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, random, sys
random.seed(7)
work = sys.argv[1]
target = 64 << 20
with open(f"{work}/doc.json", "w") as f:
    f.write("{")
    size, i = 1, 0
    while size < target:
        rec = {"id": i, "name": f"user {i}", "active": i % 3 == 0, "score": round(random.random() * 1000, 3),
               "tags": ["t%d" % (i % 17), "g%d" % (i % 5)],
               "address": {"city": "City %d" % (i % 1000), "zip": "%05d" % (i % 99999),
                           "geo": [random.random(), random.random()]},
               "note": "line \"%d\"\n\u00e9" % i}
        text = ("," if i else "") + json.dumps(f"rec{i:08d}") + ":" + json.dumps(rec)
        f.write(text)
        size += len(text.encode())
        i += 1
    f.write("}")
rows = 1_000_000
with open(f"{work}/doc.csv", "w", newline="") as f:
    f.write("id,name,email,city,score,comment\n")
    per_row = (target - 40) // rows
    for i in range(rows):
        line = f'{i},u{i},u{i}@ex.io,C{i % 1000},{i * 7 % 1000}.5,"say ""hi"", '
        f.write(line.ljust(per_row - 2, "x") + '"\n')
PY

best() {  # best wall time of $runs runs of a command, in seconds
  local t b=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time")
    if [[ -z $b ]] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}

# The driver under GNU time, so that its own peak resident set is recorded.
cat >"$work/timed" <<SH
#!/bin/sh
exec /usr/bin/time -f %M -o "$work/rss" "$bin" "\$@"
SH
chmod +x "$work/timed"

drive() {  # best of $runs runs through the feeder: seconds, rows, peak RSS in bytes
  local b="" rows secs
  for _ in $(seq "$runs"); do
    read -r rows secs < <(python3 "$here/feed_document.py" "$work/timed" "$1" "$2")
    if [[ -z $b ]] || awk "BEGIN{exit !($secs < $(cut -f1 <<<"$b"))}"; then
      b=$(printf '%s\t%s\t%s' "$secs" "$rows" "$(( $(tail -1 "$work/rss") * 1024 ))")
    fi
  done
  echo "$b"
}

report() {  # name, driver line, tool seconds, tool name, document
  local secs rows peak size
  IFS=$'\t' read -r secs rows peak <<<"$2"
  size=$(stat -c %s "$5")
  printf '%s: %d bytes, %s rows listed in %ss; %s %ss; ratio %.2f; peak RSS %.2f x document\n' \
    "$1" "$size" "$rows" "$secs" "$4" "$3" "$(awk "BEGIN{print $secs / $3}")" \
    "$(awk "BEGIN{print $peak / $size}")"
}

json_line=$(drive json_driver "$work/doc.json")
jq_secs=$(best sh -c "jq 'keys' '$work/doc.json' > /dev/null")
report json_driver "$json_line" "$jq_secs" "jq 'keys'" "$work/doc.json"

csv_line=$(drive csv_driver "$work/doc.csv")
py_secs=$(best python3 -c 'import csv,sys; sum(1 for _ in csv.reader(open(sys.argv[1])))' "$work/doc.csv")
report csv_driver "$csv_line" "$py_secs" "python csv" "$work/doc.csv"
