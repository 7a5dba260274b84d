#!/usr/bin/env bash
# Builds and runs every test: unit tests, driver process tests, host and browser tests.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$("$repo/scripts/build.sh")
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
