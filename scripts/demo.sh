#!/usr/bin/env bash
# The main job: render the visualization and say where the result is.
set -euo pipefail
build="${1:-build}"
bin="$build/bin"
if [ -x "$bin/tovalune-player" ]; then
  exec "$bin/tovalune-player" --demo-job "$build"
fi
echo "demo: the player is not built yet" >&2
exit 1
