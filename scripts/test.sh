#!/usr/bin/env bash
# Builds and runs every test: unit tests, driver process tests, host and browser tests.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(QUORVANE_DEPS=test "$repo/scripts/build.sh" -DQUORVANE_TESTS=ON)
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
"$repo/scripts/selftest.sh" "$build"
