#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers,
# coverage in every library) in build-fuzz/ and runs each one for a bounded
# time on its seeds, at most JOBS targets at once.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Every crash is left in build-fuzz/fuzz/artifacts/<target>/; copy it into
# fuzz/crashers/<target>/ so that ctest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build="${FUZZ_BUILD:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTVL_SANITIZE=ON -DTVL_FUZZ=ON -DTVL_BUILD_TESTS=OFF -DTVL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cut -d' ' -f1 "$build/fuzz/targets.txt")
fi
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets configured"
  exit 0
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j "$jobs" --target "${build_targets[@]}"

out="$build/fuzz"
mkdir -p "$out/logs"
run_one() {
  local t="$1"
  local seeds
  seeds=$(grep "^$t " "$out/targets.txt" | cut -d' ' -f2-)
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  # shellcheck disable=SC2086
  "$build/tests/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=1100 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" \
    "$out/corpus/$t" $seeds >"$out/logs/$t.log" 2>&1
}

echo "=== fuzzing ${#targets[@]} targets for $seconds s each, $jobs at once"
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
  pids+=("$!")
  names+=("$t")
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || true
done

printf '%-20s %12s %8s %8s %8s %8s\n' target executions coverage features rss-mb crashes
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  rss=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  crashes=$(find "$out/artifacts/$t" -type f | wc -l)
  printf '%-20s %12s %8s %8s %8s %8s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${rss:-?}" "$crashes"
  if [ "$crashes" -ne 0 ] || ! grep -q 'Done [0-9]* runs' "$log"; then
    status=1
    echo "--- $t: see $log"
    grep -E 'ERROR|SUMMARY|fuzz check failed' "$log" | head -5 || true
  fi
done
exit "$status"
