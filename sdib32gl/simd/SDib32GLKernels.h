// Row kernels of both classes, written once over a vector type V (SSE2: 4
// pixels, AVX2: 8 pixels) and a per-pixel operation. Each instruction set's
// file (SDib32GLKernels_<set>.cpp) defines its V in its own namespace and
// builds its tables from the list of operations; everything compiled here is
// a template over V, so no code built for one instruction set is shared with
// another. The per-pixel operations themselves are forced inline.
//
// Every result is exact: mix = ((d << 8) + (s - d) * w) >> 8 stays within
// 16-bit lanes, saturating forms use the unsigned saturating byte ops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sdib32gl/SDib32GLPixel.h"
#include "sdib32gl/SDib32GLSimd.h"

namespace sdib::simd {

// Pixels stay packed: blue-red and green-alpha pairs sit in 16-bit lanes
// (the green-alpha pair after a 16-bit shift), so no unpacking is needed.
template <class V> struct Ops {
    using R = typename V::R;
    // w holds the weight in both 16-bit lanes of every pixel
    static R Mix(R s, R d, R w)
    {
        const R m = V::Set32(0x00FF00FFu);
        const R srb = V::And(s, m), drb = V::And(d, m);
        const R sag = V::Srl16(s), dag = V::Srl16(d);
        const R rb = V::Srl16(V::Add16(V::Mul16(V::Sub16(srb, drb), w), V::Sll16(drb)));
        const R ag = V::And(V::Add16(V::Mul16(V::Sub16(sag, dag), w), V::Sll16(dag)), V::Set32(0xFF00FF00u));
        return V::Or(rb, ag);
    }
    // The same mix for a weight fixed for the call, as d + (s - d) x w / 256
    // rounded down, the product's high half: below 128 (High false) k is
    // w << 8; from 129 it is (w - 256) << 8 and the mix starts from s, as
    // s + (s - d) x (w - 256) / 256 is the same value.
    template <bool High> static R MixBy(R s, R d, R k)
    {
        const R m = V::Set32(0x00FF00FFu);
        const R srb = V::And(s, m), drb = V::And(d, m);
        const R sag = V::Srl16(s), dag = V::Srl16(d);
        const R rb = V::Add16(High ? srb : drb, V::MulHi16(V::Sub16(srb, drb), k));
        const R ag = V::Add16(High ? sag : dag, V::MulHi16(V::Sub16(sag, dag), k));
        return V::Or(rb, V::Sll16(ag));
    }
    template <bool High> static R MixWeight(unsigned w)
    {
        return V::Set16(static_cast<short>((High ? static_cast<int>(w) - 256 : static_cast<int>(w)) * 256));
    }
    static R Scale(R s, R w)
    {
        const R rb = V::Srl16(V::Mul16(V::And(s, V::Set32(0x00FF00FFu)), w));
        const R ag = V::And(V::Mul16(V::Srl16(s), w), V::Set32(0xFF00FF00u));
        return V::Or(rb, ag);
    }
    // Per-pixel alpha weights A + (A >> 7), in both lanes of each pixel.
    static R AlphaWeight(R s)
    {
        const R a = V::AlphaPairs(s);
        return V::Add16(a, V::Srl7(a));
    }
    // Per-pixel weights (alpha weight x w) >> 8; w <= 256 in both lanes.
    static R BlendWeight(R s, R w, bool full)
    {
        // below 256, w x weight fits 16 bits
        return full ? AlphaWeight(s) : V::Srl16(V::Mul16(AlphaWeight(s), w));
    }
    static R Colour() { return V::Set32(0x00FFFFFFu); }
};

// The plain class keeps only the colour of a mix (alpha 0) and lets the
// alpha byte of additions wrap; the saturating class mixes and saturates
// all four bytes.
template <class A> inline constexpr bool plain = std::is_same_v<A, X86Arith>;
template <class V, class A> typename V::R Mixed(typename V::R m)
{
    if constexpr (plain<A>)
        return V::And(m, Ops<V>::Colour());
    else
        return m;
}
// A mix with weight k (in both lanes) whose ends are exact: 256 takes the
// source, 0 keeps the destination. The saturating mix already is.
template <class V, class A> typename V::R MixExact(typename V::R s, typename V::R d, typename V::R k)
{
    const typename V::R m = Ops<V>::Mix(s, d, k);
    if constexpr (plain<A>)
        return V::Select(V::Eq32(k, V::Set32(0x01000100u)), s,
                         V::Select(V::Eq32(k, V::Zero()), d, V::And(m, Ops<V>::Colour())));
    else
        return m;
}

// The vector form of a per-pixel operation; without one, the row is left to
// the compiler's vectoriser for this instruction set.
template <class V, class Op> struct Vec {
    static constexpr bool exists = false;
};

template <class V> struct Vec<V, OpCopy> {
    static constexpr bool exists = true;
    using R = typename V::R;
    explicit Vec(const KernelParams&) {}
    R operator()(R s, R) const { return s; }
};
template <class V, class A> struct Vec<V, OpKey<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    R key;
    explicit Vec(const KernelParams& p) : key(V::Set32(p.key)) {}
    R operator()(R s, R d) const { return V::Select(V::Eq32(s, key), d, s); }
};
// The mixes by the opacity have a form for each half of the weights
// (Ops::MixBy), chosen once per call (WithVec).
template <class V, class A> struct Vec<V, OpAlpha<A>> {
    static constexpr bool exists = true;
    static constexpr bool weightForms = true;
    using R = typename V::R;
    template <bool High> struct Form {
        R k;
        explicit Form(const KernelParams& p) : k(Ops<V>::template MixWeight<High>(p.w)) {}
        R operator()(R s, R d) const { return Mixed<V, A>(Ops<V>::template MixBy<High>(s, d, k)); }
    };
};
template <class V, class A> struct Vec<V, OpKeyAlpha<A>> {
    static constexpr bool exists = true;
    static constexpr bool weightForms = true;
    using R = typename V::R;
    template <bool High> struct Form {
        R k, key;
        explicit Form(const KernelParams& p) : k(Ops<V>::template MixWeight<High>(p.w)), key(V::Set32(p.key)) {}
        R operator()(R s, R d) const
        {
            return V::Select(V::Eq32(s, key), d, Mixed<V, A>(Ops<V>::template MixBy<High>(s, d, k)));
        }
    };
};
template <class V, class A> struct Vec<V, OpAdd<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    explicit Vec(const KernelParams&) {}
    R operator()(R s, R d) const
    {
        if constexpr (plain<A>)
            return V::Select(Ops<V>::Colour(), V::AddSat8(d, s), V::Add8(d, s));
        else
            return V::AddSat8(d, s);
    }
};
// A scaled source has alpha 0 in the plain class: the alpha byte stays.
template <class V, class A> struct Vec<V, OpAddAlpha<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    R w;
    explicit Vec(const KernelParams& p) : w(V::Set16(static_cast<short>(p.w))) {}
    R operator()(R s, R d) const
    {
        const R r = V::AddSat8(d, Ops<V>::Scale(s, w));
        if constexpr (plain<A>)
            return V::Select(Ops<V>::Colour(), r, d);
        else
            return r;
    }
};
template <class V, class A> struct Vec<V, OpSub<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    explicit Vec(const KernelParams&) {}
    R operator()(R s, R d) const
    {
        if constexpr (plain<A>)
            return V::Select(Ops<V>::Colour(), V::SubSat8(d, s), V::Sub8(d, s));
        else
            return V::SubSat8(d, s);
    }
};
template <class V, class A> struct Vec<V, OpSubAlpha<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    R w;
    explicit Vec(const KernelParams& p) : w(V::Set16(static_cast<short>(p.w))) {}
    R operator()(R s, R d) const
    {
        const R r = V::SubSat8(d, Ops<V>::Scale(s, w));
        if constexpr (plain<A>)
            return V::Select(Ops<V>::Colour(), r, d);
        else
            return r;
    }
};
// Groups wholly opaque or wholly clear are common in sprites: the mix of
// such a group is the source or the destination as the class mixes it.
template <class V> bool AllOpaque(typename V::R s) { return V::AllSet(s, V::Set32(0xFF000000u)); }
template <class V> bool AllClear(typename V::R s) { return V::NoneSet(s, V::Set32(0xFF000000u)); }

