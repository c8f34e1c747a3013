// The variant operations written once over an arithmetic A; each class
// instantiates them with its own arithmetic (and, for the saturating class,
// the SIMD row kernels of the active level).
#pragma once

#include <algorithm>

#include "sdib32gl/SDib32GLBlit.h"
#include "sdib32gl/SDib32GLPrim.h"
#include "sdib32gl/SDib32GLRotate.h"

namespace sdib {

// Grey level i with alpha 0, filled at module load.
extern const PixelARGB* const GrayTable;

template <class A> struct Variant {
    using Self = CSDib32GLBase;

    template <class Op>
    static HRESULT Straight(Self* d, ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,
                            const KernelTable* k, RowKernel KernelTable::*which, unsigned w, Op op)
    {
        Plan p;
        HRESULT hr = d->PrepareStraight(src, true, x, y, ds, sp, ss, &p);
        if (FAILED(hr)) return hr;
        KernelParams kp{w, p.src->colorKey};
        RunKernel(p, k ? k->*which : nullptr, kp, op);
        return S_OK;
    }
    // Operations that need the source's key build their op after the plan.
    static HRESULT KeyAlpha(Self* d, ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,
                            const KernelTable* k, LONG opacity)
    {
        Plan p;
        HRESULT hr = d->PrepareStraight(src, true, x, y, ds, sp, ss, &p);
        if (FAILED(hr)) return hr;
        const unsigned w = OpacityWeight(opacity);
        KernelParams kp{w, p.src->colorKey};
        RunKernel(p, k ? k->keyAlpha : nullptr, kp, OpKeyAlpha<A>{w, p.src->colorKey});
        return S_OK;
    }

    template <class Op>
    static HRESULT Rotate(Self* d, ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,
                          LONG angle, const POINT* center, Op op)
    {
        RotatePlan p;
        HRESULT hr = PrepareRotate(d, src, true, x, y, ds, sp, ss, angle, center, &p);
        if (FAILED(hr)) return hr;
        RunRotate(p, op);
        return S_OK;
    }
    static HRESULT RotateKeyAlpha(Self* d, ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp,
                                  const SIZE* ss, LONG opacity, LONG angle, const POINT* center)
    {
        RotatePlan p;
        HRESULT hr = PrepareRotate(d, src, true, x, y, ds, sp, ss, angle, center, &p);
        if (FAILED(hr)) return hr;
        RunRotate(p, OpKeyAlpha<A>{OpacityWeight(opacity), p.src->colorKey});
        return S_OK;
    }

    static HRESULT Rule(Self* d, ISDib32GL* src, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,
                        ISDib32GL* rule, LONG level, LONG softness, DWORD flags, int kind)
    {
        RulePlan p;
        HRESULT hr = PrepareRule(d, src, x, y, ds, sp, ss, rule, level, softness, flags, &p);
        if (FAILED(hr)) return hr;
        if (kind == 0)
            RunRule(p, RuleOp<A>{});
        else if (kind == 1)
            RunRule(p, RuleKeyOp<A>{p.blit.src->colorKey});
        else
            RunRule(p, RuleBlendOp<A>{});
        return S_OK;
    }

    static HRESULT FillRectAlpha(Self* d, LONG x, LONG y, LONG w, LONG h, PixelARGB c)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        HRESULT hr = d->ClipRectArgs(x, y, w, h);
        if (FAILED(hr)) return hr;
        ForEachInRect(d, x, y, w, h, FillAlpha<A>{c, AlphaWeight(c)});
        return S_OK;
    }
    template <class F> static HRESULT FillRectWith(Self* d, LONG x, LONG y, LONG w, LONG h, F f)
    {
        HRESULT hr = d->ClipRectArgs(x, y, w, h);
        if (FAILED(hr)) return hr;
        ForEachInRect(d, x, y, w, h, f);
        return S_OK;
    }
    static bool SkipAdd(PixelARGB c) { return (c >> 24) == 0 || (c & 0x00FFFFFF) == 0; }
    // Subtracting white is skipped as well, like adding black.
    static bool SkipSub(PixelARGB c) { return (c >> 24) == 0 || (c & 0x00FFFFFF) == 0x00FFFFFF; }

