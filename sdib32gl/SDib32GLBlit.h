// Straight-blit geometry resolved once per call, and the loops that run an
// operation over it. Columns and rows step by DDA (no division per pixel);
// flipped rows are reached through the source's row table.
#pragma once

#include <cstdint>
#include <cstring>

#include "sdib32gl/SDib32GLBase.h"
#include "sdib32gl/SDib32GLPixel.h"
#include "sdib32gl/SDib32GLSimd.h"

namespace sdib {

// One axis of the mapping: destination pixels dst0 .. dst0 + count - 1 show
// source pixels starting at src0, advancing by q (and one more when the
// error crosses 0) per pixel, dir = -1 when mirrored.
struct Axis {
    std::int64_t dst0;
    std::int64_t count;
    std::int64_t src0;
    std::int64_t q;
    std::int64_t r;
    std::int64_t n;
    std::int64_t err0;
    std::int64_t dir;
};

// Steps 1 to 3 of the geometry: checks, extents and the source area.
struct Extents {
    CSDib32GLBase* src;
    std::int64_t W, H, sW, sH, sx, sy;
    bool mirror, flip;
};
HRESULT ResolveExtents(CSDib32GLBase* dst, ISDib32GL* src, bool sameClassOnly, const SIZE* dstSize, const POINT* srcPos,
                       const SIZE* srcSize, Extents* e);

struct Plan {
    CSDib32GLBase* dst;
    CSDib32GLBase* src;
    Axis col;
    Axis row;
    bool self;  // the surface is its own source: keep strict pixel order
};

// Moves an axis one destination pixel on.
inline void Step(const Axis& a, std::int64_t& pos, std::int64_t& err)
{
    pos += a.q * a.dir;
    err += a.r;
    if (err >= 0) {
        pos += a.dir;
        err -= a.n;
    }
}

// Source columns of one destination row, computed once per call when the
// row is short enough for the stack; longer rows are drawn in pieces that
// are (ForEachPiece).
constexpr std::int64_t maxTable = 2048;
inline bool BuildColumns(const Axis& c, std::int32_t* tab)
{
    if (c.count > maxTable) return false;
    std::int64_t sx = c.src0, ex = c.err0;
    for (std::int64_t i = 0; i < c.count; ++i) {
        tab[i] = static_cast<std::int32_t>(sx);
        Step(c, sx, ex);
    }
    return true;
}
inline bool Straight(const Axis& c) { return c.r == 0 && c.q == 1 && c.dir == 1; }

// Draws a plan whose rows are longer than the column table as pieces of
// columns the table holds, each piece over every row before the next: the
// table is made once per piece, not stepped pixel by pixel in every row.
// Only for a source other than the destination (the order of separate
// pixels' writes then changes nothing).
template <class F> void ForEachPiece(const Plan& p, F draw)
{
    Plan piece = p;
    std::int64_t sx = p.col.src0, ex = p.col.err0;
    for (std::int64_t i = 0; i < p.col.count; i += maxTable) {
        piece.col.dst0 = p.col.dst0 + i;
        piece.col.count = p.col.count - i < maxTable ? p.col.count - i : maxTable;
        piece.col.src0 = sx;
        piece.col.err0 = ex;
        draw(piece);
        for (std::int64_t k = 0; k < piece.col.count; ++k) Step(p.col, sx, ex);
    }
}

// Separate rows: nothing read here is written by the same loop.
template <class Op>
inline void RowStraight(PixelARGB* __restrict d, const PixelARGB* __restrict s, std::int64_t n, Op op)
{
    for (std::int64_t i = 0; i < n; ++i) op(d[i], s[i]);
}
template <class Op>
inline void RowTable(PixelARGB* __restrict d, const PixelARGB* __restrict s, const std::int32_t* tab, std::int64_t n,
                     Op op)
{
    for (std::int64_t i = 0; i < n; ++i) op(d[i], s[tab[i]]);
}

// Runs op over the plan pixel by pixel in strict order; a surface
// that is its own source gets no shortcuts, since its reads may see writes.
template <class Op> void RunScalarSelf(const Plan& p, Op op)
{
    PixelARGB** dl = p.dst->lineTable;
    const Axis& c = p.col;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        PixelARGB* d = dl[p.row.dst0 + j] + c.dst0;
        const PixelARGB* s = dl[sy];
        std::int64_t sx = c.src0, ex = c.err0;
        for (std::int64_t i = 0; i < c.count; ++i) {
            op(d[i], s[sx]);
            Step(c, sx, ex);
        }
        Step(p.row, sy, ey);
    }
}

