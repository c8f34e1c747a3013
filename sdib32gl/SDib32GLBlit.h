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
HRESULT ResolveExtents(CSDib32GLBase* dst, ISDib32GL* src, bool sameClassOnly, const SIZE* dstSize,
                       const POINT* srcPos, const SIZE* srcSize, Extents* e);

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

// Runs op over the plan pixel by pixel, in the specified order.
template <class Op>
void RunScalar(const Plan& p, Op op)
{
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    const Axis& c = p.col;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        PixelARGB* d = dl[p.row.dst0 + j] + c.dst0;
        const PixelARGB* s = sl[sy];
        if (c.r == 0) {
            const PixelARGB* sp = s + c.src0;
            const std::int64_t st = c.q * c.dir;
            if (st == 1) {
                for (std::int64_t i = 0; i < c.count; ++i) op(d[i], sp[i]);
            } else {
                for (std::int64_t i = 0; i < c.count; ++i, sp += st) op(d[i], *sp);
            }
        } else {
            std::int64_t sx = c.src0, ex = c.err0;
            for (std::int64_t i = 0; i < c.count; ++i) {
                op(d[i], s[sx]);
                Step(c, sx, ex);
            }
        }
        Step(p.row, sy, ey);
    }
}

// Copies the source columns of one row into buf (count pixels).
inline void GatherRow(const Axis& c, const PixelARGB* s, std::int64_t count, std::int64_t& sx, std::int64_t& ex,
                      PixelARGB* buf)
{
    if (c.r == 0) {
        const std::int64_t st = c.q * c.dir;
        for (std::int64_t i = 0; i < count; ++i, sx += st) buf[i] = s[sx];
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            buf[i] = s[sx];
            Step(c, sx, ex);
        }
    }
}

// Runs a row kernel over the plan; scaled or mirrored columns are gathered
// into a small stack buffer first. Self-blits keep strict pixel order.
template <class Op>
void RunKernel(const Plan& p, RowKernel kernel, const KernelParams& kp, Op op)
{
    if (!kernel || p.self) {
        RunScalar(p, op);
        return;
    }
    constexpr std::int64_t chunk = 256;
    PixelARGB buf[chunk];
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    const Axis& c = p.col;
    const bool straight = c.r == 0 && c.q == 1 && c.dir == 1;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        PixelARGB* d = dl[p.row.dst0 + j] + c.dst0;
        const PixelARGB* s = sl[sy];
        if (straight) {
            kernel(d, s + c.src0, static_cast<LONG>(c.count), kp);
        } else {
            std::int64_t sx = c.src0, ex = c.err0;
            for (std::int64_t i = 0; i < c.count; i += chunk) {
                std::int64_t n = c.count - i < chunk ? c.count - i : chunk;
                GatherRow(c, s, n, sx, ex, buf);
                kernel(d + i, buf, static_cast<LONG>(n), kp);
            }
        }
        Step(p.row, sy, ey);
    }
}

// A plain copy: whole rows by block copy when the columns run straight.
inline void RunCopy(const Plan& p)
{
    const Axis& c = p.col;
    if (p.self) {
        RunScalar(p, OpCopy{});
        return;
    }
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    const bool straight = c.r == 0 && c.q == 1 && c.dir == 1;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        PixelARGB* d = dl[p.row.dst0 + j] + c.dst0;
        const PixelARGB* s = sl[sy];
        if (straight) {
            std::memcpy(d, s + c.src0, static_cast<size_t>(c.count) * 4);
        } else {
            std::int64_t sx = c.src0, ex = c.err0;
            GatherRow(c, s, c.count, sx, ex, d);
        }
        Step(p.row, sy, ey);
    }
}

}  // namespace sdib
