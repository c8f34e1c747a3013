// The definitions of the operations that depend on the blend arithmetic,
// written once over the arithmetic A and derived from the list of
// operations. Included by the two files that compile one class each.
#pragma once

#include <algorithm>

#include "sdib32gl/SDib32GLBlit.h"
#include "sdib32gl/SDib32GLPrim.h"
#include "sdib32gl/SDib32GLRotate.h"

namespace sdib {

// Grey level i with alpha 0, filled at module load.
extern const PixelARGB* const GrayTable;

// A straight blit: geometry, then the class's row kernel of the active level
// or, without one, the per-pixel loop.
template <class A, class Op>
HRESULT Straight(CSDib32GLBase* d, Source from, RowKernel KernelTable::*slot, GatherKernel KernelTable::*gatherSlot,
                 unsigned w, ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss)
{
    Plan p;
    // The key below is read from the source in the plan, so p is used only once this has
    // succeeded.
    HRESULT hr = d->PrepareStraight(src, from == Source::Same, x, y, ds, sp, ss, &p);
    if (FAILED(hr)) return hr;
    const KernelParams kp{w, p.src->colorKey};
    // Without a table k is null and RunKernel has only the per-pixel operation to work with. The
    // slots are member pointers, so the caller names the kernel and the active level supplies the
    // table.
    const KernelTable* k = ActiveKernelsOf<A>();
    BlitKernels bk{};
    if (k) {
        bk = {k->*slot, k->*gatherSlot, k->prepareGather, nullptr, k->copyGather, k->gatherSpans};
        constexpr SpanKernel KernelTable::*spanSlot = KeySpans<Op>::slot;
        // Decided at compile time: an operation for which KeySpans names no slot gets no span
        // kernel.
        if constexpr (spanSlot != nullptr) bk.spans = k->*spanSlot;
    }
    // The operation is built from the same kp the kernels receive, so pixels drawn either way
    // agree on weight and key.
    RunKernel(p, k ? &bk : nullptr, kp, MakeOp<Op>(kp));
    return S_OK;
}

// Rotation looks up no kernel table: the per-pixel operation does the drawing at every SIMD level,
// which is why the arithmetic appears only inside Op.
template <class Op>
HRESULT Rotated(CSDib32GLBase* d, Source from, unsigned w, ISDib32GL* src, LONG x, LONG y, const SIZE* ds,
                const POINT* sp, const SIZE* ss, LONG angle, const POINT* center)
{
    RotatePlan p;
    HRESULT hr = PrepareRotate(d, src, from == Source::Same, x, y, ds, sp, ss, angle, center, &p);
    if (FAILED(hr)) return hr;
    RunRotate(p, MakeOp<Op>(KernelParams{w, p.src->colorKey}));
    return S_OK;
}

// These blits take no opacity, so the operation is built with 256, the weight of full opacity. The
// key comes from the source in the nested blit plan, valid once PrepareRule has succeeded.
template <class A, RuleKind K>
HRESULT Rule(CSDib32GLBase* d, ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,
             ISDib32GL* rule, LONG level, LONG softness, DWORD flags)
{
    RulePlan p;
    HRESULT hr = PrepareRule(d, src, x, y, ds, sp, ss, rule, level, softness, flags, &p);
    if (FAILED(hr)) return hr;
    RunRule(p, MakeOp<OpRule<A, K>>(KernelParams{256, p.blit.src->colorKey}));
    return S_OK;
}

// The blended primitives draw the fill's operation with its colour as the
// source pixel.
template <class A, FillKind K> HRESULT FillRect(CSDib32GLBase* d, LONG x, LONG y, LONG w, LONG h, PixelARGB color)
{
    // The order of the tests shows in the result: a missing buffer is reported even for a colour
    // that draws nothing, and such a colour gives S_OK even where clipping would have failed.
    if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
    using F = Fill<A, K>;
    if (F::Skip(color)) return S_OK;
    HRESULT hr = d->ClipRectArgs(x, y, w, h);
    if (FAILED(hr)) return hr;
    // The colour is turned into operation and source pixel once, and the lambda carries a copy to
    // each pixel.
    const F f = F::Of(color);
    ForEachInRect(d, x, y, w, h, [f](PixelARGB& p) { f.op(p, f.c); });
    return S_OK;
}
// Unlike FillRect, this has no clipping step of its own: the end points go to ForEachOnLine as
// given, and the result is S_OK wherever they lie.
template <class A, FillKind K> HRESULT DrawLine(CSDib32GLBase* d, LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color)
{
    if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
    using F = Fill<A, K>;
    if (F::Skip(color)) return S_OK;
    const F f = F::Of(color);
    ForEachOnLine(d, x1, y1, x2, y2, [f](PixelARGB& p) { f.op(p, f.c); });
    return S_OK;
}
// Ellipses draw even the colours the other primitives skip.
template <class A, FillKind K>
HRESULT FillEllipse(CSDib32GLBase* d, LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color)
{
    if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
    // An ellipse with a zero radius is empty and counts as success; negative radii go on to
    // ForEachInEllipse.
    if (rx == 0 || ry == 0) return S_OK;
    const Fill<A, K> f = Fill<A, K>::Of(color);
    ForEachInEllipse(d, cx, cy, rx, ry, [f](PixelARGB& p) { f.op(p, f.c); });
    return S_OK;
}

// Greyscale through a table, blended by strength; alpha stays.
template <class A> HRESULT Gray(CSDib32GLBase* d, LONG x, LONG y, LONG w, LONG h, LONG strength, const PixelARGB* table)
{
    HRESULT hr = d->ClipRectArgs(x, y, w, h);
    if (FAILED(hr)) return hr;
    const unsigned s = static_cast<unsigned>(strength) & 0xFF;
    // Stretches 0..255 to 0..256 so that shifting by 8 divides evenly: 127 stays 127, 128 becomes
    // 129 and 255 becomes 256.
    const unsigned k = s + (s >> 7);
    ForEachInRect(d, x, y, w, h, [table, s, k](PixelARGB& p) {
        // The weights sum to 256, so white gives 255 and the index stays within a table of 256
        // entries. Pure green gives (151 * 255) >> 8 = 150.
        const unsigned Y = (77 * ((p >> 16) & 0xFF) + 151 * ((p >> 8) & 0xFF) + 28 * (p & 0xFF)) >> 8;
        // Full strength takes the table's colour without mixing; below it, k weighs that colour
        // against the pixel.
        const PixelARGB g = s == 255 ? table[Y] : A::Mix(table[Y], p, k);
        // Only the colour of g is used, so the table's entries need no alpha.
        p = (p & 0xFF000000) | (g & 0x00FFFFFF);
    });
    return S_OK;
}

}  // namespace sdib

