/*
 * Works out, before any pixel is touched, how a rotated copy or a rule transition will be drawn.
 * Rotation turns the destination rectangle into a clipped bounding box plus a starting source
 * position and steps per column and row, all in 16.16 fixed point. A rule transition becomes a
 * straight blit plus a table giving a blend weight for each of 256 rule values. The plans are
 * filled in completely only when preparation returns S_OK, so a caller must test the result before
 * running one.
 */
#include "sdib32gl/SDib32GLRotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "sdib32gl/Int128.h"

namespace sdib {
namespace {

// A full turn has 512 steps and 65536 stands for 1.0, so entry 64, an eighth of a turn, is 46341.
std::array<LONG, 512> MakeSineTable()
{
    std::array<LONG, 512> t{};
    for (int i = 0; i < 512; ++i)
        t[i] = static_cast<LONG>(std::lround(65536.0 * std::sin(2.0 * std::numbers::pi * i / 512.0)));
    // exact at the quarter turns
    t[0] = 0;
    t[128] = 65536;
    t[256] = 0;
    t[384] = -65536;
    return t;
}

// Filled during start-up, so static constructors in other source files can't rely on its contents.
const std::array<LONG, 512> sineTable = MakeSineTable();

using Wide = Int128;

std::int64_t Abs(std::int64_t v) { return v < 0 ? -v : v; }

// Keeps far-off positions far off without overflowing the per-pixel sums.
std::int64_t Narrow(Wide v)
{
    // Clamping well inside the 64-bit range leaves room for the offsets added to the starting
    // position later.
    const Wide limit = Wide::Bit(62);
    return static_cast<std::int64_t>(v > limit ? limit : v < -limit ? -limit : v);
}

}  // namespace

const LONG* const SineTable = sineTable.data();

HRESULT PrepareRotate(CSDib32GLBase* dst, ISDib32GL* src, bool sameClassOnly, LONG x, LONG y, const SIZE* dstSize,
                      const POINT* srcPos, const SIZE* srcSize, LONG angle, const POINT* center, RotatePlan* p)
{
    Extents e;
    HRESULT hr = ResolveExtents(dst, src, sameClassOnly, dstSize, srcPos, srcSize, &e);
    if (FAILED(hr)) return hr;
    // Which area pixels a rotation reads is known only while drawing: the
    // whole area must lie within the source.
    if (e.sx < 0 || e.sy < 0) return E_INVALIDARG;
    // Masking the unsigned value wraps any angle, negative ones included: -1 becomes 511. The
    // cosine is the sine a quarter turn, 128 steps, further on.
    const std::int64_t S = SineTable[static_cast<unsigned>(angle) & 511];
    const std::int64_t C = SineTable[(static_cast<unsigned>(angle) + 128) & 511];
    const std::int64_t W = e.W, H = e.H;
    // Size of the box around the turned rectangle, with one pixel added for the fraction. For W =
    // 100, H = 50 and angle 128, bw is 51 and bh is 101.
    const std::int64_t bw = (Abs(H * S) + Abs(W * C) + 65536) >> 16;
    const std::int64_t bh = (Abs(H * C) + Abs(W * S) + 65536) >> 16;
    std::int64_t X0, Y0;
    if (!center) {
        // Without a centre the rectangle turns about its own middle.
        X0 = x + (W >> 1) - (bw >> 1);
        Y0 = y + (H >> 1) - (bh >> 1);
    } else {
        // With a centre, the offset from it to the rectangle's middle is turned as well. At angle
        // 128 an offset of (10, 0) becomes (0, -10).
        const std::int64_t ox = x + (W >> 1) - center->x;
        const std::int64_t oy = y + (H >> 1) - center->y;
        X0 = ((ox * C + oy * S) >> 16) + center->x - (bw >> 1);
        Y0 = ((oy * C - ox * S) >> 16) + center->y - (bh >> 1);
    }
    if (X0 >= dst->clipRight || Y0 >= dst->clipBottom) return SDIB_E_CLIPPED;
    if (X0 + bw <= dst->clipLeft || Y0 + bh <= dst->clipTop) return SDIB_E_CLIPPED;
    // Columns and rows cut off at the left and top. They must also advance the source start below,
    // or the clipped picture would shift.
    const std::int64_t k = X0 < dst->clipLeft ? dst->clipLeft - X0 : 0;
    const std::int64_t t = Y0 < dst->clipTop ? dst->clipTop - Y0 : 0;
    p->dst = dst;
    p->src = e.src;
    p->x0 = X0 + k;
    p->y0 = Y0 + t;
    p->cols = std::min<std::int64_t>(X0 + bw, dst->clipRight) - p->x0;
    p->rows = std::min<std::int64_t>(Y0 + bh, dst->clipBottom) - p->y0;

    const std::int64_t dx0 = k - (bw >> 1), dy0 = t - (bh >> 1);
    const Wide sW = e.sW, sH = e.sH;
    // Source movement per destination column (dux, dvx) and row (duy, dvy): the inverse rotation,
    // scaled. At angle 0 with sW = 200 and W = 100, dux is 131072, two source pixels per column.
    std::int64_t dux = Narrow(sW * C / W), duy = Narrow(-(sW * S / W));
    std::int64_t dvx = Narrow(sH * S / H), dvy = Narrow(sH * C / H);
    std::int64_t U0 = Narrow((Wide(dx0) * C - Wide(dy0) * S) * sW / W);
    std::int64_t V0 = Narrow((Wide(dx0) * S + Wide(dy0) * C) * sH / H);
    // Negating while positions are still relative to the middle of the source area mirrors it in
    // place; the middle is added only afterwards.
    if (e.mirror) {
        U0 = -U0;
        dux = -dux;
        duy = -duy;
    }
    if (e.flip) {
        V0 = -V0;
        dvx = -dvx;
        dvy = -dvy;
    }
    // Half the width in 16.16 is sW * 32768: sx = 10 and sW = 20 give a middle of 20.0.
    p->u0 = U0 + e.sx * 65536 + e.sW * 32768;
    p->v0 = V0 + e.sy * 65536 + e.sH * 32768;
    p->dux = dux;
    p->dvx = dvx;
    p->duy = duy;
    p->dvy = dvy;
    p->uMin = e.sx * 65536;
    p->uMax = (e.sx + e.sW) * 65536;
    p->vMin = e.sy * 65536;
    p->vMax = (e.sy + e.sH) * 65536;
    return S_OK;
}

HRESULT PrepareRule(CSDib32GLBase* dst, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                    const SIZE* srcSize, ISDib32GL* rule, LONG level, LONG softness, DWORD ruleFlags, RulePlan* p)
{
    if (!src || !rule) return E_POINTER;
    CSDib32GLBase* s = CSDib32GLBase::FromInterface(src);
    CSDib32GLBase* r = CSDib32GLBase::FromInterface(rule);
    if (!s || !r || !CSDib32GLBase::SameClass(dst, s) || !CSDib32GLBase::SameClass(dst, r))
        return SDIB_E_FOREIGNSURFACE;
    if (!dst->HasBuffer() || !s->HasBuffer() || !r->HasBuffer()) return SDIB_E_NOBUFFER;
    // The rule must match the whole destination surface, not just the rectangle drawn.
    if (r->width != dst->width || r->height != dst->height) return SDIB_E_BADRECT;
    HRESULT hr = dst->PrepareStraight(src, true, x, y, dstSize, srcPos, srcSize, &p->blit);
    if (FAILED(hr)) return hr;
    p->rule = r;
    p->mirrorX = (ruleFlags & static_cast<DWORD>(RuleFlag::MirrorX)) != 0;
    p->mirrorY = (ruleFlags & static_cast<DWORD>(RuleFlag::MirrorY)) != 0;
    // Adding the top bit stretches 65535 to 65536, so the highest level reaches the full threshold
    // of c + 256.
    const std::int64_t L = static_cast<DWORD>(level) & 0xFFFF;
    std::int64_t c = static_cast<DWORD>(softness) & 0xFF;
    // Softness is a divisor below, so 0 becomes 1, the hardest edge.
    if (c == 0) c = 1;
    const std::int64_t T = ((L + (L >> 15)) * (c + 256)) >> 16;
    for (int m = 0; m < 256; ++m) {
        // Level 0 gives every rule value 256, all source; level 65535 gives 0, all destination.
        // With level 32768 and softness 64, T is 160: rule value 100 gives e = 60 and weight 16,
        // while 96 and below give 0.
        const std::int64_t e = T - (m + (m >> 7));
        p->weight[m] = e <= 0 ? 256u : e >= c ? 0u : static_cast<unsigned>(256 - (256 * e) / c);
    }
    return S_OK;
}

}  // namespace sdib

HRESULT CSDib32GLBase::BltRotate(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                 const SIZE* srcSize, LONG angle, const POINT* center)
{
    sdib::RotatePlan p;
    // Passing false accepts a source of the other class, as a plain copy needs neither class's
    // arithmetic.
    HRESULT hr = sdib::PrepareRotate(this, src, false, x, y, dstSize, srcPos, srcSize, angle, center, &p);
    if (FAILED(hr)) return hr;
    sdib::RunRotate(p, sdib::OpCopy{});
    return S_OK;
}
