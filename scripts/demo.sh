#!/usr/bin/env bash
# The main job: render the built-in demo track to a video and one frame to a
# PNG, headless, and say where they are.
set -euo pipefail
build="${1:-build}"
bin="$build/bin"
player="$bin/tovalune-player"
if [ ! -x "$player" ]; then
  echo "demo: the player is not built yet (run: make build)" >&2
  exit 1
fi
video="$build/demo.mp4"
frame="$build/demo-frame.png"
"$player" --video "$video" --overwrite --preset 3 --timing
# One frame from the loud middle of the track: the last of 2.5 s rendered
# from 10 s, so the ring and the dance have got going.
frames="$(mktemp -d "$build/demo-frame.XXXXXX")"
trap 'rm -rf "$frames"' EXIT
"$player" --out "$frames" --preset 3 --start 10 --frames 75
mv "$frames/frame-000074.png" "$frame"
echo "demo video: $video"
echo "demo frame: $frame"