template <class V, class A> struct Vec<V, OpBlend<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    explicit Vec(const KernelParams&) {}
    R operator()(R s, R d) const
    {
        if (AllOpaque<V>(s)) return Mixed<V, A>(s);
        if (AllClear<V>(s)) return Mixed<V, A>(d);
        return Mixed<V, A>(Ops<V>::Mix(s, d, Ops<V>::AlphaWeight(s)));
    }
};
template <class V, class A> struct Vec<V, OpBlendAlpha<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    R w;
    bool full;
    explicit Vec(const KernelParams& p) : w(V::Set16(static_cast<short>(p.w))), full(p.w == 256) {}
    R operator()(R s, R d) const
    {
        if (full && AllOpaque<V>(s)) return Mixed<V, A>(s);
        if (AllClear<V>(s)) return Mixed<V, A>(d);
        return Mixed<V, A>(Ops<V>::Mix(s, d, Ops<V>::BlendWeight(s, w, full)));
    }
};
template <class V, class A> struct Vec<V, OpBlendFast<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    explicit Vec(const KernelParams&) {}
    R operator()(R s, R d) const
    {
        if (AllOpaque<V>(s)) return s;
        if (AllClear<V>(s)) return d;
        return MixExact<V, A>(s, d, Ops<V>::AlphaWeight(s));
    }
};
template <class V, class A> struct Vec<V, OpBlendFastAlpha<A>> {
    static constexpr bool exists = true;
    using R = typename V::R;
    R w;
    bool full;
    explicit Vec(const KernelParams& p) : w(V::Set16(static_cast<short>(p.w))), full(p.w == 256) {}
    R operator()(R s, R d) const
    {
        if (full && AllOpaque<V>(s)) return s;
        if (AllClear<V>(s)) return d;
        return MixExact<V, A>(s, d, Ops<V>::BlendWeight(s, w, full));
    }
};

