#!/usr/bin/env bash
# Builds and runs every test: unit tests, driver process tests, host and browser
# tests, and the built-in self-tests; checks the layout and lint of the C++
# sources (scripts/lint.sh); then all of them again under the address and
# undefined-behaviour sanitizers (scripts/test-sanitized.sh), the host's tests
# and those that drive real drivers through it under the thread sanitizer
# (scripts/test-thread-sanitized.sh), then every fuzz target for a short time
# (scripts/fuzz.sh; $QUORVANE_FUZZ_SECONDS, default 20, sets how long). Each
# pass runs even when an earlier one failed; any failure fails the whole. How
# long each pass took is printed as it ends and again at the end, so that a run
# near CI's time limit shows where its time went.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
failed=()
times=()

# Runs one pass, timing it; the pass's name goes into failed when it fails.
pass() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  local took=$((SECONDS - start)) result=ok
  [ "$status" -eq 0 ] || { result=failed; failed+=("$name"); }
  times+=("$(printf '%-17s %3dm%02ds %s' "$name" $((took / 60)) $((took % 60)) "$result")")
  echo "pass ${times[-1]}" >&2
  return "$status"
}

build_tests() {
  build=$(env QUORVANE_DEPS=test "$repo/scripts/build.sh" -DQUORVANE_TESTS=ON -DQUORVANE_STRICT=ON)
}

total_start=$SECONDS
if pass build build_tests; then
  pass tests ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
  pass selftest "$repo/scripts/selftest.sh" "$build"
  pass lint "$repo/scripts/lint.sh" "$build"
fi
pass sanitized "$repo/scripts/test-sanitized.sh"
pass thread-sanitized "$repo/scripts/test-thread-sanitized.sh"
pass fuzz "$repo/scripts/fuzz.sh"

total=$((SECONDS - total_start))
{
  echo "time per pass:"
  printf '  %s\n' "${times[@]}"
  printf '  %-17s %3dm%02ds\n' total $((total / 60)) $((total % 60))
} >&2
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
