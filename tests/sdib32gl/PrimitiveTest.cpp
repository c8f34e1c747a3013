// Pixels, rectangles, lines, ellipses and the rectangle filters.
#include <map>
#include <set>

#include "tests/sdib32gl/Reference.h"
#include "tests/sdib32gl/TestSurface.h"

using namespace sdibtest;
using ref::Cls;

namespace {

// Fixture run once per entry of classes, with the CLSID pointer as parameter. The tests build a
// surface of that class with Make and compare its pixels with hand-worked values, with a second
// surface or with the model in namespace ref. Class() tells the model which alpha rules to apply.
class Primitive : public ::testing::TestWithParam<const CLSID*> {
  protected:
    // Compares addresses, not GUID contents, so the parameter must point at the CLSID object
    // itself. Whatever is not the X86 one counts as PMMX.
    Cls Class() const { return GetParam() == &CLSID_SDib32GLX86 ? Cls::X86 : Cls::PMMX; }
    // Coordinates of the pixels that differ from the background.
    static std::set<std::pair<int, int>> Touched(ISDib32GL* s, PixelARGB background)
    {
        // A pixel drawn in the background colour looks untouched here, so a test has to draw in
        // some other colour.
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < s->GetHeight(); ++y)
            for (int x = 0; x < s->GetWidth(); ++x)
                if (s->GetLine(y)[x] != background) out.insert({x, y});
        return out;
    }
};

TEST_P(Primitive, PixelTestUsesTheClip)
{
    Surface s = Make(*GetParam(), 10, 10, 0);
    // The arguments are x, y, width and height, so the clip spans 2 to 6 both ways: (6, 6) is the
    // last pixel inside and 7 the first coordinate outside.
    ASSERT_EQ(s->SetClip(2, 2, 5, 5), S_OK);
    EXPECT_EQ(s->SetPixel(7, 3, 1), SDIB_E_CLIPPED);
    // GetPixel returns a colour, not an HRESULT, so a clipped read shows up as this fixed value
    // instead of the 0 stored there.
    EXPECT_EQ(s->GetPixel(7, 3), 0x80040206u);
    EXPECT_EQ(s->SetPixel(1, 3, 1), SDIB_E_CLIPPED);
    EXPECT_EQ(s->SetPixel(3, 7, 1), SDIB_E_CLIPPED);
    EXPECT_EQ(Touched(s.get(), 0).size(), 0u);
    EXPECT_EQ(s->SetPixel(6, 6, 0xDEADBEEF), S_OK);
    EXPECT_EQ(s->GetPixel(6, 6), 0xDEADBEEFu);
    // Clear ignores the clip
    EXPECT_EQ(s->Clear(0x01020304), S_OK);
    for (PixelARGB p : Pixels(s.get())) ASSERT_EQ(p, 0x01020304u);
}

TEST_P(Primitive, RectangleClipping)
{
    Surface s = Make(*GetParam(), 10, 10, 0);
    // A negative width counts by its size and does not extend the rectangle to the left: -3 still
    // covers x 5 to 7.
    ASSERT_EQ(s->FillRect(5, 5, -3, 2, 7), S_OK);
    std::set<std::pair<int, int>> want;
    for (int y = 5; y <= 6; ++y)
        for (int x = 5; x <= 7; ++x) want.insert({x, y});
    EXPECT_EQ(Touched(s.get(), 0), want);

    ASSERT_EQ(s->SetClip(1, 1, 8, 8), S_OK);
    // With the clip now spanning 1 to 8, an empty rectangle reports the same code as one that
    // misses. The next cases start at the right edge, 9, and end exactly at the left and top
    // edges, 1, which also counts as a miss.
    EXPECT_EQ(s->FillRect(0, 0, 0, 4, 7), SDIB_E_CLIPPED);
    EXPECT_EQ(s->FillRect(9, 0, 4, 4, 7), SDIB_E_CLIPPED);
    EXPECT_EQ(s->FillRect(-5, 0, 6, 4, 7), SDIB_E_CLIPPED);  // ends at the clip's left edge
    EXPECT_EQ(s->InvertRect(0, -5, 3, 6), SDIB_E_CLIPPED);
    // Removes the first rectangle. Clear is not bound by the clip, so the whole surface is 0 again
    // and the count below is the 8 by 8 clip alone.
    s->Clear(0);
    ASSERT_EQ(s->FillRect(-5, -5, 100, 100, 9), S_OK);
    EXPECT_EQ(Touched(s.get(), 0).size(), 64u);
}

