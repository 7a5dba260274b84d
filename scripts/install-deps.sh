#!/usr/bin/env bash
# Installs what is missing for one use; does nothing when all is present.
#   install-deps.sh run     what building and running need (the default)
#   install-deps.sh test    and what the tests need: GoogleTest, clang and its
#                           sanitizer runtime, clang-format and clang-tidy,
#                           Chromium and Node for the page tests, kubectl
#   install-deps.sh bench   and what the benchmarks need
set -euo pipefail
mode=${1:-run}

debian_run=(
  cmake ninja-build g++ pkg-config git
  libboost-dev libre2-dev libzip-dev zlib1g-dev libfmt-dev libutf8proc-dev
)
debian_test=(
  ccache clang clang-format clang-tidy libclang-rt-14-dev llvm libgtest-dev libgmock-dev
  rapidjson-dev zip unzip jq nodejs chromium fonts-noto-color-emoji
)
debian_bench=(libbenchmark-dev python3 curl jq unzip rapidjson-dev)

brew_run=(cmake ninja pkg-config git boost re2 libzip zlib fmt utf8proc)
brew_test=(ccache llvm googletest rapidjson jq)
brew_bench=(google-benchmark python3 curl jq rapidjson)

case "$mode" in
  run) debian=("${debian_run[@]}"); brew=("${brew_run[@]}") ;;
  test) debian=("${debian_run[@]}" "${debian_test[@]}"); brew=("${brew_run[@]}" "${brew_test[@]}") ;;
  bench) debian=("${debian_run[@]}" "${debian_bench[@]}"); brew=("${brew_run[@]}" "${brew_bench[@]}") ;;
  *) echo "usage: $0 [run|test|bench]" >&2; exit 2 ;;
esac

if [ "$(uname -s)" = Darwin ]; then
  missing=()
  for p in "${brew[@]}"; do
    brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || brew install "${missing[@]}"
  exit 0
fi

# One query for all: the installed ones, then every wanted one that is not among them.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${debian[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)
missing=()
for p in "${debian[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
# The tests run the real kubectl; a kubectl from another package would collide
# with Debian's. Running needs none: without one the Kubernetes row is not offered.
if [ "$mode" = test ] && ! command -v kubectl >/dev/null 2>&1; then missing+=(kubernetes-client); fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