// Each blend entry yields a straight and a rotated method with the same operation and source
// class. O decides whether they take an opacity and what weight is passed. The gather slot's name
// is pasted from slot, so KernelTable needs both members for each entry.
#define SDIB32GL_DEFINE_BLEND(Name, slot, PixelOp, O, Src)                                                             \
    template <class A>                                                                                                 \
    HRESULT CSDib32GLVariant<A>::Blt##Name(ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp,            \
                                           const SIZE* ss SDIB32GL_OPACITY_PARAM(O))                                   \
    {                                                                                                                  \
        return sdib::Straight<A, sdib::PixelOp<A>>(this, sdib::Source::Src, &sdib::KernelTable::slot,                  \
                                                   &sdib::KernelTable::slot##Gather, SDIB32GL_OPACITY_WEIGHT(O), src,  \
                                                   x, y, ds, sp, ss);                                                  \
    }                                                                                                                  \
    template <class A>                                                                                                 \
    HRESULT CSDib32GLVariant<A>::BltRotate##Name(ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp,      \
                                                 const SIZE* ss SDIB32GL_OPACITY_PARAM(O), LONG angle,                 \
                                                 const POINT* center)                                                  \
    {                                                                                                                  \
        return sdib::Rotated<sdib::PixelOp<A>>(this, sdib::Source::Src, SDIB32GL_OPACITY_WEIGHT(O), src, x, y, ds, sp, \
                                               ss, angle, center);                                                     \
    }
#define SDIB32GL_DEFINE_RULE(Name, Kind)                                                                               \
    template <class A>                                                                                                 \
    HRESULT CSDib32GLVariant<A>::Blt##Name(ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp,            \
                                           const SIZE* ss, ISDib32GL* rule, LONG level, LONG softness, DWORD flags)    \
    {                                                                                                                  \
        return sdib::Rule<A, sdib::RuleKind::Kind>(this, src, x, y, ds, sp, ss, rule, level, softness, flags);         \
    }
