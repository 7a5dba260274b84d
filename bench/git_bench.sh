#!/usr/bin/env bash
# git_driver's commits view (default limit 500) on a repository of 10,000
# commits and its committed-files view on a repository of 50,000 files, each
# beside the bare `git` command with the same arguments, in the same run.
# Not run in CI.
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

# Both repositories are written by fast-import, packed as a clone would leave
# them; the 50,000 files share one blob, so that making them takes seconds.
python3 - "$work" <<'PY'
import subprocess, sys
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
PY

# The views themselves beside bare git, in one process (built with the benchmarks).
views=$(dirname "$bin")/bench/git_views
if [[ -x $views ]]; then
  QUORVANE_GIT_BENCH_HISTORY=$work/history QUORVANE_GIT_BENCH_TREE=$work/tree RUNS=$runs "$views"
else
  echo "no $views: build with -DQUORVANE_BENCH=ON (scripts/bench.sh does) for the views alone"
fi

# The whole driver as the host starts it, from its start to its listing: its own
# start and the top-level lookup come on top of the view.
measure() {  # repository, view, git arguments...
  local repo=$1 view=$2
  shift 2
  printf '{"repository":"%s","view":"%s"}' "$repo" "$view" >"$work/state"
  python3 - "$bin" "$work/state" "$here/feed_document.py" "$runs" git --no-pager --no-optional-locks \
    -c core.fsmonitor=false -C "$repo" "$@" <<'PY'
import os, subprocess, sys, time
binary, state, feeder, runs = sys.argv[1:5]
bare = sys.argv[5:]
env = dict(os.environ, GIT_OPTIONAL_LOCKS='0', GIT_PAGER='cat', LC_ALL='C')
best_driver = best_bare = None
for _ in range(int(runs)):
    rows, secs = subprocess.run(['python3', feeder, binary, 'git_driver', state], capture_output=True,
                                check=True, text=True).stdout.split()
    best_driver = min(best_driver or 1e9, float(secs))
    t0 = time.perf_counter()
    subprocess.run(bare, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, check=True)
    best_bare = min(best_bare or 1e9, time.perf_counter() - t0)
print(f'{rows} rows listed in {best_driver * 1000:.1f} ms; bare git {best_bare * 1000:.1f} ms; '
      f'ratio {best_driver / best_bare:.2f}')
PY
}

printf 'whole driver, commits view, 10000 commits: '
measure "$work/history" commits log -z --max-count=501 --date=iso-strict '--format=%H%x1f%h%x1f%aI%x1f%an%x1f%s'
printf 'whole driver, committed files view, 50000 files: '
measure "$work/tree" committed ls-tree -r -z -l HEAD
