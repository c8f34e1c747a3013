// SIMD levels and the row-kernel tables of both classes. The level is chosen
// once: the best the processor has, capped by TOVALUNE_SIMD
// (portable | sse2 | avx2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLOps.h"

namespace sdib {

enum class SimdLevel { Portable = 0, SSE2 = 1, AVX2 = 2 };

struct KernelParams {
    unsigned w;     // opacity weight 0..256
    PixelARGB key;  // source colour key
};

// Applies one operation to rows x n pixels: d[i] op= s[i], the rows of
// destination and source dStride and sStride pixels apart.
using RowKernel = void (*)(PixelARGB* d, std::ptrdiff_t dStride, const PixelARGB* s, std::ptrdiff_t sStride, LONG n,
                           LONG rows, const KernelParams& p);

// Applies one operation to rows of n pixels whose source pixels are
// sRows[j][columns[i]] for row j, the columns ascending or descending and
// below width: the scaled or mirrored rows of a blit, read straight from the
// source rows, the destination rows dStride pixels apart from d on. The plan
// starts with the n columns; the level's GatherPrepare has added its own
// form of them after those.
using GatherKernel = void (*)(PixelARGB* d, std::ptrdiff_t dStride, const PixelARGB* const* sRows, LONG rows,
                              LONG width, const std::int32_t* plan, LONG n, const KernelParams& p);
// Adds the level's form of the n columns at the start of plan (the same
// for every row of a call, so made once per call); plan holds
// GatherPlanSize(n) entries.
using GatherPrepare = void (*)(std::int32_t* plan, LONG n, LONG width);
constexpr std::int64_t GatherPlanSize(std::int64_t n) { return 3 * n + 32; }

// Applies one operation to the spans of a row: the pixels from
// spans[2 * k] up to (not including) spans[2 * k + 1], for k < count, of the
// destination row d and the source row s beside it.
using SpanKernel = void (*)(PixelARGB* d, const PixelARGB* s, const std::int32_t* spans, LONG count,
                            const KernelParams& p);

// Gathers one scaled or mirrored source row s into buf, as a gathering
// copy through the prepared plan does, and finds the runs of pixels other
// than key in it, as spans (starts and ends, as a span kernel takes them);
// returns their count (0: nothing to draw), or -1 when they are so many
// (more than one in 16 pixels) that drawing the whole row is cheaper.
// spans holds n + 2 entries.
using SpanGatherer = LONG (*)(PixelARGB* buf, const PixelARGB* s, LONG width, const std::int32_t* plan, LONG n,
                              PixelARGB key, std::int32_t* spans);

// Per blend operation of the list, in its order: its row kernel and its
// gathering kernel; then the kernels of plain copies and of keyed spans.
struct KernelTable {
#define SDIB32GL_KERNEL_FIELD(Name, slot, ...) RowKernel slot;
    SDIB32GL_OPERATIONS(SDIB32GL_KERNEL_FIELD, SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_SKIP)
#undef SDIB32GL_KERNEL_FIELD
#define SDIB32GL_KERNEL_FIELD(Name, slot, ...) GatherKernel slot##Gather;
    SDIB32GL_OPERATIONS(SDIB32GL_KERNEL_FIELD, SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_SKIP)
#undef SDIB32GL_KERNEL_FIELD
    // Prepares the column tables of this level's gathering kernels.
    GatherPrepare prepareGather;
    // Blt's rows, straight and scaled or mirrored.
    RowKernel copy;
    GatherKernel copyGather;
    // The pixels between the key pixels of a keyed row: BltKey copies them,
    // BltKeyAlpha mixes them (the class's alpha mix).
    SpanKernel keySpans;
    SpanKernel keyAlphaSpans;
    SpanGatherer gatherSpans;
    // Whether gathering a short scaled row again costs no more than copying
    // the row above that shows the same source row.
    bool regather;
};

// A per-pixel operation made from the kernel parameters it uses.
template <class Op> [[gnu::always_inline]] inline Op MakeOp(const KernelParams& p)
{
    Op op{};
    if constexpr (requires(Op o) { o.w; }) op.w = p.w;
    if constexpr (requires(Op o) { o.key; }) op.key = p.key;
    return op;
}

// The level in use (read once).
SimdLevel ActiveSimdLevel();
// Kernels of one level, null when not built or not supported here: the
// saturating class's and the plain class's.
const KernelTable* KernelsFor(SimdLevel level);
const KernelTable* PlainKernelsFor(SimdLevel level);
// The active level's kernels of the class whose arithmetic is A; null at
// the portable level.
struct X86Arith;
struct PmmxArith;
template <class A> const KernelTable* ActiveKernelsOf();
template <> const KernelTable* ActiveKernelsOf<X86Arith>();
template <> const KernelTable* ActiveKernelsOf<PmmxArith>();
// Switches both classes to another supported level; for benchmarks
// that compare the levels in one run. Returns false when unsupported.
bool SelectSimdLevel(SimdLevel level);
// The best level this processor supports, ignoring the setting.
SimdLevel BestSimdLevel();
const char* SimdLevelName(SimdLevel level);

}  // namespace sdib
