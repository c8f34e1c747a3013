#!/usr/bin/env bash
# CI steps after the main and sanitizer suites: every fuzz target for a
# bounded time in the clang build, then the end-to-end module test and a
# short soak under valgrind (no leak, no invalid access).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build}"

echo "=== fuzz targets, ${FUZZ_SECONDS:-60} s each"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "=== valgrind"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TOVALUNE_REGISTRY="$scratch/registry.dat"
vg=(valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=1 --quiet)

# The end-to-end test loads the built module through LoadLibraryA.
ran=0
for program in "$build"/tests/*_test; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  if "$program" --gtest_list_tests 2>/dev/null | grep -q '^ModuleLoad\.'; then
    echo "--- $(basename "$program") ModuleLoad.*"
    "${vg[@]}" "$program" --gtest_filter='ModuleLoad.*'
    ran=1
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "no end-to-end module test found"
  exit 1
fi

echo "--- tovalune-soak, 300 frames"
"${vg[@]}" "$build/bin/tovalune-soak" --frames 300 --seed 3