// Calls body with the vector form of Op for the call's parameters.
template <class V, class Op, class F> [[gnu::always_inline]] inline void WithVec(const KernelParams& p, F body)
{
    if constexpr (requires { Vec<V, Op>::weightForms; }) {
        if (p.w >= 128)
            body(typename Vec<V, Op>::template Form<true>(p));
        else
            body(typename Vec<V, Op>::template Form<false>(p));
    } else {
        body(Vec<V, Op>(p));
    }
}

// Whole rows of the plain class's blends run the compiler's vectorised form
// of its 32-bit word arithmetic, which beats the 16-bit lanes there (its
// mixes by the opacity do not: the product's high half is shorter); its
// gathered rows still use the vector form.
template <class Op> inline constexpr bool compilerRows = false;
template <> inline constexpr bool compilerRows<OpBlend<X86Arith>> = true;
template <> inline constexpr bool compilerRows<OpBlendAlpha<X86Arith>> = true;
template <> inline constexpr bool compilerRows<OpBlendFast<X86Arith>> = true;
template <> inline constexpr bool compilerRows<OpBlendFastAlpha<X86Arith>> = true;

// The compiler's loop over the per-pixel operation (rows do not overlap).
template <class V, class Op> void PlainRow(PixelARGB* __restrict d, const PixelARGB* __restrict s, LONG n, Op op)
{
    for (LONG i = 0; i < n; ++i) op(d[i], s[i]);
}

