#!/usr/bin/env bash
# Times zip_driver and text_driver through the driver protocol beside the
# command-line tools doing the same work on the same files, and prints the
# ratios (driver time / tool time; below 1 means the driver is faster).
#
# Usage: bench/content_bench.sh [path to the quorvane executable]   (default: $QUORVANE_BIN, else build/quorvane)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bin=${1:-${QUORVANE_BIN:-$here/../build/quorvane}}
[ -x "$bin" ] || { echo "no executable at $bin; build the quorvane target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best of three driver runs: prints "rows seconds".
best_driver_of_3() {
  local best="" rows="" secs=""
  for _ in 1 2 3; do
    read -r rows secs < <(python3 "$here/feed_document.py" "$bin" "$1" "$2")
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(not float(sys.argv[1]) < float(sys.argv[2]))" "$secs" "$best"; then
      best=$secs
    fi
  done
  echo "$rows $best"
}

python3 - "$work" <<'PY'
import os, random, sys, zipfile
work = sys.argv[1]
rnd = random.Random(7)
words = ['alpha', 'beta', 'gamma', 'delta', 'quorvane', 'row', 'tree', 'driver', 'archive', 'entry']
with zipfile.ZipFile(os.path.join(work, 'small.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(20000):
        body = ' '.join(rnd.choice(words) for _ in range(rnd.randint(20, 200)))
        z.writestr('dir%03d/file%05d.txt' % (i % 200, i), body)
# 64 MiB of lines, most holding a URL among words.
lines, size, i = [], 0, 0
while size < 64 << 20:
    w = ' '.join(rnd.choice(words) for _ in range(rnd.randint(3, 12)))
    if i % 4 != 3:
        w += ' https://host%d.example/path/%d?q=%d "quoted" ' % (i % 97, i, i * 7)
    lines.append(w)
    size += len(w) + 1
    i += 1
with open(os.path.join(work, 'urls.txt'), 'w') as f:
    f.write('\n'.join(lines) + '\n')
PY

echo "zip: 20,000 small deflated files ($(wc -c < "$work/small.zip" | tr -d " ") bytes)"
read -r zip_rows zip_driver_s < <(best_driver_of_3 zip_driver "$work/small.zip")
unzip_s=$(best_of_3 "unzip -tq '$work/small.zip'")
echo "  zip_driver listing: $zip_rows rows in ${zip_driver_s}s; unzip -tq: ${unzip_s}s"
echo "  ratio zip_driver / unzip -tq: $(python3 -c "print('%.2f' % ($zip_driver_s / $unzip_s))") (target at most 1.5)"

echo "text: $(wc -c < "$work/urls.txt" | tr -d " ") bytes"
read -r url_rows text_driver_s < <(best_driver_of_3 text_driver "$work/urls.txt")
grep_cmd="grep -oE 'https?://[^[:space:]\"'\"'\"'>]+' '$work/urls.txt' | wc -l"
grep_rows=$(bash -c "$grep_cmd")
grep_s=$(best_of_3 "$grep_cmd")
echo "  text_driver listing: $url_rows rows in ${text_driver_s}s; grep pipeline: $grep_rows matches in ${grep_s}s"
echo "  ratio text_driver / grep: $(python3 -c "print('%.2f' % ($text_driver_s / $grep_s))") (target at most 1)"
