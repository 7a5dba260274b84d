#!/usr/bin/env bash
# Builds the host, its tests and the tests that drive real drivers through the
# host with clang and ThreadSanitizer into build-tsan (or
# $QUORVANE_TSAN_BUILD_DIR), and runs those tests there. Any report fails the
# run, also one from a driver child, whose standard error the host discards:
# every instrumented process writes its reports into one folder, which is
# checked when the tests are done. A test that times the host against a bar
# its overhead cannot meet is named in `untimed` and left out here only.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
binaries=(host_test host_http_test git_host_test git_partial_clone_test kubernetes_host_test json_csv_upload_test
  root_driver_test zip_driver_process_test host_access_token_test host_api_test host_browser_open_test
  host_connections_test host_data_failures_test host_descriptor_limit_test host_download_test
  host_loads_test host_startup_test host_upload_memory_test host_upload_test)
# A bar that its overhead cannot meet: a host slowed that much does not read a
# client's request before thousands of half-open connections push it out.
untimed='^(HostConnectionsTest\.ThousandsOfHalfOpenConnectionsDoNotKeepAClientOut)$'
build=$(CXX=clang++ QUORVANE_DEPS=test QUORVANE_BUILD_DIR=${QUORVANE_TSAN_BUILD_DIR:-$repo/build-tsan} \
  QUORVANE_TARGETS="quorvane ${binaries[*]}" \
  "$repo/scripts/build.sh" -DQUORVANE_TSAN=ON -DQUORVANE_TESTS=ON -DQUORVANE_STRICT=ON)

# shellcheck source=scripts/sanitizer-reports.sh
source "$repo/scripts/sanitizer-reports.sh"
reports=$build/sanitizer-reports
reset_reports "$reports"
export TSAN_OPTIONS="halt_on_error=1:exitcode=86:second_deadlock_stack=1:log_path=$reports/report"

labels=$(IFS='|'; echo "^(${binaries[*]})\$")
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L "$labels" -E "$untimed" || status=$?

check_reports "$reports" "thread sanitizer" || status=1
exit "$status"
