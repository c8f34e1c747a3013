#!/bin/bash
# The offline video render's speed and peak memory by frame size: preset 4,
# the demo track, ten seconds, each size rendered RUNS times.
#   bench/video-speed.sh [PLAYER] [RUNS] [SIZE...]
# Extra player options go in VIDEO_SPEED_ARGS (e.g. "--encoder-preset veryfast").
set -euo pipefail
player=${1:-build/bin/tovalune-player}
runs=${2:-3}
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 3840x2160 5120x2880 7680x4320)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-10s %-4s %9s %8s %10s %10s %10s  %s\n' size run speed peak-MB draw-ms conv-ms enc-ms encoder
for size in "${sizes[@]}"; do
    for ((i = 1; i <= runs; i++)); do
        # shellcheck disable=SC2086
        log=$("$player" --video "$out/v.mp4" --overwrite --size "$size" --duration 10 --timing ${VIDEO_SPEED_ARGS:-} 2>&1 |
            grep '^timing:')
        speed=$(sed -n 's/.*(\([0-9.]*\)x real time).*/\1/p' <<<"$log")
        peak=$(sed -n 's/.*peak memory \([0-9]*\) MB.*/\1/p' <<<"$log")
        draw=$(sed -n 's/.*visualization .*(\([0-9.]*\) ms a frame.*/\1/p' <<<"$log")
        conv=$(sed -n 's/.*colour conversion \([0-9.]*\) ms.*/\1/p' <<<"$log")
        enc=$(sed -n 's/.*encoding .*(\([0-9.]*\) ms a frame.*/\1/p' <<<"$log")
        what=$(sed -n 's/.*ms a frame, \(lib[^)]*\)).*/\1/p' <<<"$log")
        printf '%-10s %-4s %8sx %8s %10s %10s %10s  %s\n' "$size" "$i" "$speed" "$peak" "$draw" "$conv" "$enc" "$what"
    done
done
