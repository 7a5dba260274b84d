#!/usr/bin/env bash
# Runs the executable's own self-tests: `quorvane -test` with HOME and TMPDIR in
# fresh temporary directories, then `-test-installed-layout` on a copy made by
# `cmake --install`, started through a symbolic link from a non-empty directory.
# Usage: scripts/selftest.sh [BUILD_DIR]   (default: build with scripts/build.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$(QUORVANE_TARGETS=quorvane "$repo/scripts/build.sh")}
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-selftest.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/tmp" "$work/prefix" "$work/cwd"

# Runs a mode and requires its "passed" line on standard error.
expect_pass() {
  local passed=$1
  shift
  local log
  if ! log=$("$@" 2>&1); then
    printf '%s\n' "$log" >&2
    echo "selftest.sh: $* failed" >&2
    return 1
  fi
  printf '%s\n' "$log"
  grep -q "$passed\$" <<<"$log" || { echo "selftest.sh: no \"$passed\" line from $*" >&2; return 1; }
}

echo "== quorvane -test"
(cd "$work/cwd" && expect_pass "host self-test passed" env HOME="$work/home" TMPDIR="$work/tmp" "$build/quorvane" -test)

echo "== quorvane -test-installed-layout"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
ln -s "$work/prefix/bin/quorvane" "$work/quorvane-link"
echo "a file, so that the root driver has a row to list" >"$work/cwd/visible.txt"
(cd "$work/cwd" && expect_pass "installed-layout self-test passed" "$work/quorvane-link" -test-installed-layout)
