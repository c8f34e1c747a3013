#!/usr/bin/env bash
# Compares two per-frame checksum lists (frame preset size checksum) and
# names the first frame that differs.
#   win32/compare-checksums.sh EXPECTED.txt ACTUAL.txt
set -euo pipefail
expected="$1"
actual="$2"
[ -s "$actual" ] || { echo "compare: $actual is missing or empty" >&2; exit 1; }
awk -v exp_file="$expected" '
  { sub(/\r$/, "") }
  FNR == NR { want[FNR] = $0; n = FNR; next }
  {
    m = FNR
    if (!(FNR in want)) { print "compare: extra frame " $1 " in " FILENAME; bad = 1; exit }
    if ($0 != want[FNR]) {
      split(want[FNR], w, " ")
      print "compare: frame " w[1] " (preset " w[2] ", " w[3] ") differs: expected " w[4] ", got " $4
      bad = 1
      exit
    }
  }
  END {
    if (bad) exit 1
    if (m != n) { print "compare: " FILENAME " has " m " frames, expected " n; exit 1 }
    print "compare: " n " frames identical"
  }' "$expected" "$actual"
