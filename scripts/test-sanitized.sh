#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan (or $QUORVANE_ASAN_BUILD_DIR) and runs every test there. Any
# sanitizer report fails the run, also one from a driver child, whose standard
# error the host discards: every instrumented process writes its reports into
# one folder, which is checked when the tests are done.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(CXX=clang++ QUORVANE_DEPS=test QUORVANE_BUILD_DIR=${QUORVANE_ASAN_BUILD_DIR:-$repo/build-asan} \
  "$repo/scripts/build.sh" -DQUORVANE_SANITIZE=ON -DQUORVANE_TESTS=ON -DQUORVANE_STRICT=ON)

# shellcheck source=scripts/sanitizer-reports.sh
source "$repo/scripts/sanitizer-reports.sh"
reports=$build/sanitizer-reports
reset_reports "$reports"
# The same log_path and exit code in each: the runtimes share these flags and
# the last one read wins.
common="halt_on_error=1:exitcode=86:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1"
export LSAN_OPTIONS="$common:suppressions=$repo/scripts/lsan.supp"

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?

check_reports "$reports" "sanitizer" || status=1
exit "$status"
