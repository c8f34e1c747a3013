#!/usr/bin/env bash
# Prints, one per line, the SIMD levels below the best one that this machine
# supports; the rasterizer tests are rerun with TOVALUNE_SIMD set to each.
#   scripts/simd-levels.sh BUILD_DIR   (the build folder is not needed yet)
set -euo pipefail
arch=$(uname -m)
case "$arch" in
  x86_64|amd64|i?86)
    echo portable
    if grep -qw avx2 /proc/cpuinfo 2>/dev/null; then
      echo sse2
    fi
    ;;
  *)
    # only portable code exists here: nothing lower to run
    ;;
esac