template <class Op> void RunScalar(const Plan& p, Op op)
{
    if (p.self) {
        RunScalarSelf(p, op);
        return;
    }
    const Axis& c = p.col;
    const bool straight = Straight(c);
    if (!straight && c.count > maxTable) {
        ForEachPiece(p, [&](const Plan& piece) { RunScalar(piece, op); });
        return;
    }
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    std::int32_t tab[maxTable];
    if (!straight) BuildColumns(c, tab);
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        PixelARGB* d = dl[p.row.dst0 + j] + c.dst0;
        const PixelARGB* s = sl[sy];
        if (straight)
            RowStraight(d, s + c.src0, c.count, op);
        else
            RowTable(d, s, tab, c.count, op);
        Step(p.row, sy, ey);
    }
}

// The span kernel of a keyed operation, none for the others.
template <class Op> struct KeySpans {
    static constexpr SpanKernel KernelTable::*slot = nullptr;
};
template <class A> struct KeySpans<OpKey<A>> {
    static constexpr SpanKernel KernelTable::*slot = &KernelTable::keySpans;
};
template <class A> struct KeySpans<OpKeyAlpha<A>> {
    static constexpr SpanKernel KernelTable::*slot = &KernelTable::keyAlphaSpans;
};

// The kernels of the active level one straight blit may use; a keyed
// operation has a span kernel.
struct BlitKernels {
    RowKernel row;
    GatherKernel gather;
    GatherPrepare prepare;
    SpanKernel spans;
    GatherKernel copyGather;
    SpanGatherer gatherSpans;
};

// Every row of the plan through a gathering kernel and the column table,
// a batch of source rows a call.
inline void GatherRows(const Plan& p, GatherKernel gather, const std::int32_t* tab, LONG n, const KernelParams& kp)
{
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    constexpr std::int64_t batch = 64;
    const PixelARGB* rows[batch];
    for (std::int64_t j = 0; j < p.row.count; j += batch) {
        const std::int64_t m = p.row.count - j < batch ? p.row.count - j : batch;
        for (std::int64_t r = 0; r < m; ++r) {
            rows[r] = sl[sy];
            Step(p.row, sy, ey);
        }
        gather(dl[p.row.dst0 + j] + p.col.dst0, p.dst->width, rows, static_cast<LONG>(m),
               static_cast<LONG>(p.src->width), tab, n, kp);
    }
}

// The scaled or mirrored rows of RunKernel, at most the column table wide,
// on a frame of their own: the column table and row buffers are large, and
// unscaled sprites should not pay for setting up a stack frame that holds
// them.
[[gnu::noinline]] inline void RunKernelPiece(const Plan& p, const BlitKernels* k, const KernelParams& kp)
{
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    const Axis& c = p.col;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    const LONG n = static_cast<LONG>(c.count);
    const LONG width = static_cast<LONG>(p.src->width);
    std::int32_t tab[GatherPlanSize(maxTable)];
    BuildColumns(c, tab);
    k->prepare(tab, n, width);
    if (p.row.n < 2 * (p.row.q * p.row.n + p.row.r)) {
        // source rows seldom repeat: read them through the column table
        GatherRows(p, k->gather, tab, n, kp);
        return;
    }
    // each source row shows at least twice: gather it once (and find its
    // spans once)
    PixelARGB buf[maxTable];
    std::int32_t spanTab[maxTable + 2];
    LONG spanCount = -1;
    std::int64_t gathered = -1;
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        if (sy != gathered) {
            if (k->spans)
                spanCount = k->gatherSpans(buf, sl[sy], width, tab, n, kp.key, spanTab);
            else
                k->copyGather(buf, 0, &sl[sy], 1, width, tab, n, kp);
            gathered = sy;
        }
        if (spanCount > 0)
            k->spans(dl[p.row.dst0 + j] + c.dst0, buf, spanTab, spanCount, kp);
        else if (spanCount < 0)
            k->row(dl[p.row.dst0 + j] + c.dst0, 0, buf, 0, n, 1, kp);
        Step(p.row, sy, ey);
    }
}
inline void RunKernelScaled(const Plan& p, const BlitKernels* k, const KernelParams& kp)
{
    if (p.col.count > maxTable)
        ForEachPiece(p, [&](const Plan& piece) { RunKernelPiece(piece, k, kp); });
    else
        RunKernelPiece(p, k, kp);
}