    static HRESULT FillRectAdd(Self* d, LONG x, LONG y, LONG w, LONG h, PixelARGB c)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        if (SkipAdd(c)) return S_OK;
        return FillRectWith(d, x, y, w, h, FillAdd<A>{A::Premultiplied(c, AlphaWeight(c))});
    }
    static HRESULT FillRectSub(Self* d, LONG x, LONG y, LONG w, LONG h, PixelARGB c)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        if (SkipSub(c)) return S_OK;
        return FillRectWith(d, x, y, w, h, FillSub<A>{A::Premultiplied(c, AlphaWeight(c))});
    }
    static HRESULT DrawLineAlpha(Self* d, LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB c)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        ForEachOnLine(d, x1, y1, x2, y2, FillAlpha<A>{c, AlphaWeight(c)});
        return S_OK;
    }
    static HRESULT DrawLineAdd(Self* d, LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB c)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        if (SkipAdd(c)) return S_OK;
        ForEachOnLine(d, x1, y1, x2, y2, FillAdd<A>{A::Premultiplied(c, AlphaWeight(c))});
        return S_OK;
    }
    static HRESULT DrawLineSub(Self* d, LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB c)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        if (SkipSub(c)) return S_OK;
        ForEachOnLine(d, x1, y1, x2, y2, FillSub<A>{A::Premultiplied(c, AlphaWeight(c))});
        return S_OK;
    }
    template <class F> static HRESULT Ellipse(Self* d, LONG cx, LONG cy, LONG rx, LONG ry, F f)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        if (rx == 0 || ry == 0) return S_OK;
        ForEachInEllipse(d, cx, cy, rx, ry, f);
        return S_OK;
    }

    // Greyscale through a table, blended by strength; alpha stays.
    static HRESULT Gray(Self* d, LONG x, LONG y, LONG w, LONG h, LONG strength, const PixelARGB* table)
    {
        HRESULT hr = d->ClipRectArgs(x, y, w, h);
        if (FAILED(hr)) return hr;
        const unsigned s = static_cast<unsigned>(strength) & 0xFF;
        const unsigned k = s + (s >> 7);
        ForEachInRect(d, x, y, w, h, [table, s, k](PixelARGB& p) {
            const unsigned Y = (77 * ((p >> 16) & 0xFF) + 151 * ((p >> 8) & 0xFF) + 28 * (p & 0xFF)) >> 8;
            const PixelARGB g = s == 255 ? table[Y] : A::Mix(table[Y], p, k);
            p = (p & 0xFF000000) | (g & 0x00FFFFFF);
        });
        return S_OK;
    }
    static HRESULT GrayRect(Self* d, LONG x, LONG y, LONG w, LONG h, LONG strength)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        if ((strength & 0xFF) == 0) return S_OK;
        return Gray(d, x, y, w, h, strength, GrayTable);
    }
    static HRESULT GrayToneRect(Self* d, LONG x, LONG y, LONG w, LONG h, LONG strength, PixelARGB tone)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        if ((strength & 0xFF) == 0) return S_OK;
        PixelARGB table[256];
        const unsigned tb = tone & 0xFF, tg = (tone >> 8) & 0xFF, tr = (tone >> 16) & 0xFF;
        const unsigned b = tb + (tb >> 7), g = tg + (tg >> 7), r = tr + (tr >> 7);
        for (unsigned i = 0; i < 256; ++i) table[i] = ((r * i) >> 8) << 16 | ((g * i) >> 8) << 8 | ((b * i) >> 8);
        return Gray(d, x, y, w, h, strength, table);
    }
    static HRESULT BrightnessRect(Self* d, LONG x, LONG y, LONG w, LONG h, LONG delta)
    {
        if (!d->HasBuffer()) return SDIB_E_NOBUFFER;
        const LONG dv = delta % 256;
        if (delta == 0) return S_OK;
        HRESULT hr = d->ClipRectArgs(x, y, w, h);
        if (FAILED(hr)) return hr;
        PixelARGB t[256];
        for (LONG i = 0; i < 256; ++i) t[i] = static_cast<PixelARGB>(std::clamp<LONG>(i + dv, 0, 255));
        ForEachInRect(d, x, y, w, h, [&t](PixelARGB& p) {
            p = (p & 0xFF000000) | t[(p >> 16) & 0xFF] << 16 | t[(p >> 8) & 0xFF] << 8 | t[p & 0xFF];
        });
        return S_OK;
    }
};

}  // namespace sdib