TEST_P(Primitive, LinesBothWays)
{
    // The error runs from -5, adding 4 per column and dropping 10 at each minor step: -1, then 3
    // steps to y 1, then -3, then 1 steps to y 2. An odd run of 5 never hits 0 exactly, so both
    // directions give the same pixels.
    const std::set<std::pair<int, int>> want = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
    Surface a = Make(*GetParam(), 8, 4, 0), b = Make(*GetParam(), 8, 4, 0);
    ASSERT_EQ(a->DrawLine(0, 0, 5, 2, 1), S_OK);
    ASSERT_EQ(b->DrawLine(5, 2, 0, 0, 1), S_OK);
    EXPECT_EQ(Touched(a.get(), 0), want);
    EXPECT_EQ(Touched(b.get(), 0), want);

    // every pixel once: additive lines give 1 everywhere they pass
    Rng rng(4);
    for (int i = 0; i < 200; ++i) {
        Surface s = Make(*GetParam(), 30, 30, 0xFF000000);
        LONG x1 = rng.Range(-10, 40), y1 = rng.Range(-10, 40), x2 = rng.Range(-10, 40), y2 = rng.Range(-10, 40);
        // Both ends may lie off the surface, and S_OK is expected even when the line misses it
        // altogether, unlike the rectangles.
        ASSERT_EQ(s->DrawLineAdd(x1, y1, x2, y2, 0xFF010101), S_OK);
        // A pixel drawn twice would hold 0x020202. The alpha byte is masked out because the
        // classes differ there: 0xFF + 0xFF wraps to 0xFE in one and saturates in the other.
        for (PixelARGB p : Pixels(s.get()))
            ASSERT_TRUE(p == 0xFF000000u || (p & 0xFFFFFF) == 0x010101) << std::hex << p;
        // a clipped line is the unclipped one cut by the clip
        Surface full = Make(*GetParam(), 30, 30, 0);
        Surface cut = Make(*GetParam(), 30, 30, 0);
        // Left and top stay at or below 14 and right and bottom at or above 15, so the clip is
        // never empty.
        RECT clip{rng.Range(0, 14), rng.Range(0, 14), rng.Range(15, 30), rng.Range(15, 30)};
        cut->SetClipRect(&clip);
        // Both surfaces get the same unclipped end points. If clipping restarted the error at the
        // clip edge, the steps would shift and the comparison below would fail.
        full->DrawLine(x1, y1, x2, y2, 5);
        cut->DrawLine(x1, y1, x2, y2, 5);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                ASSERT_EQ(cut->GetLine(y)[x], inside ? full->GetLine(y)[x] : 0u);
            }
    }
    // a single point
    Surface p = Make(*GetParam(), 4, 4, 0);
    ASSERT_EQ(p->DrawLine(2, 1, 2, 1, 3), S_OK);
    EXPECT_EQ(Touched(p.get(), 0), (std::set<std::pair<int, int>>{{2, 1}}));
}

// Lines stepped by hand: the error starts at -major and the minor step comes
// once it reaches 0, so the midpoint of an even run goes to the side of the
// point the line starts from.
TEST_P(Primitive, LinePixelsDependOnTheStartingPoint)
{
    struct Case {
        LONG x1, y1, x2, y2;
        std::set<std::pair<int, int>> want;
    };
    // First case: the error goes -4, -2, 0, so the step to y 1 comes at x 2. Drawn from the other
    // end, the same tie falls at x 2 again but leaves y 1 there, giving (2, 0). Swapping the ends
    // of an even run therefore changes the pixels.
    const Case cases[] = {
        {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}, {0, 0}}},
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {1, 4, 0, 0, {{1, 4}, {1, 3}, {0, 2}, {0, 1}, {0, 0}}},
        {0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},  // equal steps: y-major
    };
    for (const Case& c : cases) {
        Surface s = Make(*GetParam(), 8, 8, 0);
        ASSERT_EQ(s->DrawLine(c.x1, c.y1, c.x2, c.y2, 1), S_OK);
        EXPECT_EQ(Touched(s.get(), 0), c.want) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
}

