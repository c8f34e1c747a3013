// The filtered blit against a per-pixel model of its definition, in both
// classes and at every SIMD level: sizes up and down, mirror, flip, clip
// edges and every mode, with the pixels outside the blit as guards.
#include <algorithm>
#include <sstream>

#include "sdib32gl/SDib32GLSimd.h"
#include "tests/sdib32gl/TestSurface.h"

using namespace sdibtest;

namespace {

// One axis of a filtered sample: the two source indices to blend and the weight of the second in
// 256ths. The first gets 256 - f, so f = 0 means x0 alone. Check takes one Tap for the columns and
// one for the rows.
struct Tap {
    long long x0, x1;
    unsigned f;
};

// Destination pixel i of n over m source pixels from s0, centres aligned.
Tap TapOf(long long i, long long n, long long m, long long s0, bool reversed)
{
    // Mirroring turns the destination index round before any scaling, so a mirrored blit uses the
    // same samples as a plain one, in reverse order.
    if (reversed) i = n - 1 - i;
    // The source position of the pixel's centre, (i + 1/2) * m / n - 1/2, in 256ths. For m = 2 and
    // n = 4, i = 1 gives (3 * 2 - 4) * 256 / 8 = 64, a quarter of the way from pixel 0 to pixel 1.
    // The clamp comes before the split below, since a negative value (i = 0 here) would give a
    // negative remainder.
    long long u = std::max(0ll, ((2 * i + 1) * m - n) * 256 / (2 * n));
    long long x0 = u / 256;
    unsigned f = static_cast<unsigned>(u % 256);
    // From the last source pixel's centre onwards there is no right neighbour, so that pixel is
    // repeated with weight 0 and no index leaves the area.
    if (x0 >= m - 1) return {s0 + m - 1, s0 + m - 1, 0};
    return {s0 + x0, s0 + x0 + (f ? 1 : 0), f};
}

unsigned Byte(PixelARGB p, int k) { return (p >> (8 * k)) & 255u; }

// What the destination pixel d becomes; false: left alone.
bool Model(DWORD mode, unsigned w, PixelARGB key, PixelARGB t[4], unsigned fx, unsigned fy, PixelARGB d, PixelARGB* out)
{
    if (mode == SDIB_SMOOTH_KEY || mode == SDIB_SMOOTH_KEYALPHA) {
        // t holds top left, top right, bottom left and bottom right. A fraction of 128 or more
        // picks the right or lower neighbour, so the halfway point goes to the higher index.
        PixelARGB nearest = t[(fy >= 128 ? 2 : 0) + (fx >= 128 ? 1 : 0)];
        if (nearest == key) return false;
        // Key neighbours take the nearest pixel's colour, so the key never bleeds into the edge of
        // a shape. This writes to the caller's array, which Check builds afresh for each pixel.
        for (int k = 0; k < 4; ++k)
            if (t[k] == key) t[k] = nearest;
    }
    PixelARGB r = 0;
    for (int k = 0; k < 4; ++k) {
        // Each row is rounded to a whole byte before the two are blended down. The order counts:
        // one combined rounding could differ by one, and the comparison in Check is exact.
        unsigned h0 = (Byte(t[0], k) * (256 - fx) + Byte(t[1], k) * fx + 128) / 256;
        unsigned h1 = (Byte(t[2], k) * (256 - fx) + Byte(t[3], k) * fx + 128) / 256;
        unsigned v = (h0 * (256 - fy) + h1 * fy + 128) / 256;
        unsigned dc = Byte(d, k);
        switch (mode) {
        // The blend with the destination truncates, unlike the filter above, which rounds. A w of
        // 256 gives exactly v and a w of 0 gives exactly dc.
        case SDIB_SMOOTH_KEYALPHA: v = (v * w + dc * (256 - w)) / 256; break;
        case SDIB_SMOOTH_ADD: v = std::min(v + dc, 255u); break;
        // The scaled source is truncated before the destination is added, and the sum saturates at
        // 255 in each byte, the top one included.
        case SDIB_SMOOTH_ADDALPHA: v = std::min(v * w / 256 + dc, 255u); break;
        default: break;
        }
        r |= v << (8 * k);
    }
    *out = r;
    return true;
}

// One blit to try. A negative w or h mirrors or flips the image, while x and y remain the left and
// top of the area covered.
struct Case {
    LONG sw, sh, ox, oy, w, h;  // source size and area origin; destination size (signed)
    LONG x, y;
    RECT clip;
    DWORD mode;
    LONG opacity;
    LONG dw = 48, dh = 48;  // destination surface
};

std::string Describe(const Case& c, const char* cls, const char* level)
{
    std::ostringstream o;
    o << cls << " " << level << " src " << c.sw << "x" << c.sh << " from (" << c.ox << "," << c.oy << ") dst " << c.w
      << "x" << c.h << " at (" << c.x << "," << c.y << ") clip " << c.clip.left << "," << c.clip.top << ","
      << c.clip.right << "," << c.clip.bottom << " mode " << c.mode << " opacity " << c.opacity;
    return o.str();
}

constexpr PixelARGB key = 0xFF00FF00;

// Draws random pixels, works out the expected surface with Model, then runs the real blit at each
// level the machine has and compares the whole surface.
void Check(const CLSID& cls, const char* clsName, const Case& c, Rng& rng)
{
    const LONG dw = c.dw, dh = c.dh;
    Surface src = Make(cls, c.sw, c.sh), dst = Make(cls, dw, dh);
    std::vector<PixelARGB> sp(size_t(c.sw) * c.sh), dp(size_t(dw) * dh);
    // About a quarter of the source pixels are the key, so the four neighbours of a sample are
    // often a mix of key and other colours.
    for (PixelARGB& p : sp) p = rng.Next() % 4 == 0 ? key : rng.Next();
    for (PixelARGB& p : dp) p = rng.Next();
    Fill(src.get(), sp);
    src->SetColorKey(key);
    ASSERT_EQ(dst->SetClipRect(&c.clip), S_OK);

    const LONG sW = c.sw - c.ox, sH = c.sh - c.oy;
    // Starts as the untouched destination, so pixels outside the clip or skipped by the key must
    // come back unchanged.
    std::vector<PixelARGB> want = dp;
    const long long W = std::abs(c.w), H = std::abs(c.h);
    // Only the low byte of the opacity counts, and it is stretched so that 255 becomes 256, full
    // weight: 127 stays 127, 128 becomes 129, and 299 counts as 43.
    const unsigned a = unsigned(c.opacity) & 255u, w = a + (a >> 7);
    for (long long j = 0; j < H; ++j)
        for (long long i = 0; i < W; ++i) {
            const long long dx = c.x + i, dy = c.y + j;
            // Clipping only skips pixels. i and j still count from the unclipped corner, so a
            // clipped blit must sample as the whole one would.
            if (dx < c.clip.left || dx >= c.clip.right || dy < c.clip.top || dy >= c.clip.bottom) continue;
            Tap tx = TapOf(i, W, sW, c.ox, c.w < 0), ty = TapOf(j, H, sH, c.oy, c.h < 0);
            PixelARGB t[4] = {sp[ty.x0 * c.sw + tx.x0], sp[ty.x0 * c.sw + tx.x1], sp[ty.x1 * c.sw + tx.x0],
                              sp[ty.x1 * c.sw + tx.x1]};
            PixelARGB& d = want[dy * dw + dx];
            PixelARGB out;
            if (Model(c.mode, w, key, t, tx.f, ty.f, d, &out)) d = out;
        }

    const sdib::SimdLevel best = sdib::BestSimdLevel();
    for (sdib::SimdLevel level : {sdib::SimdLevel::Portable, sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
        if (level > best) continue;
        ASSERT_TRUE(sdib::SelectSimdLevel(level));
        // Every level starts from the same destination, since the modes that blend read what is
        // already there.
        Fill(dst.get(), dp);
        SIZE ds{c.w, c.h};
        POINT at{c.ox, c.oy};
        SIZE area{sW, sH};
        HRESULT hr = dst->BltSmooth(src.get(), c.x, c.y, &ds, &at, &area, c.mode, c.opacity);
        std::vector<PixelARGB> got = Pixels(dst.get());
        const std::string what = Describe(c, clsName, sdib::SimdLevelName(level));
        // The blit's rectangle and the clip must share at least one pixel, both being half open.
        // Otherwise the call has to answer SDIB_E_CLIPPED, and the comparison below still checks
        // that nothing was drawn.
        bool drawn = std::max<long long>(c.x, c.clip.left) < std::min<long long>(c.x + W, c.clip.right) &&
                     std::max<long long>(c.y, c.clip.top) < std::min<long long>(c.y + H, c.clip.bottom);
        EXPECT_EQ(hr, drawn ? S_OK : SDIB_E_CLIPPED) << what;
        for (size_t k = 0; k < got.size(); ++k)
            if (got[k] != want[k]) {
                // Only the first wrong pixel is reported. std::hex comes after the coordinates, so
                // these stay decimal.
                ADD_FAILURE() << what << ": pixel (" << k % dw << "," << k / dw << ") is " << std::hex << got[k]
                              << ", the model says " << want[k];
                break;
            }
    }
    sdib::SelectSimdLevel(best);
}

TEST(BltSmooth, MatchesTheModelInBothClassesAtEveryLevel)
{
    Rng rng(25);
    const char* names[] = {"X86", "PMMX"};
    int cases = 0;
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < 300; ++n) {
            Case c;
            c.sw = 1 + LONG(rng.Next() % 20);
            c.sh = 1 + LONG(rng.Next() % 20);
            c.ox = LONG(rng.Next() % c.sw);
            c.oy = LONG(rng.Next() % c.sh);
            c.w = LONG(1 + rng.Next() % 70) * (rng.Next() % 3 == 0 ? -1 : 1);
            c.h = LONG(1 + rng.Next() % 70) * (rng.Next() % 3 == 0 ? -1 : 1);
            // From -30 to 49 on a surface 48 wide, so blits hang over either edge and some miss
            // the surface altogether.
            c.x = LONG(rng.Next() % 80) - 30;
            c.y = LONG(rng.Next() % 80) - 30;
            LONG l = LONG(rng.Next() % 10), t = LONG(rng.Next() % 10);
            // Left and top are at most 9, right and bottom at least 39, so the clip is never empty
            // and lies within the surface.
            c.clip = RECT{l, t, c.dw - LONG(rng.Next() % 10), c.dh - LONG(rng.Next() % 10)};
            c.mode = DWORD(rng.Next() % 5);
            c.opacity = LONG(rng.Next() % 300);
            Check(*classes[k], names[k], c, rng);
            ++cases;
        }
    EXPECT_EQ(cases, 600);
}

TEST(BltSmooth, RowsWiderThanOneColumnTableMatchTheModel)
{
    // Past the 1024 columns of one table, enlarged down (rows filtered
    // across once for several), mirrored, and clipped on both sides.
    Rng rng(26);
    const char* names[] = {"X86", "PMMX"};
    for (int k = 0; k < 2; ++k)
        for (DWORD mode = 0; mode < 5; ++mode) {
            // Six source columns become 2500. With x = -40 and a clip from 3 to 2300, columns 43
            // to 2339 are drawn, 2297 in all, which is more than two tables hold.
            Case c{7, 3, 1, 0, -2500, 9, -40, 1, RECT{3, 0, 2300, 12}, mode, 200};
            c.dw = 2400;
            c.dh = 12;
            Check(*classes[k], names[k], c, rng);
        }
}

TEST(BltSmooth, EnlargesBetweenPixelCentres)
{
    // Two pixels, black and white, four wide: the ends keep their pixel,
    // between them a quarter and three quarters of the way.
    for (const CLSID* cls : classes) {
        Surface src = Make(*cls, 2, 1), dst = Make(*cls, 4, 1);
        Fill(src.get(), {0xFF000000, 0xFFFFFFFF});
        SIZE ds{4, 1};
        ASSERT_EQ(dst->BltSmooth(src.get(), 0, 0, &ds, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), S_OK);
        // The inner pixels have fractions 64 and 192: (255 * 64 + 128) / 256 = 64 = 0x40 and (255
        // * 192 + 128) / 256 = 191 = 0xBF.
        EXPECT_EQ(Pixels(dst.get()), (std::vector<PixelARGB>{0xFF000000, 0xFF404040, 0xFFBFBFBF, 0xFFFFFFFF}));
        SIZE mirrored{-4, 1};
        ASSERT_EQ(dst->BltSmooth(src.get(), 0, 0, &mirrored, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), S_OK);
        EXPECT_EQ(Pixels(dst.get()), (std::vector<PixelARGB>{0xFFFFFFFF, 0xFFBFBFBF, 0xFF404040, 0xFF000000}));
    }
}

TEST(BltSmooth, RefusesWhatTheBlitsRefuse)
{
    Surface a = Make(CLSID_SDib32GLX86, 4, 4), b = Make(CLSID_SDib32GLPMMX, 4, 4);
    SIZE ds{8, 8};
    EXPECT_EQ(a->BltSmooth(nullptr, 0, 0, &ds, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), E_POINTER);
    // A surface may not be its own source here.
    EXPECT_EQ(a->BltSmooth(a.get(), 0, 0, &ds, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), E_INVALIDARG);
    EXPECT_EQ(a->BltSmooth(b.get(), 0, 0, &ds, nullptr, nullptr, SDIB_SMOOTH_ADD, 255), SDIB_E_FOREIGNSURFACE);
    EXPECT_EQ(a->BltSmooth(b.get(), 0, 0, &ds, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), S_OK);
    // 5 is one past the last mode. The answer is E_INVALIDARG even though b belongs to the other
    // class.
    EXPECT_EQ(a->BltSmooth(b.get(), 0, 0, &ds, nullptr, nullptr, 5, 255), E_INVALIDARG);
    // Column 4 is the first one beyond the right edge of a 4 pixel wide surface.
    EXPECT_EQ(a->BltSmooth(b.get(), 4, 0, &ds, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), SDIB_E_CLIPPED);
    SIZE none{0, 8};
    EXPECT_EQ(a->BltSmooth(b.get(), 0, 0, &none, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), SDIB_E_CLIPPED);
    Surface empty = MakeEmpty(CLSID_SDib32GLX86);
    // The empty source has the same class as a, so only its missing buffer can be the reason for
    // the refusal.
    EXPECT_EQ(a->BltSmooth(empty.get(), 0, 0, &ds, nullptr, nullptr, SDIB_SMOOTH_COPY, 255), SDIB_E_NOBUFFER);
}

}  // namespace
