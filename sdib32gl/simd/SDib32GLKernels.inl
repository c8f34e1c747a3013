// Row kernels of the saturating class, written once over a vector type V
// (SSE2: 4 pixels, AVX2: 8 pixels). Included by one file per instruction
// set inside an unnamed namespace, so nothing here is shared between them.
// Every result is exact: mix = ((d << 8) + (s - d) * w) >> 8 stays within
// 16-bit lanes, saturating forms use the unsigned saturating byte ops.

template <class V>
struct Ops {
    using R = typename V::R;
    static R Mix(R s, R d, R wlo, R whi)
    {
        const R z = V::Zero();
        R sl = V::Lo8(s, z), sh = V::Hi8(s, z), dl = V::Lo8(d, z), dh = V::Hi8(d, z);
        R rl = V::Srl16(V::Add16(V::Sll16(dl), V::Mul16(V::Sub16(sl, dl), wlo)));
        R rh = V::Srl16(V::Add16(V::Sll16(dh), V::Mul16(V::Sub16(sh, dh), whi)));
        return V::Pack(rl, rh);
    }
    static R Scale(R s, R w)
    {
        const R z = V::Zero();
        return V::Pack(V::Srl16(V::Mul16(V::Lo8(s, z), w)), V::Srl16(V::Mul16(V::Hi8(s, z), w)));
    }
    // Per-pixel alpha weights A + (A >> 7) in both halves.
    static void AlphaWeights(R s, R& wlo, R& whi)
    {
        const R z = V::Zero();
        R al = V::SplatAlpha(V::Lo8(s, z)), ah = V::SplatAlpha(V::Hi8(s, z));
        wlo = V::Add16(al, V::Srl7(al));
        whi = V::Add16(ah, V::Srl7(ah));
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
void KKey(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams& p)
{
    const auto key = V::Set32(p.key);
    ForRow<V>(d, ds, s, ss, n, rows, [key](auto sv, auto dv) { return V::Select(V::Eq32(sv, key), dv, sv); });
}
template <class V>
void KAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows, [w](auto sv, auto dv) { return Ops<V>::Mix(sv, dv, w, w); });
}
template <class V>
void KKeyAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    const auto key = V::Set32(p.key);
    ForRow<V>(d, ds, s, ss, n, rows, [w, key](auto sv, auto dv) {
        return V::Select(V::Eq32(sv, key), dv, Ops<V>::Mix(sv, dv, w, w));
    });
}
template <class V>
void KAdd(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams&)
{
    ForRow<V>(d, ds, s, ss, n, rows, [](auto sv, auto dv) { return V::AddSat8(dv, sv); });
}
template <class V>
void KAddAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows, [w](auto sv, auto dv) { return V::AddSat8(dv, Ops<V>::Scale(sv, w)); });
}
template <class V>
void KSub(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams&)
{
    ForRow<V>(d, ds, s, ss, n, rows, [](auto sv, auto dv) { return V::SubSat8(dv, sv); });
}
template <class V>
void KSubAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams& p)
{
    const auto w = V::Set16(static_cast<short>(p.w));
    ForRow<V>(d, ds, s, ss, n, rows, [w](auto sv, auto dv) { return V::SubSat8(dv, Ops<V>::Scale(sv, w)); });
}
// Per-pixel alpha: groups that are wholly opaque are stored, wholly
// transparent ones skipped; the mix gives the same result for both.
template <class V>
void KBlend(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams&)
{
    const auto am = V::Set32(0xFF000000u);
    ForRow<V>(d, ds, s, ss, n, rows, [am](auto sv, auto dv) {
        auto a = V::And(sv, am);
        if (V::AllTrue(V::Eq32(a, am))) return sv;
        if (V::AllTrue(V::Eq32(a, V::Zero()))) return dv;
        typename V::R wl, wh;
        Ops<V>::AlphaWeights(sv, wl, wh);
        return Ops<V>::Mix(sv, dv, wl, wh);
    });
}
template <class V>
void KBlendAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, const KernelParams& p)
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
        typename V::R wl, wh;
        Ops<V>::AlphaWeights(sv, wl, wh);
        wl = V::Srl16(V::Mul16(wl, w));
        wh = V::Srl16(V::Mul16(wh, w));
        return Ops<V>::Mix(sv, dv, wl, wh);
    });
}

template <class V>
KernelTable MakeTable()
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
