#!/usr/bin/env bash
# Cross-builds libjpeg-turbo and libpng, static, from Debian's own source
# packages for one Windows target: build-deps.sh TOOLCHAIN PREFIX SRCCACHE.
# The unpacked sources are kept in SRCCACHE (shared by both widths) and the
# libraries installed under PREFIX; nothing is rebuilt when PREFIX is done.
set -euo pipefail
toolchain="$(realpath "$1")"
prefix="$(realpath -m "$2")"
cache="$(realpath -m "$3")"
triple="$(sed -n 's/^set(TVL_MINGW_TRIPLE \(.*\))$/\1/p' "$toolchain")"
jobs="${JOBS:-4}"
[ -f "$prefix/.done" ] && exit 0

mkdir -p "$cache"
fetch() {  # the unpacked folder of a source package, fetched once
  local pkg="$1" dir
  dir="$(find "$cache" -maxdepth 1 -mindepth 1 -type d -name "$2-*" | head -n1)"
  if [ -z "$dir" ]; then
    (cd "$cache" && apt-get source -qq "$pkg" >&2) || {
      echo "build-deps: 'apt-get source $pkg' failed; it needs a deb-src entry (scripts/setup.sh adds one)" >&2
      exit 1
    }
    dir="$(find "$cache" -maxdepth 1 -mindepth 1 -type d -name "$2-*" | head -n1)"
  fi
  echo "$dir"
}
jpeg_src="$(fetch libjpeg-turbo libjpeg-turbo)"
png_src="$(fetch libpng1.6 libpng1.6)"

work="$prefix.work"
rm -rf "$work" "$prefix"
mkdir -p "$work"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)

cmake -S "$jpeg_src" -B "$work/jpeg" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm >"$work/jpeg.log"
cmake --build "$work/jpeg" -j "$jobs" >>"$work/jpeg.log"
cmake --install "$work/jpeg" >>"$work/jpeg.log"

cmake -S "$png_src" -B "$work/png" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
  -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include" >"$work/png.log"
cmake --build "$work/png" -j "$jobs" >>"$work/png.log"
cmake --install "$work/png" >>"$work/png.log"

rm -rf "$work"
touch "$prefix/.done"
