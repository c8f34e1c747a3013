// Rotated blits (16.16 fixed point, angle in 1/512 turns) and rule blits
// (a grey rule image weights the source per destination pixel).
#pragma once

#include <cstdint>

#include "sdib32gl/SDib32GLBlit.h"

namespace sdib {

// 65536 * sin(2 pi i / 512), filled at module load.
extern const LONG* const SineTable;

struct RotatePlan {
    CSDib32GLBase* dst;
    CSDib32GLBase* src;
    std::int64_t x0, y0, cols, rows;      // clipped destination rectangle
    std::int64_t u0, v0;                  // source position of its first pixel, 16.16
    std::int64_t dux, dvx, duy, dvy;      // steps per column and per row
    std::int64_t uMin, uMax, vMin, vMax;  // source area, 16.16, max exclusive
};

HRESULT PrepareRotate(CSDib32GLBase* dst, ISDib32GL* src, bool sameClassOnly, LONG x, LONG y, const SIZE* dstSize,
                      const POINT* srcPos, const SIZE* srcSize, LONG angle, const POINT* center, RotatePlan* p);

template <class Op> void RunRotate(const RotatePlan& p, Op op)
{
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    std::int64_t ur = p.u0, vr = p.v0;
    for (std::int64_t j = 0; j < p.rows; ++j) {
        PixelARGB* d = dl[p.y0 + j] + p.x0;
        std::int64_t u = ur, v = vr;
        for (std::int64_t i = 0; i < p.cols; ++i) {
            if (u >= p.uMin && u < p.uMax && v >= p.vMin && v < p.vMax) op(d[i], sl[v >> 16][u >> 16]);
            u += p.dux;
            v += p.dvx;
        }
        ur += p.duy;
        vr += p.dvy;
    }
}

// Rule blits: the straight plan plus the rule image and its weights.
struct RulePlan {
    Plan blit;
    CSDib32GLBase* rule;
    bool mirrorX, mirrorY;
    unsigned weight[256];
};

HRESULT PrepareRule(CSDib32GLBase* dst, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                    const SIZE* srcSize, ISDib32GL* rule, LONG level, LONG softness, DWORD ruleFlags, RulePlan* p);

// op(d, s, weight of the rule pixel)
template <class Op> void RunRule(const RulePlan& rp, Op op)
{
    const Plan& p = rp.blit;
    PixelARGB** dl = p.dst->lineTable;
    PixelARGB** sl = p.src->lineTable;
    PixelARGB** rl = rp.rule->lineTable;
    const Axis& c = p.col;
    const std::int64_t x1 = c.dst0, x2 = c.dst0 + c.count - 1;
    const std::int64_t y1 = p.row.dst0, y2 = p.row.dst0 + p.row.count - 1;
    std::int64_t sy = p.row.src0, ey = p.row.err0;
    for (std::int64_t j = 0; j < p.row.count; ++j) {
        const std::int64_t Y = y1 + j;
        PixelARGB* d = dl[Y] + x1;
        const PixelARGB* s = sl[sy];
        const PixelARGB* r = rl[rp.mirrorY ? y1 + y2 - Y : Y];
        std::int64_t sx = c.src0, ex = c.err0;
        for (std::int64_t i = 0; i < c.count; ++i) {
            const std::int64_t X = x1 + i;
            const PixelARGB m = r[rp.mirrorX ? x1 + x2 - X : X] & 0xFF;
            op(d[i], s[sx], rp.weight[m]);
            Step(c, sx, ex);
        }
        Step(p.row, sy, ey);
    }
}

}  // namespace sdib