// Runs a row kernel over the plan; scaled or mirrored rows run the
// gathering kernel, or the row kernel on each source row gathered once
// where rows repeat, piece by piece where longer than the column table. A keyed operation whose source rows repeat
// draws the spans between the key pixels only. Without kernels (k null), or on its own source, the per-pixel loop.
template <class Op> void RunKernel(const Plan& p, const BlitKernels* k, const KernelParams& kp, Op op)
{
    if (!k || p.self) {
        RunScalar(p, op);
        return;
    }
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    const Axis& c = p.col;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    const LONG n = static_cast<LONG>(c.count);
    if (Straight(c)) {
        if (p.row.r == 0 && p.row.q == 1) {
            // unscaled rows: one call; a flip walks the source upwards
            const std::ptrdiff_t ds = p.dst->width;
            const std::ptrdiff_t ss = p.row.dir * p.src->width;
            k->row(dl[p.row.dst0] + c.dst0, ds, sl[sy] + c.src0, ss, n, static_cast<LONG>(p.row.count), kp);
            return;
        }
        for (std::int64_t j = 0; j < p.row.count; ++j) {
            k->row(dl[p.row.dst0 + j] + c.dst0, 0, sl[sy] + c.src0, 0, n, 1, kp);
            Step(p.row, sy, ey);
        }
        return;
    }
    RunKernelScaled(p, k, kp);
}

inline void CopyRow(PixelARGB* __restrict d, const PixelARGB* __restrict s, std::int64_t n)
{
    if (n >= 64) {
        std::memcpy(d, s, static_cast<size_t>(n) * 4);
    } else {
        for (std::int64_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

// A plain copy: whole rows both sides by one block copy, other straight
// rows by the copy kernel; a destination row that shows the same source
// row as the one above is a copy of that row; other scaled rows run the
// gathering kernel. Without kernels (k null), per-pixel loops.
[[gnu::noinline]] inline void RunCopyPiece(const Plan& p, const KernelTable* k)
{
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    const Axis& c = p.col;
    const bool straight = Straight(c);
    const LONG n = static_cast<LONG>(c.count);
    std::int64_t sy = p.row.src0, ey = p.row.err0, previous = -1;
    std::int32_t tab[GatherPlanSize(maxTable)];
    if (!straight) {
        BuildColumns(c, tab);
        if (k) k->prepareGather(tab, n, static_cast<LONG>(p.src->width));
    }
    if (!straight && k && k->regather && n < 256) {
        // short scaled rows, where gathering a row again costs what copying
        // the one above does: every row is gathered
        GatherRows(p, k->copyGather, tab, n, KernelParams{});
        return;
    }
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        PixelARGB* d = dl[p.row.dst0 + j] + c.dst0;
        if (sy == previous) {
            // short rows by the kernel, saving the block copy's call
            if (k && n < 256)
                k->copy(d, 0, dl[p.row.dst0 + j - 1] + c.dst0, 0, n, 1, KernelParams{});
            else
                CopyRow(d, dl[p.row.dst0 + j - 1] + c.dst0, c.count);
        } else if (straight) {
            CopyRow(d, sl[sy] + c.src0, c.count);
        } else if (k) {
            const PixelARGB* s = sl[sy];
            k->copyGather(d, 0, &s, 1, static_cast<LONG>(p.src->width), tab, n, KernelParams{});
        } else {
            RowTable(d, sl[sy], tab, c.count, OpCopy{});
        }
        previous = sy;
        Step(p.row, sy, ey);
    }
}

inline void RunCopy(const Plan& p, const KernelTable* k)
{
    if (p.self) {
        RunScalarSelf(p, OpCopy{});
        return;
    }
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    const Axis& c = p.col;
    const bool straight = Straight(c);
    if (straight && p.row.r == 0 && p.row.q == 1) {
        if (p.row.dir == 1 && c.count == p.dst->width && c.count == p.src->width) {
            // whole rows both sides: one block
            std::memcpy(dl[p.row.dst0], sl[p.row.src0], static_cast<size_t>(c.count * p.row.count) * 4);
            return;
        }
        if (k) {
            // unscaled rows: one call; a flip walks the source upwards
            k->copy(dl[p.row.dst0] + c.dst0, p.dst->width, sl[p.row.src0] + c.src0, p.row.dir * p.src->width,
                    static_cast<LONG>(c.count), static_cast<LONG>(p.row.count), KernelParams{});
            return;
        }
    }
    if (!straight && c.count > maxTable)
        ForEachPiece(p, [&](const Plan& piece) { RunCopyPiece(piece, k); });
    else
        RunCopyPiece(p, k);
}

}  // namespace sdib
