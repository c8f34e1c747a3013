// Row kernels of the saturating class, written once over a vector type V
// (SSE2: 4 pixels, AVX2: 8 pixels). Included by one file per instruction
// set inside an unnamed namespace, so nothing here is shared between them.
// Every result is exact: mix = ((d << 8) + (s - d) * w) >> 8 stays within
// 16-bit lanes, saturating forms use the unsigned saturating byte ops.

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
    static R Scale(R s, R w)
    {
        const R rb = V::Srl16(V::Mul16(V::And(s, V::Set32(0x00FF00FFu)), w));
        const R ag = V::And(V::Mul16(V::Srl16(s), w), V::Set32(0xFF00FF00u));
        return V::Or(rb, ag);
    }
    // Per-pixel alpha weights A + (A >> 7), in both lanes of each pixel.
    static R AlphaWeight(R s)
    {
        const R a = V::Srl32by24(s);
        const R w = V::Add16(a, V::Srl7(a));
        return V::Or(w, V::Sll32by16(w));
    }
};

// Runs f over rows of n pixels, each row's tail through a padded copy.
template <class V, class F>
inline void ForRow(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, F f)
{
    using R = typename V::R;
    for (LONG j = 0; j < rows; ++j, d += ds, s += ss) {
        LONG i = 0;
        for (; i + V::N <= n; i += V::N) {
            R sv = V::Load(s + i), dv = V::Load(d + i);
            V::Store(d + i, f(sv, dv));
        }
        if (i < n) {
            PixelARGB bs[V::N] = {}, bd[V::N] = {};
            const size_t rest = static_cast<size_t>(n - i) * 4;
            std::memcpy(bs, s + i, rest);
            std::memcpy(bd, d + i, rest);
            V::Store(bd, f(V::Load(bs), V::Load(bd)));
            std::memcpy(d + i, bd, rest);
        }
    }
}

template <class V>
void KKey(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const KernelParams& p)
{
    const auto key = V::Set32(p.key);
    ForRow<V>(d, ds, s, ss, n, rows, [key](auto sv, auto dv) { return V::Select(V::Eq32(sv, key), dv, sv); });
}
template <class V>
void KAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
            const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows, [w](auto sv, auto dv) { return Ops<V>::Mix(sv, dv, w); });
}
template <class V>
void KKeyAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    const auto key = V::Set32(p.key);
    ForRow<V>(d, ds, s, ss, n, rows,
              [w, key](auto sv, auto dv) { return V::Select(V::Eq32(sv, key), dv, Ops<V>::Mix(sv, dv, w)); });
}
template <class V>
void KAdd(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const KernelParams&)
{
    ForRow<V>(d, ds, s, ss, n, rows, [](auto sv, auto dv) { return V::AddSat8(dv, sv); });
}
template <class V>
void KAddAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows, [w](auto sv, auto dv) { return V::AddSat8(dv, Ops<V>::Scale(sv, w)); });
}
template <class V>
void KSub(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const KernelParams&)
{
    ForRow<V>(d, ds, s, ss, n, rows, [](auto sv, auto dv) { return V::SubSat8(dv, sv); });
}
template <class V>
void KSubAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows, [w](auto sv, auto dv) { return V::SubSat8(dv, Ops<V>::Scale(sv, w)); });
}
// Per-pixel alpha: groups that are wholly opaque are stored, wholly
// transparent ones skipped; the mix gives the same result for both.
template <class V>
void KBlend(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
            const KernelParams&)
{
    const auto am = V::Set32(0xFF000000u);
    ForRow<V>(d, ds, s, ss, n, rows, [am](auto sv, auto dv) {
        auto a = V::And(sv, am);
        if (V::AllTrue(V::Eq32(a, am))) return sv;
        if (V::AllTrue(V::Eq32(a, V::Zero()))) return dv;
        return Ops<V>::Mix(sv, dv, Ops<V>::AlphaWeight(sv));
    });
}
template <class V>
void KBlendAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
                 const KernelParams& p)
{
    if (p.w == 256) {
        KBlend<V>(d, ds, s, ss, n, rows, p);
        return;
    }
    // w <= 255 here, so w * wA fits 16 bits.
    const auto w = V::Set16(static_cast<short>(p.w));
    const auto am = V::Set32(0xFF000000u);
    ForRow<V>(d, ds, s, ss, n, rows, [w, am](auto sv, auto dv) {
        if (V::AllTrue(V::Eq32(V::And(sv, am), V::Zero()))) return dv;
        return Ops<V>::Mix(sv, dv, V::Srl16(V::Mul16(Ops<V>::AlphaWeight(sv), w)));
    });
}

// The plain class's additions and subtractions: colour bytes saturate as
// above, its alpha byte wraps (whole source) or stays (scaled source).
template <class V>
void XAdd(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const KernelParams&)
{
    const auto colour = V::Set32(0x00FFFFFFu);
    ForRow<V>(d, ds, s, ss, n, rows,
              [colour](auto sv, auto dv) { return V::Select(colour, V::AddSat8(dv, sv), V::Add8(dv, sv)); });
}
template <class V>
void XAddAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const KernelParams& p)
{
    const auto colour = V::Set32(0x00FFFFFFu);
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows,
              [colour, w](auto sv, auto dv) { return V::Select(colour, V::AddSat8(dv, Ops<V>::Scale(sv, w)), dv); });
}
template <class V>
void XSub(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const KernelParams&)
{
    const auto colour = V::Set32(0x00FFFFFFu);
    ForRow<V>(d, ds, s, ss, n, rows,
              [colour](auto sv, auto dv) { return V::Select(colour, V::SubSat8(dv, sv), V::Sub8(dv, sv)); });
}
template <class V>
void XSubAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const KernelParams& p)
{
    const auto colour = V::Set32(0x00FFFFFFu);
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows,
              [colour, w](auto sv, auto dv) { return V::Select(colour, V::SubSat8(dv, Ops<V>::Scale(sv, w)), dv); });
}
template <class V> void PatchPlain(KernelTable& t)
{
    t.add = XAdd<V>;
    t.addAlpha = XAddAlpha<V>;
    t.sub = XSub<V>;
    t.subAlpha = XSubAlpha<V>;
}

template <class V> KernelTable MakeTable()
{
    KernelTable t{};
    t.key = KKey<V>;
    t.alpha = KAlpha<V>;
    t.keyAlpha = KKeyAlpha<V>;
    t.add = KAdd<V>;
    t.addAlpha = KAddAlpha<V>;
    t.sub = KSub<V>;
    t.subAlpha = KSubAlpha<V>;
    t.blend = KBlend<V>;
    t.blendAlpha = KBlendAlpha<V>;
    // With mixed alpha the fast forms give exactly the results of the plain ones.
    t.blendFast = KBlend<V>;
    t.blendFastAlpha = KBlendAlpha<V>;
    return t;
}