TEST_P(Primitive, EllipseSpans)
{
    // The list has an odd length and its middle entry is the centre row. A half width of 0 still
    // paints the one pixel in the centre column.
    struct Case {
        LONG rx, ry;
        std::vector<int> halfWidths;  // rows cy - n .. cy + n
    };
    // With radii 1 and 4 the list has seven rows, so the shape reaches three rows from the centre,
    // 17 to 23, and not four. Negative radii count by their size, so the last case equals the
    // first.
    const Case cases[] = {
        {10, 5, {4, 7, 8, 9, 10, 10, 10, 9, 8, 7, 4}},
        {1, 4, {0, 1, 1, 1, 1, 1, 0}},
        {-10, -5, {4, 7, 8, 9, 10, 10, 10, 9, 8, 7, 4}},
    };
    for (const Case& c : cases) {
        Surface s = Make(*GetParam(), 40, 40, 0);
        ASSERT_EQ(s->FillEllipse(20, 20, c.rx, c.ry, 1), S_OK);
        const int n = static_cast<int>(c.halfWidths.size()) / 2;
        std::set<std::pair<int, int>> want;
        for (int k = 0; k < static_cast<int>(c.halfWidths.size()); ++k)
            for (int x = 20 - c.halfWidths[k]; x <= 20 + c.halfWidths[k]; ++x) want.insert({x, 20 - n + k});
        EXPECT_EQ(Touched(s.get(), 0), want) << c.rx << "x" << c.ry;
    }
    Surface s = Make(*GetParam(), 10, 10, 0);
    // A zero radius paints nothing but succeeds, whereas a rectangle of zero width reports
    // SDIB_E_CLIPPED.
    EXPECT_EQ(s->FillEllipse(5, 5, 0, 3, 1), S_OK);
    EXPECT_EQ(s->FillEllipse(5, 5, 3, 0, 1), S_OK);
    EXPECT_EQ(s->FillEllipseAdd(5, 5, 0, 3, 0xFFFFFFFF), S_OK);
    EXPECT_EQ(Touched(s.get(), 0).size(), 0u);

    // clipping cuts the unclipped ellipse, never more
    Rng rng(8);
    for (int i = 0; i < 100; ++i) {
        Surface full = Make(*GetParam(), 40, 40, 0), cut = Make(*GetParam(), 40, 40, 0);
        RECT clip{rng.Range(0, 19), rng.Range(0, 19), rng.Range(20, 40), rng.Range(20, 40)};
        cut->SetClipRect(&clip);
        LONG cx = rng.Range(-10, 50), cy = rng.Range(-10, 50), rx = rng.Range(1, 25), ry = rng.Range(1, 25);
        // The return codes are not compared, since an ellipse can touch the surface yet miss the
        // clip. The pixels decide: where the clip excludes them, cut must still hold the
        // background 0.
        full->FillEllipseAlpha(cx, cy, rx, ry, 0xFF00FF00);
        cut->FillEllipseAlpha(cx, cy, rx, ry, 0xFF00FF00);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                ASSERT_EQ(cut->GetLine(y)[x], inside ? full->GetLine(y)[x] : 0u)
                    << cx << "," << cy << " " << rx << "x" << ry;
            }
    }
}

TEST_P(Primitive, HugeEllipseCoversTheSurface)
{
    // error terms beyond 64 bits must neither overflow nor leave gaps
    Surface s = Make(*GetParam(), 16, 8, 0);
    // The product of the squared radii is 9e12 * 4e12 = 3.6e25, past the 1.8e19 that 64 bits hold.
    // The whole surface lies deep inside the ellipse, so each pixel must be filled.
    ASSERT_EQ(s->FillEllipse(8, 4, 3000000, 2000000, 0xFF123456), S_OK);
    for (PixelARGB p : Pixels(s.get())) ASSERT_EQ(p, 0xFF123456u);
}

