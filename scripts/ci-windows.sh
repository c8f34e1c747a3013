#!/usr/bin/env bash
# CI's Windows leg: set-up (mingw-w64, Wine, NSIS, Debian's libjpeg-turbo and
# libpng sources), both Windows modules and the installer (make windows),
# then under Wine in a fresh prefix the registration cases, the test host,
# the 2,000-frame checksums against the Linux build and the installer.
# Reuses the Linux build folder (BUILD, default build) when CI made it.
# Bounded: each step has a time limit, the whole leg stays within 20 min.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
build="${BUILD:-build}"
export JOBS="${JOBS:-$(nproc)}"

echo "=== Windows set-up"
bash scripts/setup.sh
bash scripts/setup.sh windows

echo "=== Linux module and artwork (for data.dig and the reference frames)"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVL_WERROR=ON
fi
timeout 900 cmake --build "$build" -j "$JOBS" --target Tovalune_Download artwork-data tvlplatform

echo "=== make windows"
timeout 900 bash win32/build.sh 32 "$build"
timeout 900 bash win32/build.sh 64 "$build"

echo "=== Windows tests under Wine"
timeout 900 bash win32/test.sh "$build" 2000

echo "Windows leg finished in $(($(date +%s) - start)) s"
