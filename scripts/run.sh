#!/usr/bin/env bash
# Builds and starts the host on the current directory, or on the directory given.
# The host prints the URL to open, access token included, and opens it itself.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(QUORVANE_TARGETS=quorvane "$repo/scripts/build.sh")
exec "$build/quorvane" "$@"
