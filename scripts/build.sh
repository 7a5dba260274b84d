#!/usr/bin/env bash
# Installs what is missing and builds into build/ (or $QUORVANE_BUILD_DIR);
# prints the build folder. Arguments go to cmake; $QUORVANE_TARGETS limits what
# ninja builds; $QUORVANE_DEPS (run, test or bench; default run) says what to install.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_BUILD_DIR:-$repo/build}
"$repo/scripts/install-deps.sh" "${QUORVANE_DEPS:-run}" >&2
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >&2
# shellcheck disable=SC2086
ninja -C "$build" ${QUORVANE_TARGETS:-} >&2
echo "$build"
