// Row kernels of the plain class: its 32-bit word arithmetic, unchanged,
// compiled once per instruction set for the vectoriser. Included inside an
// unnamed namespace, together with the arithmetic, so that nothing compiled
// with wider instructions is shared with other files.

template <class F> inline void PlainRow(PixelARGB* __restrict d, const PixelARGB* __restrict s, LONG n, F f)
{
    for (LONG i = 0; i < n; ++i) d[i] = f(s[i], d[i]);
}
template <class F>
inline void PlainRows(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows, F f)
{
    for (LONG j = 0; j < rows; ++j, d += ds, s += ss) PlainRow(d, s, n, f);
}

using A = sdib::X86Arith;

void PKey(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const ::sdib::KernelParams& p)
{
    const PixelARGB key = p.key;
    PlainRows(d, ds, s, ss, n, rows, [key](PixelARGB sv, PixelARGB dv) { return sv != key ? sv : dv; });
}
void PAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
            const ::sdib::KernelParams& p)
{
    const unsigned w = p.w;
    PlainRows(d, ds, s, ss, n, rows, [w](PixelARGB sv, PixelARGB dv) { return A::Mix(sv, dv, w); });
}
void PKeyAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const ::sdib::KernelParams& p)
{
    const unsigned w = p.w;
    const PixelARGB key = p.key;
    PlainRows(d, ds, s, ss, n, rows, [w, key](PixelARGB sv, PixelARGB dv) {
        PixelARGB m = A::Mix(sv, dv, w);
        return sv != key ? m : dv;
    });
}
void PAdd(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const ::sdib::KernelParams&)
{
    PlainRows(d, ds, s, ss, n, rows, [](PixelARGB sv, PixelARGB dv) { return A::Add(sv, dv); });
}
void PAddAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const ::sdib::KernelParams& p)
{
    const unsigned w = p.w;
    PlainRows(d, ds, s, ss, n, rows, [w](PixelARGB sv, PixelARGB dv) { return A::Add(A::Scale(sv, w), dv); });
}
void PSub(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
          const ::sdib::KernelParams&)
{
    PlainRows(d, ds, s, ss, n, rows, [](PixelARGB sv, PixelARGB dv) { return A::Sub(sv, dv); });
}
void PSubAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
               const ::sdib::KernelParams& p)
{
    const unsigned w = p.w;
    PlainRows(d, ds, s, ss, n, rows, [w](PixelARGB sv, PixelARGB dv) { return A::Sub(A::Scale(sv, w), dv); });
}
void PBlend(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
            const ::sdib::KernelParams&)
{
    PlainRows(d, ds, s, ss, n, rows, [](PixelARGB sv, PixelARGB dv) { return A::Mix(sv, dv, sdib::AlphaWeight(sv)); });
}
void PBlendAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
                 const ::sdib::KernelParams& p)
{
    const unsigned w = p.w;
    PlainRows(d, ds, s, ss, n, rows,
              [w](PixelARGB sv, PixelARGB dv) { return A::Mix(sv, dv, (w * sdib::AlphaWeight(sv)) >> 8); });
}
void PBlendFast(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
                const ::sdib::KernelParams&)
{
    PlainRows(d, ds, s, ss, n, rows, [](PixelARGB sv, PixelARGB dv) {
        const unsigned a = sv >> 24;
        const PixelARGB m = A::Mix(sv, dv, a + (a >> 7));
        return a == 255 ? sv : a == 0 ? dv : m;
    });
}
void PBlendFastAlpha(PixelARGB* d, std::ptrdiff_t ds, const PixelARGB* s, std::ptrdiff_t ss, LONG n, LONG rows,
                     const ::sdib::KernelParams& p)
{
    const unsigned w = p.w;
    PlainRows(d, ds, s, ss, n, rows, [w](PixelARGB sv, PixelARGB dv) {
        const unsigned k = (w * sdib::AlphaWeight(sv)) >> 8;
        const PixelARGB m = A::Mix(sv, dv, k);
        return k == 256 ? sv : k == 0 ? dv : m;
    });
}

::sdib::KernelTable MakePlainTable()
{
    ::sdib::KernelTable t{};
    t.key = PKey;
    t.alpha = PAlpha;
    t.keyAlpha = PKeyAlpha;
    t.add = PAdd;
    t.addAlpha = PAddAlpha;
    t.sub = PSub;
    t.subAlpha = PSubAlpha;
    t.blend = PBlend;
    t.blendAlpha = PBlendAlpha;
    t.blendFast = PBlendFast;
    t.blendFastAlpha = PBlendFastAlpha;
    return t;
}
