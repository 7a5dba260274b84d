#!/usr/bin/env bash
# git_driver beside the bare `git` command it runs, with the same arguments, in
# the same run: the commits view (default limit 500) on a repository of 10,000
# commits, the committed-files view on a repository of 50,000 files, the
# untracked view of a working tree with 12,000 untracked files, and serving a
# committed file of 8 MiB, and one of 100 MiB with the output limit raised,
# against `git cat-file blob`. Not run in CI.
#   bench/git_bench.sh [path to the quorvane executable]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${QUORVANE_BIN:-$here/../build/quorvane}}
runs=${RUNS:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An isolated git: no system or user configuration, fixed identity.
export HOME=$work/home GIT_CONFIG_NOSYSTEM=1
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_COMMON_DIR
mkdir -p "$HOME"

# The repositories are written by fast-import, packed as a clone would leave
# them; the 50,000 files share one blob, so that making them takes seconds.
python3 - "$work" <<'PY'
import os, subprocess, sys
work = sys.argv[1]

def fast_import(repo, stream):
    subprocess.run(['git', 'init', '-q', '-b', 'main', repo], check=True)
    subprocess.run(['git', '-C', repo, 'fast-import', '--quiet'], input=stream, check=True)

out = []
for i in range(10000):
    data = f'line {i}\n'.encode()
    msg = f'change number {i}: adjust the counter\n'.encode()
    out.append(b'commit refs/heads/main\n')
    out.append(b'committer Ada Lovelace <ada@example.com> %d +0000\n' % (1700000000 + i * 60))
    out.append(b'data %d\n%s' % (len(msg), msg))
    out.append(b'M 100644 inline file%d.txt\ndata %d\n%s\n' % (i % 50, len(data), data))
fast_import(f'{work}/history', b''.join(out))

out = [b'blob\nmark :1\ndata 12\nsame bytes\n\n', b'commit refs/heads/main\n',
       b'committer Ada Lovelace <ada@example.com> 1700000000 +0000\n', b'data 6\nfiles\n']
for i in range(50000):
    out.append(b'M 100644 :1 dir%03d/sub%02d/file%05d.txt\n' % (i // 500, i % 100, i))
fast_import(f'{work}/tree', b''.join(out))

# 8 MiB and 100 MiB of text lines, as a large source file or log would be.
line = b'%08d the quick brown fox jumps over the lazy dog, again and again\n'
huge = b''.join(line % i for i in range((100 << 20) // len(line % 0) + 1))[:100 << 20]
fast_import(f'{work}/blob', b'commit refs/heads/main\ncommitter Ada Lovelace <ada@example.com> 1700000000 +0000\n'
            b'data 4\nbig\nM 100644 inline big.txt\ndata %d\n%s\nM 100644 inline huge.txt\ndata %d\n%s\n'
            % (8 << 20, huge[:8 << 20], len(huge), huge))

# One commit, then 12,000 files that were never added, nested as a source tree is.
fast_import(f'{work}/untracked', b'commit refs/heads/main\ncommitter Ada Lovelace <ada@example.com> 1700000000 +0000\n'
            b'data 5\nbase\nM 100644 inline README\ndata 6\nhello\n\n')
subprocess.run(['git', '-C', f'{work}/untracked', 'reset', '-q', '--hard'], check=True)
for i in range(12000):
    d = f'{work}/untracked/src{i // 1000:02d}/mod{i // 100 % 10}'
    if i % 100 == 0:
        os.makedirs(d)
    with open(f'{d}/file{i:05d}.txt', 'w') as f:
        f.write(f'untracked {i}\n')
PY

# The views themselves beside bare git, in one process (built with the benchmarks).
views=$(dirname "$bin")/bench/git_views
if [[ -x $views ]]; then
  QUORVANE_GIT_BENCH_HISTORY=$work/history QUORVANE_GIT_BENCH_TREE=$work/tree \
    QUORVANE_GIT_BENCH_UNTRACKED=$work/untracked RUNS=$runs "$views"
else
  echo "no $views: build with -DQUORVANE_BENCH=ON (scripts/bench.sh does) for the views alone"
fi

# The whole driver as the host starts it, from its start to its listing: its own
# start and the top-level lookup come on top of the view. Given a row, the time
# is instead that of serving the row's bytes whole, from the first request to
# the last reply's end, asked for a window at a time as the host asks
# (host/row_download.h: 64 KiB, then 2 MiB each, naming the first reply's
# version), beside the bare command's output read from a pipe.
measure() {  # repository, view, row to serve or "", target ratio, git arguments...
  local repo=$1 view=$2 row=$3 target=$4
  shift 4
  printf '{"repository":"%s","view":"%s"}' "$repo" "$view" >"$work/state"
  python3 - "$bin" "$work/state" "$here" "$runs" "$row" "$target" git --no-pager --no-optional-locks \
    -c core.fsmonitor=false -C "$repo" "$@" <<'PY'
import base64, json, os, subprocess, sys, time
binary, state, here, runs, row, target = sys.argv[1:7]
bare = sys.argv[7:]
sys.path.insert(0, here)
from feed_document import read_line, split_line

FIRST_WINDOW, WINDOW = 64 << 10, 2 << 20


def read_reply(fd, rest):
    """The members after "data" of the next reply, and what was read past it.
    Only a line's end is kept as it arrives: its bytes need not be decoded, or
    even held, to be counted."""
    buf = rest
    while b'\n' not in buf:
        piece = os.read(fd, 1 << 20)
        if not piece:
            sys.exit('the driver ended inside a reply')
        buf = buf[-(64 << 10):] + piece
    line, _, rest = buf.partition(b'\n')
    # base64 holds no quote: the first one after the data's opening ends it.
    start = 9 if line.startswith(b'{"data":"') else 0
    return json.loads(b'{' + line[line.index(b'"', start) + 2:]), rest


def serve_windowed():
    """Seconds from the first window's request to the last window's end."""
    with open(state, 'rb') as f:
        doc = f.read()
    p = subprocess.Popen([binary, '--driver', 'git_driver'], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    fd = p.stdout.fileno()
    _, rest = split_line(read_line(fd, b''))
    p.stdin.write(b'{"data":"' + base64.b64encode(doc) + b'","size":%d}\n' % len(doc))
    p.stdin.flush()
    listing, rest = split_line(read_line(fd, rest))
    size = next(r['size'] for r in json.loads(listing)['resources'] if r['name'] == row)
    got, version, start = 0, None, time.perf_counter()
    while got < size:
        req = {'cmd': 'range', 'offset': got, 'length': min(FIRST_WINDOW if got == 0 else WINDOW, size - got),
               'child': row}
        if version:
            req['version'] = version
        p.stdin.write(json.dumps(req).encode() + b'\n')
        p.stdin.flush()
        reply, rest = read_reply(fd, rest)
        n = reply.get('size', 0)
        if reply.get('error') or n == 0:
            sys.exit('row %r at %d of %d bytes: error %r' % (row, got, size, reply.get('error')))
        got += n
        version = version or reply.get('version')
    elapsed = time.perf_counter() - start
    p.stdin.close()
    p.wait()
    return elapsed


env = dict(os.environ, GIT_OPTIONAL_LOCKS='0', GIT_PAGER='cat', LC_ALL='C')
best_driver = best_bare = None
for _ in range(int(runs)):
    if row:
        secs = serve_windowed()
    else:
        out = subprocess.run(['python3', os.path.join(here, 'feed_document.py'), binary, 'git_driver', state],
                             capture_output=True, check=True, text=True).stdout.split()
        rows, secs = out[0], float(out[1])
    best_driver = min(best_driver or 1e9, secs)
    t0 = time.perf_counter()
    subprocess.run(bare, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, check=True)
    best_bare = min(best_bare or 1e9, time.perf_counter() - t0)
what = f'{row} served' if row else f'{rows} rows listed'
print(f'{what} in {best_driver * 1000:.1f} ms; bare git {best_bare * 1000:.1f} ms; '
      f'ratio {best_driver / best_bare:.2f} (target at most {target})')
PY
}

printf 'whole driver, commits view, 10000 commits: '
measure "$work/history" commits "" 1.5 log -z --max-count=501 --date=iso-strict '--format=%H%x00%h%x00%aI%x00%an%x00%s'
printf 'whole driver, committed files view, 50000 files: '
measure "$work/tree" committed "" 1.5 ls-tree -r -z -l HEAD
# Every untracked file is listed, as a limit above their count lets them be.
printf 'whole driver, untracked view, 12000 files: '
QUORVANE_GIT_MAX_RESULTS=12000 measure "$work/untracked" untracked "" 2 \
  status --porcelain=v1 -z --untracked-files=all --no-renames
printf 'serving a committed file of 8 MiB: '
measure "$work/blob" committed big.txt 1.5 cat-file blob HEAD:big.txt
printf 'serving a committed file of 100 MiB, output limit raised: '
# Fewer runs: each moves 100 MiB through the driver and through git.
runs=$((runs < 3 ? runs : 3)) QUORVANE_GIT_MAX_OUTPUT_BYTES=$((128 << 20)) \
  measure "$work/blob" committed huge.txt 2 cat-file blob HEAD:huge.txt