// Each fill entry yields a rectangle, a line and an ellipse method, all sharing one FillKind.
#define SDIB32GL_DEFINE_FILL(Name, Kind)                                                                               \
    template <class A> HRESULT CSDib32GLVariant<A>::FillRect##Name(LONG x, LONG y, LONG w, LONG h, PixelARGB c)        \
    {                                                                                                                  \
        return sdib::FillRect<A, sdib::FillKind::Kind>(this, x, y, w, h, c);                                           \
    }                                                                                                                  \
    template <class A> HRESULT CSDib32GLVariant<A>::DrawLine##Name(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB c)    \
    {                                                                                                                  \
        return sdib::DrawLine<A, sdib::FillKind::Kind>(this, x1, y1, x2, y2, c);                                       \
    }                                                                                                                  \
    template <class A> HRESULT CSDib32GLVariant<A>::FillEllipse##Name(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB c) \
    {                                                                                                                  \
        return sdib::FillEllipse<A, sdib::FillKind::Kind>(this, cx, cy, rx, ry, c);                                    \
    }

// Expands the shared list into method definitions, one macro for each kind of entry; the fourth
// kind yields nothing here. MakeTable fills its kernels from the same list, which keeps slots and
// operations matched.
SDIB32GL_OPERATIONS(SDIB32GL_DEFINE_BLEND, SDIB32GL_DEFINE_RULE, SDIB32GL_DEFINE_FILL, SDIB32GL_SKIP)

template <class A> HRESULT CSDib32GLVariant<A>::GrayRect(LONG x, LONG y, LONG w, LONG h, LONG strength)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    // Only the low byte counts, so a strength of 256 also changes nothing; this returns before any
    // clipping.
    if ((strength & 0xFF) == 0) return S_OK;
    return sdib::Gray<A>(this, x, y, w, h, strength, sdib::GrayTable);
}

template <class A>
HRESULT CSDib32GLVariant<A>::GrayToneRect(LONG x, LONG y, LONG w, LONG h, LONG strength, PixelARGB tone)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    if ((strength & 0xFF) == 0) return S_OK;
    PixelARGB table[256];
    const unsigned tb = tone & 0xFF, tg = (tone >> 8) & 0xFF, tr = (tone >> 16) & 0xFF;
    // A tone byte of 255 becomes 256 and passes i unchanged, so a white tone gives plain grey. A
    // byte of 128 becomes 129 and turns level 200 into (129 * 200) >> 8 = 100.
    const unsigned b = tb + (tb >> 7), g = tg + (tg >> 7), r = tr + (tr >> 7);
    for (unsigned i = 0; i < 256; ++i) table[i] = ((r * i) >> 8) << 16 | ((g * i) >> 8) << 8 | ((b * i) >> 8);
    return sdib::Gray<A>(this, x, y, w, h, strength, table);
}

template <class A> HRESULT CSDib32GLVariant<A>::BrightnessRect(LONG x, LONG y, LONG w, LONG h, LONG delta)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    // The remainder keeps its sign, so dv lies within -255..255: 300 acts as 44 and -300 as -44.
    const LONG dv = delta % 256;
    if (delta == 0) return S_OK;
    HRESULT hr = ClipRectArgs(x, y, w, h);
    if (FAILED(hr)) return hr;
    PixelARGB t[256];
    // One table serves all three colours, since each moves by the same dv. Clamping stops
    // wrapping: with dv 100, level 200 becomes 255 instead of 44.
    for (LONG i = 0; i < 256; ++i) t[i] = static_cast<PixelARGB>(std::clamp<LONG>(i + dv, 0, 255));
    sdib::ForEachInRect(this, x, y, w, h, [&t](PixelARGB& p) {
        // Entries stay within a byte, so the shifted parts cannot overlap, and alpha is carried
        // over from the pixel.
        p = (p & 0xFF000000) | t[(p >> 16) & 0xFF] << 16 | t[(p >> 8) & 0xFF] << 8 | t[p & 0xFF];
    });
    return S_OK;
}