// Applies Op to rows x n pixels. Rows shorter than a vector run the per-pixel
// operation; in longer ones whose length is no multiple of the vector, the
// last group overlaps the one before it, so it is computed first, from the
// pixels as they were. Every row has the same length: the loop for it is
// chosen once per call, which keeps short rows (sprites) free of per-row
// branches.
template <class V, class Op>
void Row(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
         const KernelParams& p)
{
    const Op op = MakeOp<Op>(p);
    if constexpr (Vec<V, Op>::exists && !compilerRows<Op>) {
        using R = typename V::R;
        if (n < V::N) {
            for (LONG j = 0; j < rows; ++j, d += ds, s += ss)
                for (LONG i = 0; i < n; ++i) op(d[i], s[i]);
            return;
        }
        WithVec<V, Op>(p, [=](const auto& v) mutable {
            if (n % V::N == 0) {
                for (LONG j = 0; j < rows; ++j, d += ds, s += ss)
                    for (LONG i = 0; i < n; i += V::N) V::Store(d + i, v(V::Load(s + i), V::Load(d + i)));
            } else {
                const LONG tail = n - V::N;
                for (LONG j = 0; j < rows; ++j, d += ds, s += ss) {
                    const R last = v(V::Load(s + tail), V::Load(d + tail));
                    for (LONG i = 0; i < tail; i += V::N) V::Store(d + i, v(V::Load(s + i), V::Load(d + i)));
                    V::Store(d + tail, last);
                }
            }
        });
    } else {
        for (LONG j = 0; j < rows; ++j, d += ds, s += ss) PlainRow<V>(d, s, n, op);
    }
}

// Applies Op to rows whose source pixels are sRows[j][plan[i]], the same
// way; the gatherer V::WithGather picks for the plan (once per call) reads
// group k (pixels from i on) of the prepared plan.
template <class V, class Op>
void GatherRow(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* const* sRows, LONG rows, LONG width,
               const std::int32_t* plan, LONG n, const KernelParams& p)
{
    const Op op = MakeOp<Op>(p);
    if constexpr (Vec<V, Op>::exists) {
        using R = typename V::R;
        if (n < V::N) {
            for (LONG j = 0; j < rows; ++j, d += ds)
                for (LONG i = 0; i < n; ++i) op(d[i], sRows[j][plan[i]]);
            return;
        }
        WithVec<V, Op>(p, [=](const auto& v) mutable {
            V::WithGather(plan, n, [=](const auto& gather) mutable {
                if (n % V::N == 0) {
                    for (LONG j = 0; j < rows; ++j, d += ds) {
                        const PixelARGB* s = sRows[j];
                        for (LONG i = 0, k = 0; i < n; i += V::N, ++k)
                            V::Store(d + i, v(gather(s, width, plan, n, k, i), V::Load(d + i)));
                    }
                    return;
                }
                const LONG tail = n - V::N, tailGroup = n / V::N;
                for (LONG j = 0; j < rows; ++j, d += ds) {
                    const PixelARGB* s = sRows[j];
                    const R last = v(gather(s, width, plan, n, tailGroup, tail), V::Load(d + tail));
                    for (LONG i = 0, k = 0; i < tail; i += V::N, ++k)
                        V::Store(d + i, v(gather(s, width, plan, n, k, i), V::Load(d + i)));
                    V::Store(d + tail, last);
                }
            });
        });
    } else {
        for (LONG j = 0; j < rows; ++j, d += ds)
            for (LONG i = 0; i < n; ++i) op(d[i], sRows[j][plan[i]]);
    }
}

// Applies Op to the spans of one row, each span like a row of its own.
template <class V, class Op>
void SpanRow(PixelARGB* d, const PixelARGB* s, const std::int32_t* spans, LONG count, const KernelParams& p)
{
    using R = typename V::R;
    const Op op = MakeOp<Op>(p);
    WithVec<V, Op>(p, [=](const auto& v) {
        for (LONG k = 0; k < count; ++k) {
            const LONG b = spans[2 * k], n = spans[2 * k + 1] - b;
            PixelARGB* dk = d + b;
            const PixelARGB* sk = s + b;
            if (n < V::N) {
                for (LONG i = 0; i < n; ++i) op(dk[i], sk[i]);
                continue;
            }
            const R last = v(V::Load(sk + n - V::N), V::Load(dk + n - V::N));
            for (LONG i = 0; i < n - V::N; i += V::N) V::Store(dk + i, v(V::Load(sk + i), V::Load(dk + i)));
            V::Store(dk + n - V::N, last);
        }
    });
}

