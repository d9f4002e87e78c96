#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages (without their
# documentation), then configures and builds. Safe to run again.
#   scripts/setup.sh            packages, then a release build in build/
#   scripts/setup.sh --deps     packages only
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  build-essential cmake pkg-config
  libvigraimpex-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libcurl4-openssl-dev
  libgtest-dev
)
# Independent encoders and decoders that the tests use as oracles, and clang for fuzzing.
test_packages=(
  netpbm imagemagick libtiff-tools libjpeg-turbo-progs gdal-bin python3
  clang libclang-rt-14-dev
)

missing=()
for p in "${build_packages[@]}" "${test_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--path-exclude=/usr/share/doc/* "${missing[@]}"
fi

[ "${1:-}" = "--deps" ] && exit 0

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
