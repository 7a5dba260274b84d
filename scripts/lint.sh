#!/usr/bin/env bash
# Checks every tracked C++ file against .clang-format, and every one the build
# compiles against .clang-tidy, with the compile commands of BUILD (which must
# have been built, so that generated headers exist). Fails on any finding.
#   scripts/lint.sh BUILD
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD}
cd "$repo"

git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror

# Only files with a compile command: fuzz targets and benchmarks are built elsewhere.
mapfile -t units < <(comm -12 <(git ls-files '*.cc' | sort) \
  <(jq -r '.[].file' "$build/compile_commands.json" | sed "s|^$repo/||" | sort -u))
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy --quiet -p "$build" 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' || true; } |
  tee "$build/lint.log"
! grep -q -E 'error:|warning:' "$build/lint.log"