// The spans of a row from one bit per pixel other than the key, a vector
// at a time: the bits where a pixel differs from the one before start and
// end the spans in turn.
struct SpanMarks {
    std::int32_t* spans;
    LONG most;  // past this many entries the spans are too many (count x 16 > n)
    LONG e = 0;
    unsigned inside = 0;
    // Bits m of the len pixels from i on.
    [[gnu::always_inline]] void Add(LONG i, unsigned m, LONG len)
    {
        unsigned t = (m ^ ((m << 1) | inside)) & ((2u << (len - 1)) - 1);
        inside = (m >> (len - 1)) & 1;
        if (e > most) return;
        while (t != 0) {
            spans[e++] = static_cast<std::int32_t>(i + __builtin_ctz(t));
            t &= t - 1;
        }
    }
    [[gnu::always_inline]] LONG Finish(LONG n)
    {
        if (inside && e <= most) spans[e++] = static_cast<std::int32_t>(n);
        const LONG count = e / 2;
        return e <= most && count * 16 <= n ? count : -1;
    }
};

// Gathers one source row into buf through the prepared plan (as the copy
// gatherer does) and finds its spans from the gathered vectors.
template <class V>
LONG GatherSpans(PixelARGB* buf, const PixelARGB* s, LONG width, const std::int32_t* plan, LONG n, PixelARGB key,
                 std::int32_t* spans)
{
    using R = typename V::R;
    SpanMarks marks{spans, 2 * (n / 16) + 1};
    if (n < V::N) {
        unsigned m = 0;
        for (LONG i = 0; i < n; ++i) {
            buf[i] = s[plan[i]];
            m |= static_cast<unsigned>(buf[i] != key) << i;
        }
        marks.Add(0, m, n);
        return marks.Finish(n);
    }
    const R k = V::Set32(key);
    constexpr unsigned all = (1u << V::N) - 1;
    V::WithGather(plan, n, [&](const auto& gather) {
        LONG i = 0;
        for (LONG g = 0; i + V::N <= n; i += V::N, ++g) {
            const R v = gather(s, width, plan, n, g, i);
            V::Store(buf + i, v);
            marks.Add(i, ~V::Mask32(V::Eq32(v, k)) & all, V::N);
        }
        if (i < n) {
            // the last group ends the row, overlapping the one before it
            const R v = gather(s, width, plan, n, n / V::N, n - V::N);
            V::Store(buf + n - V::N, v);
            marks.Add(i, (~V::Mask32(V::Eq32(v, k)) & all) >> (V::N - (n - i)), n - i);
        }
    });
    return marks.Finish(n);
}

// One kernel per blend operation of the list, for the class whose
// arithmetic is A.
template <class V, class A> KernelTable MakeTable()
{
    KernelTable t{};
#define SDIB32GL_KERNEL(Name, slot, PixelOp, ...)                                                                      \
    t.slot = &Row<V, PixelOp<A>>;                                                                                      \
    t.slot##Gather = &GatherRow<V, PixelOp<A>>;
    SDIB32GL_OPERATIONS(SDIB32GL_KERNEL, SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_SKIP)
#undef SDIB32GL_KERNEL
    t.prepareGather = &V::PrepareGather;
    t.copy = &Row<V, OpCopy>;
    t.copyGather = &GatherRow<V, OpCopy>;
    t.keySpans = &SpanRow<V, OpCopy>;
    t.keyAlphaSpans = &SpanRow<V, OpAlpha<A>>;
    t.gatherSpans = &GatherSpans<V>;
    t.regather = V::regather;
    return t;
}

}  // namespace sdib::simd
