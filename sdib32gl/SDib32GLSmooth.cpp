/*
 * Draws a stretched source with bilinear filtering, in modes that copy, key or add. BltSmooth
 * settles sizes and clipping, then works through the visible area in column chunks: ColumnAt turns
 * each destination column and row into two source positions and a weight, and a kernel table
 * chosen by SIMD level does the pixels. Modes without a key filter source rows across, hold two of
 * them and blend those down; keyed modes read all four taps. Both paths must round alike.
 */
#include "sdib32gl/SDib32GLSmooth.h"

#include <algorithm>

#include "sdib32gl/SDib32GLBase.h"
#include "sdib32gl/SDib32GLBlit.h"

namespace sdib {
namespace {

// The values index both kernel arrays of SmoothTable by the caller's mode number, so portableTable
// lists its kernels in this order.
enum class Mode : unsigned { copy, key, keyAlpha, add, addAlpha };

inline unsigned Channel(PixelARGB p, int shift) { return (p >> shift) & 0xFFu; }

// The weights of a pair sum to 256, so 255 stays 255 and no result leaves the byte. Taps 0 and 255
// with fx 64 give (255 * 64 + 128) >> 8 = 64.
inline unsigned Filter(PixelARGB a, PixelARGB b, PixelARGB c, PixelARGB e, unsigned fx, unsigned fy, int shift)
{
    const unsigned h0 = (Channel(a, shift) * (256 - fx) + Channel(b, shift) * fx + 128) >> 8;
    const unsigned h1 = (Channel(c, shift) * (256 - fx) + Channel(e, shift) * fx + 128) >> 8;
    return (h0 * (256 - fy) + h1 * fy + 128) >> 8;
}

template <Mode M>
void PortableRow(PixelARGB* d, const PixelARGB* r0, const PixelARGB* r1, const SmoothColumn* col, LONG n,
                 const SmoothParams& p)
{
    const unsigned fy = p.fy, w = p.w;
    for (LONG i = 0; i < n; ++i) {
        const SmoothColumn& c = col[i];
        PixelARGB t00 = r0[c.x0], t01 = r0[c.x1], t10 = r1[c.x0], t11 = r1[c.x1];
        // FixKeyTaps also rewrites the taps, so it has to run before the filter, or the key colour
        // would bleed into edges. A keyed pixel leaves d[i] untouched.
        if constexpr (M == Mode::key || M == Mode::keyAlpha)
            if (!FixKeyTaps(t00, t01, t10, t11, c.fx, fy, p.key)) continue;
        PixelARGB out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            unsigned v = Filter(t00, t01, t10, t11, c.fx, fy, shift);
            const unsigned dc = Channel(d[i], shift);
            if constexpr (M == Mode::keyAlpha) v = (v * w + dc * (256 - w)) >> 8;
            if constexpr (M == Mode::addAlpha) v = (v * w) >> 8;
            if constexpr (M == Mode::add || M == Mode::addAlpha) v = std::min(v + dc, 255u);
            out |= static_cast<PixelARGB>(v) << shift;
        }
        d[i] = out;
    }
}

void PortableAcross(PixelARGB* h, const PixelARGB* s, const SmoothColumn* col, LONG n)
{
    for (LONG i = 0; i < n; ++i) {
        const SmoothColumn& c = col[i];
        const PixelARGB a = s[c.x0], b = s[c.x1];
        PixelARGB out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= static_cast<PixelARGB>((Channel(a, shift) * (256 - c.fx) + Channel(b, shift) * c.fx + 128) >> 8)
                   << shift;
        h[i] = out;
    }
}

template <Mode M>
void PortableDown(PixelARGB* d, const PixelARGB* h0, const PixelARGB* h1, LONG n, const SmoothParams& p)
{
    const unsigned fy = p.fy, w = p.w;
    for (LONG i = 0; i < n; ++i) {
        PixelARGB out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            unsigned v = (Channel(h0[i], shift) * (256 - fy) + Channel(h1[i], shift) * fy + 128) >> 8;
            if constexpr (M == Mode::addAlpha) v = (v * w) >> 8;
            if constexpr (M != Mode::copy) v = std::min(v + Channel(d[i], shift), 255u);
            out |= static_cast<PixelARGB>(v) << shift;
        }
        d[i] = out;
    }
}

// The keyed modes have no down kernel: once a row is filtered across, its pixels no longer show
// which taps were the key. BltSmooth then falls back to taps.
constexpr SmoothTable portableTable = {
    {PortableRow<Mode::copy>, PortableRow<Mode::key>, PortableRow<Mode::keyAlpha>, PortableRow<Mode::add>,
     PortableRow<Mode::addAlpha>},
    PortableAcross,
    {PortableDown<Mode::copy>, nullptr, nullptr, PortableDown<Mode::add>, PortableDown<Mode::addAlpha>},
};

