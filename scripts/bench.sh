#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its ratio against its peer, measured in the same run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
export QUORVANE_BUILD_DIR=${QUORVANE_BUILD_DIR:-$repo/build-bench}
build=$(QUORVANE_DEPS=bench "$repo/scripts/build.sh" -DQUORVANE_BENCH=ON -DCMAKE_BUILD_TYPE=Release)
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
for s in "$repo"/bench/*.sh; do
  [ -f "$s" ] || continue
  [ "$(basename "$s")" = lib.sh ] && continue  # shared functions, not a benchmark
  echo "== $(basename "$s")"
  QUORVANE_BIN="$build/quorvane" bash "$s"
done