TEST_P(Primitive, SkippedColoursReturnAtOnce)
{
    Surface s = Make(*GetParam(), 4, 4, 0x80808080);
    // The additive fill skips on alpha 0 or on black RGB, whatever the alpha. The subtractive one
    // skips on alpha 0 or on white RGB.
    EXPECT_EQ(s->FillRectAdd(0, 0, 4, 4, 0x00FFFFFF), S_OK);
    EXPECT_EQ(s->FillRectAdd(0, 0, 4, 4, 0xFF000000), S_OK);
    EXPECT_EQ(s->FillRectAdd(100, 100, 4, 4, 0xFF000000), S_OK);  // before clipping
    EXPECT_EQ(s->FillRectSub(0, 0, 4, 4, 0x00123456), S_OK);
    EXPECT_EQ(s->FillRectSub(0, 0, 4, 4, 0xFFFFFFFF), S_OK);
    EXPECT_EQ(s->DrawLineAdd(0, 0, 3, 3, 0x7F000000), S_OK);
    EXPECT_EQ(s->DrawLineSub(0, 0, 3, 3, 0x00FFFFFF), S_OK);
    // The low byte of the strength is what counts, so 0x100 is a strength of 0. Like the calls
    // after it, this one lies off the surface and still gives S_OK, which shows that the skip is
    // decided before clipping.
    EXPECT_EQ(s->GrayRect(100, 100, 1, 1, 0x100), S_OK);
    EXPECT_EQ(s->GrayToneRect(100, 100, 1, 1, 0, 0xFFFFFF), S_OK);
    EXPECT_EQ(s->BrightnessRect(100, 100, 1, 1, 0), S_OK);
    EXPECT_EQ(s->MosaicRect(100, 100, 1, 1, 0, 4), S_OK);
    for (PixelARGB p : Pixels(s.get())) ASSERT_EQ(p, 0x80808080u);
    EXPECT_EQ(s->BrightnessRect(100, 100, 1, 1, 256), SDIB_E_CLIPPED);  // 256 is no early return
    // The amount is reduced modulo 256, so 256 runs the filter with a change of 0 and the pixels
    // keep their values.
    EXPECT_EQ(s->BrightnessRect(0, 0, 4, 4, 256), S_OK);
    for (PixelARGB p : Pixels(s.get())) ASSERT_EQ(p, 0x80808080u);
}

TEST_P(Primitive, FiltersWorkedCases)
{
    // Pure blue has luminance (28 * 255) >> 8 = 27 = 0x1B, the grey expected in all three
    // channels. Alpha is kept.
    Surface s = Make(*GetParam(), 4, 1, 0xFF0000FF);
    ASSERT_EQ(s->GrayRect(0, 0, 4, 1, 255), S_OK);
    EXPECT_EQ(s->GetBits()[0], 0xFF1B1B1Bu);
    // a white tone is the grey table itself
    Surface t = Make(*GetParam(), 4, 1, 0xFF0000FF);
    ASSERT_EQ(t->GrayToneRect(0, 0, 4, 1, 255, 0xFFFFFFFF), S_OK);
    EXPECT_EQ(t->GetBits()[0], 0xFF1B1B1Bu);

    // strength 128 mixes grey 0x1B with weight 129: blue (27 * 129 + 255 * 127) >> 8 = 0x8C
    Surface half = Make(*GetParam(), 1, 1, 0xFF0000FF);
    ASSERT_EQ(half->GrayRect(0, 0, 1, 1, 128), S_OK);
    EXPECT_EQ(half->GetBits()[0], 0xFF0D0D8Cu);
    // tone 0x804020: weights 129, 64, 32 give red (129 * 27) >> 8 = 13, green 6, blue 3
    Surface toned = Make(*GetParam(), 1, 1, 0xFF0000FF);
    ASSERT_EQ(toned->GrayToneRect(0, 0, 1, 1, 255, 0x00804020), S_OK);
    EXPECT_EQ(toned->GetBits()[0], 0xFF0D0603u);

    Surface b = Make(*GetParam(), 2, 1, 0x40608090);
    // The remainder keeps its sign: -300 becomes -44 and 300 becomes 44. Red 0x60 = 96 thus goes
    // to 52 = 0x34 in the first pixel and to 140 = 0x8C in the second.
    ASSERT_EQ(b->BrightnessRect(0, 0, 1, 1, -300), S_OK);
    ASSERT_EQ(b->BrightnessRect(1, 0, 1, 1, 300), S_OK);
    EXPECT_EQ(b->GetBits()[0], 0x40345464u);
    EXPECT_EQ(b->GetBits()[1], 0x408CACBCu);

    Surface inv = Make(*GetParam(), 1, 1, 0x12345678);
    ASSERT_EQ(inv->InvertRect(0, 0, 1, 1), S_OK);
    // Only the colour bits flip, 0x34 to 0xCB for red, and alpha 0x12 stays.
    EXPECT_EQ(inv->GetBits()[0], 0x12CBA987u);
}