// Defines every variant operation of Class with arithmetic Arith and the row
// kernels returned by Kernels().
#define SDIB32GL_DEFINE_VARIANT(Class, Arith, Kernels)                                                                 \
    using V_##Class = sdib::Variant<Arith>;                                                                            \
    HRESULT Class::BltAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss, LONG o)     \
    {                                                                                                                  \
        unsigned w = sdib::OpacityWeight(o);                                                                           \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::alpha, w,                 \
                                   sdib::OpAlpha<Arith>{w});                                                           \
    }                                                                                                                  \
    HRESULT Class::BltKeyAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss, LONG o)  \
    {                                                                                                                  \
        return V_##Class::KeyAlpha(this, s, x, y, ds, sp, ss, Kernels(), o);                                           \
    }                                                                                                                  \
    HRESULT Class::BltAdd(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss)               \
    {                                                                                                                  \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::add, 256,                 \
                                   sdib::OpAdd<Arith>{});                                                              \
    }                                                                                                                  \
    HRESULT Class::BltAddAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss, LONG o)  \
    {                                                                                                                  \
        unsigned w = sdib::OpacityWeight(o);                                                                           \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::addAlpha, w,              \
                                   sdib::OpAddAlpha<Arith>{w});                                                        \
    }                                                                                                                  \
    HRESULT Class::BltSub(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss)               \
    {                                                                                                                  \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::sub, 256,                 \
                                   sdib::OpSub<Arith>{});                                                              \
    }                                                                                                                  \
    HRESULT Class::BltSubAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss, LONG o)  \
    {                                                                                                                  \
        unsigned w = sdib::OpacityWeight(o);                                                                           \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::subAlpha, w,              \
                                   sdib::OpSubAlpha<Arith>{w});                                                        \
    }                                                                                                                  \
    HRESULT Class::BltBlend(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss)             \
    {                                                                                                                  \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::blend, 256,               \
                                   sdib::OpBlend<Arith>{});                                                            \
    }                                                                                                                  \
    HRESULT Class::BltBlendAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,        \
                                 LONG o)                                                                               \
    {                                                                                                                  \
        unsigned w = sdib::OpacityWeight(o);                                                                           \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::blendAlpha, w,            \
                                   sdib::OpBlendAlpha<Arith>{w});                                                      \
    }                                                                                                                  \
    HRESULT Class::BltBlendFast(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss)         \
    {                                                                                                                  \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::blendFast, 256,           \
                                   sdib::OpBlendFast<Arith>{});                                                        \
    }                                                                                                                  \
    HRESULT Class::BltBlendFastAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,    \
                                     LONG o)                                                                           \
    {                                                                                                                  \
        unsigned w = sdib::OpacityWeight(o);                                                                           \
        return V_##Class::Straight(this, s, x, y, ds, sp, ss, Kernels(), &sdib::KernelTable::blendFastAlpha, w,        \
                                   sdib::OpBlendFastAlpha<Arith>{w});                                                  \
    }                                                                                                                  \
    HRESULT Class::BltRotateAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,       \
                                  LONG o, LONG a, const POINT* c)                                                      \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpAlpha<Arith>{sdib::OpacityWeight(o)});       \
    }                                                                                                                  \
    HRESULT Class::BltRotateKeyAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,    \
                                     LONG o, LONG a, const POINT* c)                                                   \
    {                                                                                                                  \
        return V_##Class::RotateKeyAlpha(this, s, x, y, ds, sp, ss, o, a, c);                                          \
    }                                                                                                                  \
    HRESULT Class::BltRotateAdd(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss, LONG a, \
                                const POINT* c)                                                                        \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpAdd<Arith>{});                               \
    }                                                                                                                  \
    HRESULT Class::BltRotateAddAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,    \
                                     LONG o, LONG a, const POINT* c)                                                   \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpAddAlpha<Arith>{sdib::OpacityWeight(o)});    \
    }                                                                                                                  \
    HRESULT Class::BltRotateSub(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss, LONG a, \
                                const POINT* c)                                                                        \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpSub<Arith>{});                               \
    }                                                                                                                  \
    HRESULT Class::BltRotateSubAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,    \
                                     LONG o, LONG a, const POINT* c)                                                   \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpSubAlpha<Arith>{sdib::OpacityWeight(o)});    \
    }                                                                                                                  \
    HRESULT Class::BltRotateBlend(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,       \
                                  LONG a, const POINT* c)                                                              \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpBlend<Arith>{});                             \
    }                                                                                                                  \
    HRESULT Class::BltRotateBlendAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,  \
                                       LONG o, LONG a, const POINT* c)                                                 \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpBlendAlpha<Arith>{sdib::OpacityWeight(o)});  \
    }                                                                                                                  \
    HRESULT Class::BltRotateBlendFast(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,   \
                                      LONG a, const POINT* c)                                                          \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c, sdib::OpBlendFast<Arith>{});                         \
    }                                                                                                                  \
    HRESULT Class::BltRotateBlendFastAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp,              \
                                           const SIZE* ss, LONG o, LONG a, const POINT* c)                             \
    {                                                                                                                  \
        return V_##Class::Rotate(this, s, x, y, ds, sp, ss, a, c,                                                      \
                                 sdib::OpBlendFastAlpha<Arith>{sdib::OpacityWeight(o)});                               \
    }                                                                                                                  \
    HRESULT Class::BltRule(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,              \
                           ISDib32GL* r, LONG l, LONG sf, DWORD f)                                                     \
    {                                                                                                                  \
        return V_##Class::Rule(this, s, x, y, ds, sp, ss, r, l, sf, f, 0);                                             \
    }                                                                                                                  \
    HRESULT Class::BltRuleKey(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,           \
                              ISDib32GL* r, LONG l, LONG sf, DWORD f)                                                  \
    {                                                                                                                  \
        return V_##Class::Rule(this, s, x, y, ds, sp, ss, r, l, sf, f, 1);                                             \
    }                                                                                                                  \
    HRESULT Class::BltRuleBlend(ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,         \
                                ISDib32GL* r, LONG l, LONG sf, DWORD f)                                                \
    {                                                                                                                  \
        return V_##Class::Rule(this, s, x, y, ds, sp, ss, r, l, sf, f, 2);                                             \
    }                                                                                                                  \
    HRESULT Class::FillRectAlpha(LONG x, LONG y, LONG w, LONG h, PixelARGB c)                                          \
    {                                                                                                                  \
        return V_##Class::FillRectAlpha(this, x, y, w, h, c);                                                          \
    }                                                                                                                  \
    HRESULT Class::FillRectAdd(LONG x, LONG y, LONG w, LONG h, PixelARGB c)                                            \
    {                                                                                                                  \
        return V_##Class::FillRectAdd(this, x, y, w, h, c);                                                            \
    }                                                                                                                  \
    HRESULT Class::FillRectSub(LONG x, LONG y, LONG w, LONG h, PixelARGB c)                                            \
    {                                                                                                                  \
        return V_##Class::FillRectSub(this, x, y, w, h, c);                                                            \
    }                                                                                                                  \
    HRESULT Class::DrawLineAlpha(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB c)                                      \
    {                                                                                                                  \
        return V_##Class::DrawLineAlpha(this, x1, y1, x2, y2, c);                                                      \
    }                                                                                                                  \
    HRESULT Class::DrawLineAdd(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB c)                                        \
    {                                                                                                                  \
        return V_##Class::DrawLineAdd(this, x1, y1, x2, y2, c);                                                        \
    }                                                                                                                  \
    HRESULT Class::DrawLineSub(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB c)                                        \
    {                                                                                                                  \
        return V_##Class::DrawLineSub(this, x1, y1, x2, y2, c);                                                        \
    }                                                                                                                  \
    HRESULT Class::FillEllipseAlpha(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB c)                                   \
    {                                                                                                                  \
        return V_##Class::Ellipse(this, cx, cy, rx, ry, sdib::FillAlpha<Arith>{c, sdib::AlphaWeight(c)});              \
    }                                                                                                                  \
    HRESULT Class::FillEllipseAdd(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB c)                                     \
    {                                                                                                                  \
        return V_##Class::Ellipse(this, cx, cy, rx, ry,                                                                \
                                  sdib::FillAdd<Arith>{Arith::Premultiplied(c, sdib::AlphaWeight(c))});                \
    }                                                                                                                  \
    HRESULT Class::FillEllipseSub(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB c)                                     \
    {                                                                                                                  \
        return V_##Class::Ellipse(this, cx, cy, rx, ry,                                                                \
                                  sdib::FillSub<Arith>{Arith::Premultiplied(c, sdib::AlphaWeight(c))});                \
    }                                                                                                                  \
    HRESULT Class::GrayRect(LONG x, LONG y, LONG w, LONG h, LONG s)                                                    \
    {                                                                                                                  \
        return V_##Class::GrayRect(this, x, y, w, h, s);                                                               \
    }                                                                                                                  \
    HRESULT Class::GrayToneRect(LONG x, LONG y, LONG w, LONG h, LONG s, PixelARGB t)                                   \
    {                                                                                                                  \
        return V_##Class::GrayToneRect(this, x, y, w, h, s, t);                                                        \
    }                                                                                                                  \
    HRESULT Class::BrightnessRect(LONG x, LONG y, LONG w, LONG h, LONG d)                                              \
    {                                                                                                                  \
        return V_##Class::BrightnessRect(this, x, y, w, h, d);                                                         \
    }
