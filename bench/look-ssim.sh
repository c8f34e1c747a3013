#!/bin/sh
# The demo track's frame at 8.0 s (preset 4) at 1280x720, 1920x1080,
# 2560x1440 and 3840x2160 in the classic and the proportional look, each
# downscaled to 1280x720, blurred (Gaussian, sigma 6) and compared with the
# 720p frame of its look (SSIM); with the wide and tall sizes beside them.
#   bench/look-ssim.sh [BUILD] [OUTDIR]
# OUTDIR: the frames as PNGs there too, none wider than 1280, and a part of
# the 3840x2160 frames (the dancer) at full size.
set -eu
build=${1:-build}
program="$build/bin/tovalune-bench-look"
if [ ! -x "$program" ]; then
    echo "look-ssim: $program is missing (make build)" >&2
    exit 1
fi
if [ $# -ge 2 ]; then
    mkdir -p "$2"
    exec "$program" --out "$2" --fit 1280 --crop 1560,860,720,900 --size 2560x1080 --size 1800x500 --size 1080x1920
fi
exec "$program" --size 2560x1080 --size 1800x500 --size 1080x1920