// The premultiplied colour of the additive and subtractive fills, by hand:
// an opaque colour is used whole, any other is scaled, its alpha dropped in
// the plain class and scaled in the other.
TEST_P(Primitive, PremultipliedColourOfBlendedFills)
{
    struct Case {
        const char* what;
        bool add;
        PixelARGB c;
        PixelARGB plain, simd;
    };
    const bool plain = Class() == Cls::X86;
    // Alpha is where the classes part. Opaque add: 0x90 + 0xFF wraps to 0x8F in the plain class
    // and saturates to 0xFF in the other. Opaque subtract: 0x90 - 0xFF wraps to 0x91 or stops at
    // 0.
    const Case cases[] = {
        // SCALE(c, 129) = 0x40 10 20 08
        {"add, alpha 128", true, 0x80204010, 0x90B0FFFF, 0xD0B0FFFF},
        {"add, opaque", true, 0xFF204010, 0x8FC0FFFF, 0xFFC0FFFF},
        {"sub, alpha 128", false, 0x80204010, 0x9090D0F0, 0x5090D0F0},
        {"sub, opaque", false, 0xFF204010, 0x9180B0E8, 0x0080B0E8},
    };
    for (const Case& c : cases) {
        Surface s = Make(*GetParam(), 3, 3, 0x90A0F0F8);
        ASSERT_EQ(c.add ? s->FillRectAdd(1, 1, 1, 1, c.c) : s->FillRectSub(1, 1, 1, 1, c.c), S_OK) << c.what;
        EXPECT_EQ(s->GetLine(1)[1], plain ? c.plain : c.simd) << c.what;
        // the line and the ellipse forms share the colour
        Surface l = Make(*GetParam(), 3, 3, 0x90A0F0F8);
        // A line whose ends coincide covers just the pixel that the 1 by 1 rectangle fills, so the
        // whole surfaces can be compared. For the ellipse only the centre is checked.
        ASSERT_EQ(c.add ? l->DrawLineAdd(1, 1, 1, 1, c.c) : l->DrawLineSub(1, 1, 1, 1, c.c), S_OK);
        EXPECT_EQ(Pixels(l.get()), Pixels(s.get())) << c.what;
        Surface e = Make(*GetParam(), 3, 3, 0x90A0F0F8);
        ASSERT_EQ(c.add ? e->FillEllipseAdd(1, 1, 1, 1, c.c) : e->FillEllipseSub(1, 1, 1, 1, c.c), S_OK);
        EXPECT_EQ(e->GetLine(1)[1], plain ? c.plain : c.simd) << c.what;
    }
}

