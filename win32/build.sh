#!/usr/bin/env bash
# Builds the Windows module for one width with mingw-w64:
#   win32/build.sh 32|64 LINUXBUILD
# into build-win32/ or build-win64/ (bin/Tovalune_Download.dll with data.dig
# beside it, and the test host). LINUXBUILD is the configured Linux build
# folder: its artwork generator draws data.dig, the same file both platforms use.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
width="$1"
linux="$(realpath "$2")"
case "$width" in
  32) triple=i686-w64-mingw32; toolchain="$root/win32/cmake/mingw-i686.cmake" ;;
  64) triple=x86_64-w64-mingw32; toolchain="$root/win32/cmake/mingw-x86_64.cmake" ;;
  *) echo "build.sh: width must be 32 or 64" >&2; exit 2 ;;
esac
out="$root/build-win$width"
jobs="${JOBS:-4}"
mkdir -p "$out/rc" "$out/bin"

# libjpeg-turbo and libpng from Debian's source packages, cached.
JOBS="$jobs" "$root/win32/build-deps.sh" "$toolchain" "$out/deps" "$root/build-win-src"

# The .rc pieces, generated from the module's own resource tables.
c++ -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -I"$root/platform/include" -I"$root" \
  "$root/win32/tools/RcGen.cpp" "$root/resources/Resources.cpp" -o "$out/rc/tovalune-rcgen"
"$out/rc/tovalune-rcgen" "$out/rc"

cmake -S "$root/win32" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTVL_DEPS="$out/deps" -DTVL_RCGEN_DIR="$out/rc" >/dev/null
cmake --build "$out" -j "$jobs"

# The artwork, drawn and packed by the Linux tools.
cmake --build "$linux" -j "$jobs" --target artwork-data >/dev/null
cp "$linux/bin/data.dig" "$out/bin/data.dig.tmp"
mv "$out/bin/data.dig.tmp" "$out/bin/data.dig"
"$root/win32/check-module.sh" "$triple" "$out/bin/Tovalune_Download.dll"

# The installer carries both modules; it is made once both are built.
if [ "$width" = 64 ]; then
  w32="$root/build-win32/bin/Tovalune_Download.dll"
  [ -f "$w32" ] || { echo "build.sh: build the 32-bit module first (win32/build.sh 32)" >&2; exit 1; }
  makensis -V2 -DDLL="$w32" -DDLL64="$out/bin/Tovalune_Download.dll" -DDATA="$out/bin/data.dig" \
    -DOUTFILE="$out/Tovalune-Setup.exe" "$root/win32/installer/Tovalune.nsi"
  echo "build.sh: $out/Tovalune-Setup.exe"
fi
