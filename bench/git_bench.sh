#!/usr/bin/env bash
# git_driver beside the bare `git` command it runs, with the same arguments, in
# the same run: the commits view (default limit 500) on a repository of 10,000
# commits, the committed-files view on a repository of 50,000 files, the
# untracked view of a working tree with 12,000 untracked files, and serving a
# committed file of 8 MiB against `git cat-file blob`. Not run in CI.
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

# 8 MiB of text lines, as a large source file or log would be.
line = b'%08d the quick brown fox jumps over the lazy dog, again and again\n'
big = b''.join(line % i for i in range((8 << 20) // len(line % 0) + 1))[:8 << 20]
fast_import(f'{work}/blob', b'commit refs/heads/main\ncommitter Ada Lovelace <ada@example.com> 1700000000 +0000\n'
            b'data 4\nbig\nM 100644 inline big.txt\ndata %d\n%s\n' % (len(big), big))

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
  QUORVANE_GIT_BENCH_HISTORY=$work/history QUORVANE_GIT_BENCH_TREE=$work/tree RUNS=$runs "$views"
else
  echo "no $views: build with -DQUORVANE_BENCH=ON (scripts/bench.sh does) for the views alone"
fi

# The whole driver as the host starts it, from its start to its listing: its own
# start and the top-level lookup come on top of the view. Given a row, the time
# is instead that of serving the row's bytes whole, from the request to the
# reply's end, beside the bare command's output read from a pipe.
measure() {  # repository, view, row to serve or "", git arguments...
  local repo=$1 view=$2 row=$3
  shift 3
  printf '{"repository":"%s","view":"%s"}' "$repo" "$view" >"$work/state"
  python3 - "$bin" "$work/state" "$here/feed_document.py" "$runs" "$row" git --no-pager --no-optional-locks \
    -c core.fsmonitor=false -C "$repo" "$@" <<'PY'
import os, subprocess, sys, time
binary, state, feeder, runs, row = sys.argv[1:6]
bare = sys.argv[6:]
env = dict(os.environ, GIT_OPTIONAL_LOCKS='0', GIT_PAGER='cat', LC_ALL='C')
best_driver = best_bare = None
for _ in range(int(runs)):
    out = subprocess.run(['python3', feeder, binary, 'git_driver', state] + ([row] if row else []),
                         capture_output=True, check=True, text=True).stdout.split()
    rows, secs = out[0], float(out[2] if row else out[1])
    best_driver = min(best_driver or 1e9, secs)
    t0 = time.perf_counter()
    subprocess.run(bare, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, check=True)
    best_bare = min(best_bare or 1e9, time.perf_counter() - t0)
what = f'{row} served' if row else f'{rows} rows listed'
print(f'{what} in {best_driver * 1000:.1f} ms; bare git {best_bare * 1000:.1f} ms; '
      f'ratio {best_driver / best_bare:.2f} (target at most 1.5)')
PY
}

printf 'whole driver, commits view, 10000 commits: '
measure "$work/history" commits "" log -z --max-count=501 --date=iso-strict '--format=%H%x1f%h%x1f%aI%x1f%an%x1f%s'
printf 'whole driver, committed files view, 50000 files: '
measure "$work/tree" committed "" ls-tree -r -z -l HEAD
# Every untracked file is listed, as a limit above their count lets them be.
printf 'whole driver, untracked view, 12000 files: '
QUORVANE_GIT_MAX_RESULTS=12000 measure "$work/untracked" untracked "" \
  status --porcelain=v1 -z --untracked-files=all --no-renames
printf 'serving a committed file of 8 MiB: '
measure "$work/blob" committed big.txt cat-file blob HEAD:big.txt