TEST_P(Primitive, MosaicStartsAtTheClippedCorner)
{
    Surface s = Make(*GetParam(), 12, 6);
    // Gives each of the 72 pixels its own value without a carry between channels, as 71 * 3 = 213
    // fits a byte. A sample taken from the wrong pixel therefore shows.
    for (int i = 0; i < 72; ++i) s->GetBits()[i] = (PixelARGB(i) << 24) | (i * 0x010203u);
    const std::vector<PixelARGB> before = Pixels(s.get());
    ASSERT_EQ(s->SetClip(3, 0, 9, 6), S_OK);
    // The clip moves the rectangle's corner to (3, 1) and the block size -4 acts as 4. Blocks
    // start at columns 3, 7 and 11 and rows 1 and 5, so those at the right and bottom are cut
    // short.
    ASSERT_EQ(s->MosaicRect(0, 1, 12, 5, -4, 4), S_OK);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) {
            PixelARGB want = before[y * 12 + x];
            if (x >= 3 && y >= 1) {
                // For x 8, y 5 this gives column 3 + 4 = 7 and row 1 + 4 = 5. The block takes its
                // colour from its own top left pixel, while each pixel keeps its alpha.
                int cx = 3 + (x - 3) / 4 * 4, cy = 1 + (y - 1) / 4 * 4;
                want = (want & 0xFF000000) | (before[cy * 12 + cx] & 0x00FFFFFF);
            }
            ASSERT_EQ(s->GetLine(y)[x], want) << x << "," << y;
        }
}

