# Shell helpers shared by the benchmarks; sourced, not run.

# Best of three wall-clock seconds of a shell command.
best_of_3() {
  python3 - "$1" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    t0 = time.perf_counter()
    subprocess.run(['bash', '-c', sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print('%.3f' % best)
PY
}
