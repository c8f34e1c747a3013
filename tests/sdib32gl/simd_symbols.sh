#!/bin/sh
# The rasterizer's per-instruction-set kernel objects may share with the rest
# of the library only symbols of their own instruction set: a weak (merged)
# definition of anything else would be compiled with wider instructions, and
# the linker could hand it to code that runs on a processor without them.
#   simd_symbols.sh libtvlsdib32gl.a
lib=$1
[ -f "$lib" ] || { echo "no library: $lib"; exit 1; }
bad=$(nm -C -A "$lib" 2>/dev/null | awk '
  { split($1, where, ":"); member = where[2]
    if (member ~ /_sse2\.cpp\.o$/) set = "sse2"; else if (member ~ /_avx2\.cpp\.o$/) set = "avx2"; else next
    seen[set] = 1
    if ($2 !~ /^[WVu]$/) next
    name = $0; sub(/^[^ ]* [^ ]* /, "", name)
    # DW.ref.* point at the unwinding personality routine: data, no code.
    if (name ~ /^DW\.ref\./) next
    if (index(name, "sdib::" set "::") == 0) print member ": " name }
  END { if (!seen["sse2"]) print "no SSE2 kernel object found" }')
if [ -n "$bad" ]; then
    echo "$bad"
    exit 1
fi
echo "kernel objects share only their own instruction set's symbols"
