#!/usr/bin/env bash
# Builds and runs every test: unit tests, driver process tests, host and browser
# tests, and the built-in self-tests; checks the layout and lint of the C++
# sources (scripts/lint.sh); then all of them again under the address and
# undefined-behaviour sanitizers (scripts/test-sanitized.sh), the host's tests
# and those that drive real drivers through it under the thread sanitizer
# (scripts/test-thread-sanitized.sh), then every fuzz target for a short time
# (scripts/fuzz.sh; $QUORVANE_FUZZ_SECONDS, default 20, sets how long). Each
# pass runs even when an earlier one failed; any failure fails the whole.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
failed=()

if build=$(QUORVANE_DEPS=test "$repo/scripts/build.sh" -DQUORVANE_TESTS=ON -DQUORVANE_STRICT=ON); then
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || failed+=(tests)
  "$repo/scripts/selftest.sh" "$build" || failed+=(selftest)
  "$repo/scripts/lint.sh" "$build" || failed+=(lint)
else
  failed+=(build)
fi
"$repo/scripts/test-sanitized.sh" || failed+=(sanitized)
"$repo/scripts/test-thread-sanitized.sh" || failed+=(thread-sanitized)
"$repo/scripts/fuzz.sh" || failed+=(fuzz)

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
