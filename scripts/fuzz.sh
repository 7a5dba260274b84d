#!/usr/bin/env bash
# Builds every libFuzzer target (*_fuzz.cc) with clang into build-fuzz (or
# $QUORVANE_FUZZ_BUILD_DIR) and runs each on a copy of its seed corpus, so that
# the seeds in the repository do not grow; fails when any target crashes.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [TARGET ...]
#
# -t: seconds per target (default $QUORVANE_FUZZ_SECONDS, else 20); -j: targets
# run at once (default 4). Without TARGETs every target the build defines runs.
# Crashing inputs, logs and the grown corpora stay in <build>/fuzz-runs/<target>/.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${QUORVANE_FUZZ_SECONDS:-20}
parallel=4
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [TARGET ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build=$(CXX=clang++ QUORVANE_DEPS=test QUORVANE_BUILD_DIR=${QUORVANE_FUZZ_BUILD_DIR:-$repo/build-fuzz} \
  QUORVANE_TARGETS=fuzz_targets "$repo/scripts/build.sh" -DQUORVANE_FUZZ=ON -DQUORVANE_STRICT=ON)

# name|binary|seed folder, one target a line, written by the build's configure step.
declare -A binary seeds
names=()
while IFS='|' read -r name bin dir; do
  [ -n "$name" ] || continue
  binary[$name]=$bin
  seeds[$name]=$dir
  names+=("$name")
done <"$build/fuzz_targets.txt"
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -n "${binary[$name]:-}" ] || { echo "no fuzz target $name (have: ${names[*]})" >&2; exit 2; }
  done
  names=("$@")
fi

runs=$build/fuzz-runs
run_one() {
  local name=$1 dir=$runs/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  if [ -d "${seeds[$name]}" ]; then cp -R "${seeds[$name]}/." "$dir/corpus/"; fi
  # A leak or a sanitizer report ends the run as a crash does.
  "${binary[$name]}" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1
}

declare -A pid_name
running=0
failed=()
finish() {  # waits for one run to end and records it
  local pid status=0
  wait -n -p pid || status=$?
  local name=${pid_name[$pid]}
  unset "pid_name[$pid]"
  running=$((running - 1))
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$name/log" | tail -1)
  if [ "$status" -eq 0 ]; then
    printf '%-24s ok      %12s executions in %ss\n' "$name" "${execs:-?}" "$seconds"
  else
    printf '%-24s FAILED  (status %s) see %s\n' "$name" "$status" "$runs/$name/log"
    failed+=("$name")
  fi
}

for name in "${names[@]}"; do
  if [ "$running" -ge "$parallel" ]; then finish; fi
  run_one "$name" &
  pid_name[$!]=$name
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do finish; done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "==== $name: end of $runs/$name/log" >&2
    tail -n 60 "$runs/$name/log" >&2
  done
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
