#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need; does nothing when all is present.
set -euo pipefail

debian_packages=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev pkg-config git curl python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libre2-dev libzip-dev zlib1g-dev libfmt-dev libutf8proc-dev
  rapidjson-dev zip unzip jq nodejs chromium fonts-noto-color-emoji
)
brew_packages=(
  cmake ninja ccache pkg-config git curl python3 googletest google-benchmark
  boost re2 libzip zlib fmt utf8proc rapidjson jq
)

if [ "$(uname -s)" = Darwin ]; then
  missing=()
  for p in "${brew_packages[@]}"; do
    brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || brew install "${missing[@]}"
  exit 0
fi

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A kubectl from another package would collide with Debian's.
command -v kubectl >/dev/null 2>&1 || missing+=(kubernetes-client)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
