// The filtered blit's rows with SSE2: one pixel's four bytes of two taps in
// eight 16-bit lanes, the same integer steps as the portable rows.
#include <emmintrin.h>

#include "sdib32gl/SDib32GLSmooth.h"

namespace sdib::sse2 {
namespace {

// Scales 32-bit pixels by bilinear filtering with weights out of 256 and writes them in one of
// five modes, fixed at compile time so the loops test no mode. Row does a whole destination pixel
// at once from four source taps. The other route splits the work: Across filters a source row
// horizontally into 8-bit pixels, then DownRow blends two such rows vertically. Both routes round
// after each direction, so in the modes DownRow serves they give the same bytes for the same taps
// and weights.
enum class Mode : unsigned { copy, key, keyAlpha, add, addAlpha };

// The four taps filtered, in the low four lanes.
[[gnu::always_inline]] inline __m128i Filter(PixelARGB a, PixelARGB b, PixelARGB c, PixelARGB e, __m128i wx, __m128i wy)
{
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    // Pixel a fills the low four lanes and b the high four, matching wx with 256 - fx low and fx
    // high. For bytes 100 and 200 with fx 64, the sum is 100 * 192 + 200 * 64 + 128 = 32128, and
    // the shift gives 125.
    __m128i top = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b))), zero);
    __m128i bottom = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(c)), _mm_cvtsi32_si128(static_cast<int>(e))), zero);
    top = _mm_mullo_epi16(top, wx);
    bottom = _mm_mullo_epi16(bottom, wx);
    // Each sum is at most 255 * 256 + 128, within 16 unsigned bits.
    top = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top, _mm_srli_si128(top, 8)), round), 8);
    bottom = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(bottom, _mm_srli_si128(bottom, 8)), round), 8);
    // The upper row's result must sit in the low lanes, where wy holds 256 - fy.
    __m128i v = _mm_mullo_epi16(_mm_unpacklo_epi64(top, bottom), wy);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_srli_si128(v, 8)), round), 8);
}

template <Mode M>
void Row(PixelARGB* d, const PixelARGB* r0, const PixelARGB* r1, const SmoothColumn* col, LONG n, const SmoothParams& p)
{
    const __m128i zero = _mm_setzero_si128();
    const unsigned fy = p.fy;
    // The arguments run from the highest lane down, so the lower row's weight comes first.
    const __m128i wy = _mm_set_epi16(short(fy), short(fy), short(fy), short(fy), short(256 - fy), short(256 - fy),
                                     short(256 - fy), short(256 - fy));
    const __m128i w = _mm_set1_epi16(short(p.w)), rest = _mm_set1_epi16(short(256 - p.w));
    for (LONG i = 0; i < n; ++i) {
        const SmoothColumn& c = col[i];
        // In the key modes a false from FixKeyTaps skips the pixel and leaves d[i] as it was.
        PixelARGB t00 = r0[c.x0], t01 = r0[c.x1], t10 = r1[c.x0], t11 = r1[c.x1];
        if constexpr (M == Mode::key || M == Mode::keyAlpha)
            if (!FixKeyTaps(t00, t01, t10, t11, c.fx, fy, p.key)) continue;
        const short fx = short(c.fx), gx = short(256 - c.fx);
        const __m128i wx = _mm_set_epi16(fx, fx, fx, fx, gx, gx, gx, gx);
        __m128i v = Filter(t00, t01, t10, t11, wx, wy);
        if constexpr (M == Mode::keyAlpha) {
            const __m128i dv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(d[i])), zero);
            // The weights sum to 256, so the total stays within 255 * 256 and needs no wider
            // lanes. This step truncates: 200 over 100 with p.w 128 gives (25600 + 12800) >> 8 =
            // 150.
            v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, w), _mm_mullo_epi16(dv, rest)), 8);
        }
        if constexpr (M == Mode::addAlpha) v = _mm_srli_epi16(_mm_mullo_epi16(v, w), 8);
        __m128i out = _mm_packus_epi16(v, zero);
        if constexpr (M == Mode::add || M == Mode::addAlpha)
            out = _mm_adds_epu8(out, _mm_cvtsi32_si128(static_cast<int>(d[i])));
        d[i] = static_cast<PixelARGB>(_mm_cvtsi128_si32(out));
    }
}