// Blended rectangles and filters against the model over random rectangles.
TEST_P(Primitive, RectangleOperationsMatchTheModel)
{
    const Cls k = Class();
    Rng rng(17);
    for (int iter = 0; iter < 400; ++iter) {
        const LONG w = rng.Range(1, 40), h = rng.Range(1, 20);
        Surface s = Make(*GetParam(), w, h);
        std::vector<PixelARGB> px(static_cast<size_t>(w) * h);
        for (auto& p : px) p = rng.Next();
        Fill(s.get(), px);
        ref::Clip clip{rng.Range(0, w - 1), rng.Range(0, h - 1), 0, 0};
        clip.r = rng.Range(clip.l + 1, w);
        clip.b = rng.Range(clip.t + 1, h);
        // The cast relies on ref::Clip holding four LONGs in RECT's order: left, top, right,
        // bottom. Reordering its fields would break this call.
        s->SetClipRect(reinterpret_cast<const RECT*>(&clip));
        LONG x = rng.Range(-10, w + 2), y = rng.Range(-10, h + 2), rw = rng.Range(-30, 30), rh = rng.Range(-20, 20);
        PixelARGB c = rng.Next();
        // Makes opaque colours common enough to test the branch where the colour is used unscaled.
        if (rng.Next() % 4 == 0) c |= 0xFF000000;
        // Runs from -350 to 349, so it passes 255 on both sides and exercises the low-byte
        // strength as well as the signed remainder.
        const LONG arg = static_cast<LONG>(rng.Next() % 700) - 350;
        const int op = iter % 8;
        HRESULT got = E_FAIL;
        switch (op) {
        case 0: got = s->FillRect(x, y, rw, rh, c); break;
        case 1: got = s->FillRectAlpha(x, y, rw, rh, c); break;
        case 2: got = s->FillRectAdd(x, y, rw, rh, c); break;
        case 3: got = s->FillRectSub(x, y, rw, rh, c); break;
        case 4: got = s->InvertRect(x, y, rw, rh); break;
        case 5: got = s->GrayRect(x, y, rw, rh, arg); break;
        case 6: got = s->GrayToneRect(x, y, rw, rh, arg, c); break;
        case 7: got = s->BrightnessRect(x, y, rw, rh, arg); break;
        }
        // the model: rectangle clipping written out, then each pixel
        const unsigned wc = ref::Weight(c >> 24);
        // A skipped call must return S_OK and change nothing even if its rectangle lies outside
        // the clip, so the clipping below is bypassed and the model stays equal to px.
        const bool skip = (op == 2 && ((c >> 24) == 0 || (c & 0xFFFFFF) == 0)) ||
                          (op == 3 && ((c >> 24) == 0 || (c & 0xFFFFFF) == 0xFFFFFF)) ||
                          ((op == 5 || op == 6) && (arg & 0xFF) == 0) || (op == 7 && arg == 0);
        HRESULT want = S_OK;
        std::int64_t X = x, Y = y, W = std::llabs(rw), H = std::llabs(rh);
        if (!skip) {
            if (W == 0 || H == 0 || X >= clip.r || Y >= clip.b) want = SDIB_E_CLIPPED;
            if (want == S_OK && X < clip.l) {
                // Cutting on the left also shortens the width: x -5 and width 6 against a left
                // edge of 1 leaves 0, a miss. The right and bottom cuts come last because they
                // need the moved X and Y.
                W -= clip.l - X;
                X = clip.l;
                if (W < 1) want = SDIB_E_CLIPPED;
            }
            if (want == S_OK && Y < clip.t) {
                H -= clip.t - Y;
                Y = clip.t;
                if (H < 1) want = SDIB_E_CLIPPED;
            }
            W = std::min<std::int64_t>(W, clip.r - X);
            H = std::min<std::int64_t>(H, clip.b - Y);
        }
        std::vector<PixelARGB> model = px;
        if (!skip && want == S_OK) {
            const PixelARGB cp = wc == 256 ? c : (k == Cls::X86 ? ref::Scale(c, wc) & 0xFFFFFF : ref::Scale(c, wc));
            // The two reductions of arg differ for negative values: -350 is strength 162 by its
            // low byte but a brightness change of -94 by remainder.
            const unsigned s8 = static_cast<unsigned>(arg) & 0xFF;
            const LONG delta = arg % 256;
            for (std::int64_t j = Y; j < Y + H; ++j)
                for (std::int64_t i = X; i < X + W; ++i) {
                    PixelARGB& d = model[static_cast<size_t>(j * w + i)];
                    // The weights add up to 256, so white stays at 255. The value is taken before
                    // d is overwritten in the switch.
                    const unsigned lum = (77 * ref::Ch(d, 2) + 151 * ref::Ch(d, 1) + 28 * ref::Ch(d, 0)) >> 8;
                    PixelARGB tone = 0;
                    for (int ch = 0; ch < 3; ++ch) tone |= ((ref::Weight(ref::Ch(c, ch)) * lum) >> 8) << (8 * ch);
                    const PixelARGB grey = op == 5 ? lum * 0x010101u : tone;
                    switch (op) {
                    case 0: d = c; break;
                    case 1: d = ref::Mix(k, c, d, wc); break;
                    // Passing false is right for a scaled colour too: in the X86 class cp then has
                    // alpha 0, so the wrapping addition leaves d's alpha alone.
                    case 2: d = ref::Add(k, cp, d, false); break;
                    case 3: d = ref::Sub(k, cp, d, false); break;
                    case 4: d ^= 0xFFFFFF; break;
                    case 5:
                    case 6: {
                        PixelARGB g = s8 == 255 ? grey : ref::Mix(k, grey, d, ref::Weight(s8));
                        // Takes alpha from d, since Mix clears it in the X86 class and the grey
                        // itself carries none.
                        d = (d & 0xFF000000) | (g & 0xFFFFFF);
                        break;
                    }
                    case 7: {
                        unsigned r[4];
                        for (int ch = 0; ch < 3; ++ch)
                            r[ch] = static_cast<unsigned>(std::clamp<LONG>(LONG(ref::Ch(d, ch)) + delta, 0, 255));
                        r[3] = ref::Ch(d, 3);
                        d = ref::Pack(r);
                        break;
                    }
                    }
                }
        }
        ASSERT_EQ(got, want) << "op " << op << " iter " << iter;
        const std::vector<PixelARGB> real = Pixels(s.get());
        // Compares the whole surface, so a write outside the clipped rectangle, or by a call that
        // reported SDIB_E_CLIPPED, also fails.
        ASSERT_EQ(real, model) << "op " << op << " iter " << iter << " rect " << x << "," << y << "," << rw << "," << rh
                               << " colour " << std::hex << c << " arg " << std::dec << arg;
    }
}

// Test names must be unique within a suite, so classes can hold just one entry besides the X86
// one.
INSTANTIATE_TEST_SUITE_P(Classes, Primitive, ::testing::ValuesIn(classes),
                         [](const auto& info) { return info.param == &CLSID_SDib32GLX86 ? "X86" : "PMMX"; });

}  // namespace