// Column c's two source columns and weight, for destination pixel i of n
// across a source of m pixels from s0, pixel centres aligned; reversed:
// counted from the far end (a mirrored axis).
inline SmoothColumn ColumnAt(std::int64_t i, std::int64_t n, std::int64_t m, std::int64_t s0, bool reversed)
{
    if (reversed) i = n - 1 - i;
    // The centre of pixel i lies at (i + 1/2) * m / n - 1/2. Enlarging m = 2 to n = 4, pixel 1
    // gives u = 64: column 0, with weight 64 for column 1. Pixel 0 gives -64 and is held at the
    // edge.
    std::int64_t u = ((2 * i + 1) * m - n) * 256 / (2 * n);  // 1/256 source pixels
    if (u < 0) u = 0;
    std::int64_t x0 = u >> 8;
    std::uint32_t f = static_cast<std::uint32_t>(u & 255);
    // The last source column has no neighbour to blend with, so its weight drops to 0 and x1 below
    // stays inside the source.
    if (x0 >= m - 1) {
        x0 = m - 1;
        f = 0;
    }
    const std::int64_t x1 = f ? x0 + 1 : x0;
    return {static_cast<std::int32_t>(s0 + x0), static_cast<std::int32_t>(s0 + x1), f};
}

}  // namespace

const SmoothTable* SmoothTableFor(SimdLevel level)
{
    if (level > BestSimdLevel()) return nullptr;
#if defined(__x86_64__) || defined(__i386__)
    // The filter is bound by its loads; wider registers gain little, so
    // AVX2 runs the SSE2 rows.
    if (level >= SimdLevel::SSE2) return sse2::Smooth();
#endif
    return &portableTable;
}

const SmoothTable* ActiveSmoothTable() { return SmoothTableFor(ActiveSimdLevel()); }

}  // namespace sdib

HRESULT CSDib32GLBase::BltSmooth(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                 const SIZE* srcSize, DWORD mode, LONG opacity)
{
    if (mode >= sdib::smoothModeCount) return E_INVALIDARG;
    // Copies take either class, blends their own, as the straight blits do.
    const bool sameClassOnly = mode != SDIB_SMOOTH_COPY && mode != SDIB_SMOOTH_KEY;
    sdib::Extents e;
    HRESULT hr = sdib::ResolveExtents(this, src, sameClassOnly, dstSize, srcPos, srcSize, &e);
    if (FAILED(hr)) return hr;
    if (e.src == this) return E_INVALIDARG;  // it would read pixels it has written
    if (x >= clipRight || y >= clipBottom) return SDIB_E_CLIPPED;
    const std::int64_t left = std::max<std::int64_t>(x, clipLeft), right = std::min<std::int64_t>(x + e.W, clipRight);
    const std::int64_t top = std::max<std::int64_t>(y, clipTop), bottom = std::min<std::int64_t>(y + e.H, clipBottom);
    if (left >= right || top >= bottom) return SDIB_E_CLIPPED;

    const sdib::SmoothTable& k = *sdib::ActiveSmoothTable();
    const sdib::SmoothDownKernel down = k.down[mode];
    const unsigned a = static_cast<unsigned>(opacity) & 0xFFu;
    // Opacity 255 becomes weight 256, which keeps the source whole, while 127 stays 127; fy is set
    // for each row.
    sdib::SmoothParams p{0, a + (a >> 7), e.src->colorKey};
    // Columns in chunks whose tables fit the stack; rows within each.
    constexpr std::int64_t chunk = 1024;
    sdib::SmoothColumn cols[chunk];
    PixelARGB across[2][chunk];  // source rows filtered across, and which
    for (std::int64_t c0 = left; c0 < right; c0 += chunk) {
        const LONG n = static_cast<LONG>(std::min(chunk, right - c0));
        // Counted from x, not from the clipped edge, so neither clipping nor chunking moves the
        // sampling.
        for (LONG i = 0; i < n; ++i) cols[i] = sdib::ColumnAt(c0 + i - x, e.W, e.sW, e.sx, e.mirror);
        // Emptied for each chunk, because the buffers hold only that chunk's columns.
        std::int64_t held[2] = {-1, -1};
        // Row r filtered across, in the buffer not holding row keep.
        auto filtered = [&](std::int64_t r, std::int64_t keep) -> const PixelARGB* {
            for (int b = 0; b < 2; ++b)
                if (held[b] == r) return across[b];
            const int b = held[0] == keep ? 1 : 0;
            k.across(across[b], e.src->lineTable[r], cols, n);
            held[b] = r;
            return across[b];
        };
        for (std::int64_t row = top; row < bottom; ++row) {
            const sdib::SmoothColumn r = sdib::ColumnAt(row - y, e.H, e.sH, e.sy, e.flip);
            p.fy = r.fx;
            PixelARGB* d = lineTable[row] + c0;
            if (down) {
                // Naming the other row as keep stops the second call from overwriting h0. Going
                // from rows 0 and 1 to rows 1 and 2, row 1 is found and row 2 replaces row 0.
                const PixelARGB* h0 = filtered(r.x0, r.x1);
                down(d, h0, filtered(r.x1, r.x0), n, p);
            } else {
                k.taps[mode](d, e.src->lineTable[r.x0], e.src->lineTable[r.x1], cols, n, p);
            }
        }
    }
    return S_OK;
}