// The result depends on the columns but not on fy, so one filtered row can serve several
// destination rows.
void Across(PixelARGB* h, const PixelARGB* s, const SmoothColumn* col, LONG n)
{
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    for (LONG i = 0; i < n; ++i) {
        const SmoothColumn& c = col[i];
        const short fx = short(c.fx), gx = short(256 - c.fx);
        const __m128i wx = _mm_set_epi16(fx, fx, fx, fx, gx, gx, gx, gx);
        __m128i t = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(s[c.x0])),
                                                         _mm_cvtsi32_si128(static_cast<int>(s[c.x1]))),
                                      zero);
        t = _mm_mullo_epi16(t, wx);
        t = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_si128(t, 8)), round), 8);
        h[i] = static_cast<PixelARGB>(_mm_cvtsi128_si32(_mm_packus_epi16(t, zero)));
    }
}

// v for eight bytes (two pixels) of each row, in 16-bit lanes.
[[gnu::always_inline]] inline __m128i Down(__m128i h0, __m128i h1, __m128i wy0, __m128i wy1)
{
    // At most 255 * 256 + 128: within 16 unsigned bits.
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(h0, wy0), _mm_mullo_epi16(h1, wy1)), _mm_set1_epi16(128)), 8);
}

// The weight scales the source before the saturating add, so d keeps its full value and sums above
// 255 stop there.
template <Mode M> [[gnu::always_inline]] inline __m128i Combine(__m128i lo, __m128i hi, __m128i d, __m128i w)
{
    if constexpr (M == Mode::addAlpha) {
        lo = _mm_srli_epi16(_mm_mullo_epi16(lo, w), 8);
        hi = _mm_srli_epi16(_mm_mullo_epi16(hi, w), 8);
    }
    __m128i v = _mm_packus_epi16(lo, hi);
    if constexpr (M != Mode::copy) v = _mm_adds_epu8(v, d);
    return v;
}

template <Mode M> void DownRow(PixelARGB* d, const PixelARGB* h0, const PixelARGB* h1, LONG n, const SmoothParams& p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i wy0 = _mm_set1_epi16(short(256 - p.fy)), wy1 = _mm_set1_epi16(short(p.fy));
    const __m128i w = _mm_set1_epi16(short(p.w));
    LONG i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + i));
        const __m128i lo = Down(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), wy0, wy1);
        const __m128i hi = Down(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), wy0, wy1);
        __m128i dv = zero;
        // Copy mode never needs the old destination, so the load is left out.
        if constexpr (M != Mode::copy) dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Combine<M>(lo, hi, dv, w));
    }
    // The last one to three pixels go through the same Down and Combine with an empty high half,
    // so their rounding matches the blocks of four.
    for (; i < n; ++i) {
        const __m128i a = _mm_cvtsi32_si128(static_cast<int>(h0[i]));
        const __m128i b = _mm_cvtsi32_si128(static_cast<int>(h1[i]));
        const __m128i lo = Down(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), wy0, wy1);
        const __m128i dv = _mm_cvtsi32_si128(static_cast<int>(d[i]));
        d[i] = static_cast<PixelARGB>(_mm_cvtsi128_si32(Combine<M>(lo, zero, dv, w)));
    }
}

// Both lists follow the order of Mode. The key modes have no DownRow, because FixKeyTaps needs the
// four unfiltered taps, which Across has already merged; a caller must use Row for them.
constexpr SmoothTable table = {
    {Row<Mode::copy>, Row<Mode::key>, Row<Mode::keyAlpha>, Row<Mode::add>, Row<Mode::addAlpha>},
    Across,
    {DownRow<Mode::copy>, nullptr, nullptr, DownRow<Mode::add>, DownRow<Mode::addAlpha>},
};

}  // namespace

const SmoothTable* Smooth() { return &table; }

}  // namespace sdib::sse2
