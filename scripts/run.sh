#!/usr/bin/env bash
# Builds and starts the host on the current directory, or on the directory given.
# The host prints the URL to open, access token included, and opens it itself.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# Not strict: a warning from a newer compiler must not stop a user's build.
build=$(QUORVANE_TARGETS=quorvane "$repo/scripts/build.sh" -DQUORVANE_STRICT=OFF)
exec "$build/quorvane" "$@"
