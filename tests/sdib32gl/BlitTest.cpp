// Worked cases of the straight, rotated and rule blits.
#include <array>
#include <functional>
#include <optional>

#include "tests/sdib32gl/Reference.h"
#include "tests/sdib32gl/TestSurface.h"

using namespace sdibtest;

namespace {

// The parameter is a pointer to a class id, so each test below runs once per surface class. Where
// the two classes treat the alpha byte differently, a test holds two expected values and picks one
// with Plain().
class Blit : public ::testing::TestWithParam<const CLSID*> {
  protected:
    // Compares addresses, not the ids behind them. The parameter has to point at CLSID_SDib32GLX86
    // itself; a pointer to an equal copy would select the expectations of the other class.
    bool Plain() const { return GetParam() == &CLSID_SDib32GLX86; }
    // The number of pixels becomes the width and the height is 1, so a test states its source row
    // and its size in one list.
    Surface Row(std::vector<PixelARGB> px)
    {
        Surface s = Make(*GetParam(), static_cast<LONG>(px.size()), 1);
        Fill(s.get(), px);
        return s;
    }
    // Row 0 of dst after the call, first n pixels.
    static std::vector<PixelARGB> Row0(ISDib32GL* s, size_t n) { return {s->GetBits(), s->GetBits() + n}; }
};

// A 10 x 10 picture at (-3, -4) loses 3 columns and 4 rows, which leaves 7 x 6 pixels at the
// destination's corner. Clipping has to move the source start by the same amounts as it cuts.
TEST_P(Blit, ClippedAtTheTopLeft)
{
    Surface src = Make(*GetParam(), 10, 10);
    // Each source pixel carries its own position, y in the second byte and x in the lowest, so a
    // wrong value in a failure message tells which source pixel was read instead.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) src->GetLine(y)[x] = 0xFF000000u | (y << 8) | x;
    Surface dst = Make(*GetParam(), 100, 100, 0x11111111);
    SIZE size{10, 10};
    ASSERT_EQ(dst->Blt(src.get(), -3, -4, &size, nullptr, nullptr), S_OK);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            // Destination (0, 0) shows source (3, 4), which is 0xFF000403, and (6, 5) shows the
            // last source pixel (9, 9). One column or row further the background must be intact.
            PixelARGB want = x <= 6 && y <= 5 ? 0xFF000000u | ((y + 4) << 8) | (x + 3) : 0x11111111u;
            ASSERT_EQ(dst->GetLine(y)[x], want) << x << "," << y;
        }
    }
}

// Column i of a width W shows source column floor(i * 4 / W), or 3 minus that for a negative
// width. For W = 3 this gives 0, 1, 2, so source pixel 3 is dropped. A mirrored picture still
// starts at x and extends to the right.
TEST_P(Blit, MirrorAndScaleOfOneRow)
{
    struct Case {
        LONG cx;
        std::vector<PixelARGB> want;
    };
    const Case cases[] = {
        {-4, {3, 2, 1, 0}}, {8, {0, 0, 1, 1, 2, 2, 3, 3}}, {2, {0, 2}}, {-8, {3, 3, 2, 2, 1, 1, 0, 0}}, {3, {0, 1, 2}},
    };
    Surface src = Row({0, 1, 2, 3});
    for (const Case& c : cases) {
        Surface dst = Make(*GetParam(), 10, 1, 0xEEEEEEEE);
        SIZE size{c.cx, 1};
        ASSERT_EQ(dst->Blt(src.get(), 0, 0, &size, nullptr, nullptr), S_OK);
        std::vector<PixelARGB> want = c.want;
        // Padding with the background makes the comparison cover the columns past the picture too,
        // so a write beyond the requested width fails the test.
        want.resize(10, 0xEEEEEEEE);
        EXPECT_EQ(Row0(dst.get(), 10), want) << "dstSize.cx " << c.cx;
    }
}

// Columns cut at the left keep the mapping of the whole area: column i shows
// floor(i * 5 / W), or 4 minus that when mirrored.
TEST_P(Blit, ScaledRowClippedAtTheLeft)
{
    struct Case {
        LONG x, cx;
        std::vector<PixelARGB> want;
    };
    const Case cases[] = {
        {-3, 8, {1, 2, 3, 3, 4}},   // i = 3..7 of 0, 0, 1, 1, 2, 3, 3, 4
        {-3, -8, {3, 2, 1, 1, 0}},  // i = 3..7 of 4, 4, 3, 3, 2, 1, 1, 0
        {-1, 3, {1, 3}},            // i = 1..2 of 0, 1, 3
        {-2, -3, {1}},              // i = 2 of 4, 3, 1
    };
    Surface src = Row({0, 1, 2, 3, 4});
    for (const Case& c : cases) {
        Surface dst = Make(*GetParam(), 8, 1, 0xEEEEEEEE);
        SIZE size{c.cx, 1};
        ASSERT_EQ(dst->Blt(src.get(), c.x, 0, &size, nullptr, nullptr), S_OK);
        std::vector<PixelARGB> want = c.want;
        want.resize(8, 0xEEEEEEEE);
        EXPECT_EQ(Row0(dst.get(), 8), want) << "x " << c.x << " cx " << c.cx;
    }
}

// The destination width follows a source width that is cut down, but only
// when it was equal to it; source row 0, 1, 2, 3.
TEST_P(Blit, DestinationWidthFollowsTheSourceArea)
{
    struct Case {
        const char* what;
        LONG dstWidth;
        // An empty optional is handed to Blt as a null pointer, which selects the default: the
        // destination's own size, the whole source, or origin 0.
        std::optional<SIZE> dstSize, srcSize;
        std::optional<POINT> srcPos;
        std::vector<PixelARGB> want;
    };
    // A negative source size selects the same columns as the positive one and does not mirror: -2
    // from origin 1 takes columns 1 and 2, here doubled to fill 4. Without a destination size the
    // surface's width of 6 is compared with the area's 6, so it shrinks to 4 and leaves two
    // columns untouched.
    const Case cases[] = {
        {"origin cuts the area, width follows", 8, SIZE{4, 1}, {}, POINT{1, 0}, {1, 2, 3}},
        {"origin cuts the area, other width scales", 8, SIZE{8, 1}, {}, POINT{1, 0}, {1, 1, 1, 2, 2, 2, 3, 3}},
        {"oversized area, width follows", 8, SIZE{6, 1}, SIZE{6, 1}, {}, {0, 1, 2, 3}},
        {"oversized area, other width scales", 8, SIZE{8, 1}, SIZE{6, 1}, {}, {0, 0, 1, 1, 2, 2, 3, 3}},
        {"area and origin cut, width follows twice", 8, SIZE{2, 1}, SIZE{2, 1}, POINT{3, 0}, {3}},
        {"negative area size", 8, SIZE{4, 1}, SIZE{-2, 1}, POINT{1, 0}, {1, 1, 2, 2}},
        {"no destination size: its own width follows", 6, {}, SIZE{6, 1}, {}, {0, 1, 2, 3}},
    };
    Surface src = Row({0, 1, 2, 3});
    for (const Case& c : cases) {
        Surface dst = Make(*GetParam(), c.dstWidth, 1, 0xEEEEEEEE);
        // The pointers refer into the case itself, which outlives the call.
        const SIZE* ds = c.dstSize ? &*c.dstSize : nullptr;
        const SIZE* ss = c.srcSize ? &*c.srcSize : nullptr;
        const POINT* sp = c.srcPos ? &*c.srcPos : nullptr;
        ASSERT_EQ(dst->Blt(src.get(), 0, 0, ds, sp, ss), S_OK) << c.what;
        std::vector<PixelARGB> want = c.want;
        want.resize(static_cast<size_t>(c.dstWidth), 0xEEEEEEEE);
        EXPECT_EQ(Row0(dst.get(), static_cast<size_t>(c.dstWidth)), want) << c.what;
    }
}

// An origin left of or above the source is refused only when a pixel that
// is drawn would read outside the source; source row 0, 1, 2, 3 (and a
// second row 4, 5, 6, 7 for the vertical cases), destination 4 x 2.
TEST_P(Blit, SourceOriginOutsideIsRefusedOnlyWhenADrawnPixelReadsOutside)
{
    struct Case {
        const char* what;
        LONG x, y;
        SIZE dstSize;
        POINT srcPos;
        // When set, this narrows the drawable part of the destination before the blit, which can
        // hide an outside column just as the surface's edge does.
        std::optional<RECT> clip;
        HRESULT result;
        std::vector<PixelARGB> want;  // destination row 0, then row 1
    };
    const PixelARGB e = 0xEEEEEEEE;
    // Mirrored from origin -1, column i shows 2 - i, so the outside column is i = 3. At x = 1 it
    // falls on destination column 4, past the edge, and 2, 1, 0 remain. Scaled to 8, columns 0 and
    // 1 both show source column -1, so x = -2 hides both while x = -1 still draws one.
    const Case cases[] = {
        {"left of the source, that column clipped away",
         -1,
         0,
         SIZE{4, 1},
         POINT{-1, 0},
         {},
         S_OK,
         {0, 1, 2, e, e, e, e, e}},
        {"left of the source, that column drawn",
         0,
         0,
         SIZE{4, 1},
         POINT{-1, 0},
         {},
         E_INVALIDARG,
         {e, e, e, e, e, e, e, e}},
        {"that column outside the clip rectangle",
         0,
         0,
         SIZE{4, 1},
         POINT{-1, 0},
         RECT{1, 0, 4, 2},
         S_OK,
         {e, 0, 1, 2, e, e, e, e}},
        {"mirrored: the outside column is the last one",
         -1,
         0,
         SIZE{-4, 1},
         POINT{-1, 0},
         {},
         E_INVALIDARG,
         {e, e, e, e, e, e, e, e}},
        {"mirrored, the last column past the destination",
         1,
         0,
         SIZE{-4, 1},
         POINT{-1, 0},
         {},
         S_OK,
         {e, 2, 1, 0, e, e, e, e}},
        {"scaled: two columns show the outside one",
         -2,
         0,
         SIZE{8, 1},
         POINT{-1, 0},
         {},
         S_OK,
         {0, 0, 1, 1, e, e, e, e}},
        {"scaled, one of them drawn", -1, 0, SIZE{8, 1}, POINT{-1, 0}, {}, E_INVALIDARG, {e, e, e, e, e, e, e, e}},
        {"above the source, that row clipped away",
         0,
         -1,
         SIZE{4, 2},
         POINT{0, -1},
         {},
         S_OK,
         {0, 1, 2, 3, e, e, e, e}},
        {"above the source, that row drawn",
         0,
         0,
         SIZE{4, 2},
         POINT{0, -1},
         {},
         E_INVALIDARG,
         {e, e, e, e, e, e, e, e}},
        {"right of the source: no area at all",
         0,
         0,
         SIZE{4, 1},
         POINT{4, 0},
         {},
         E_INVALIDARG,
         {e, e, e, e, e, e, e, e}},
    };
    Surface src = Make(*GetParam(), 4, 2);
    Fill(src.get(), {0, 1, 2, 3, 4, 5, 6, 7});
    for (const Case& c : cases) {
        // Both functions have the same signature and are held to the same placement and refusal
        // rules, so one table serves both through a member pointer.
        for (auto op : {&ISDib32GL::Blt, &ISDib32GL::CopyAlpha}) {
            // A fresh destination for each call keeps the pixels and the clip rectangle of the
            // previous one from leaking in.
            Surface dst = Make(*GetParam(), 4, 2, e);
            if (c.clip) {
                ASSERT_EQ(dst->SetClipRect(&*c.clip), S_OK) << c.what;
            }
            EXPECT_EQ(((*dst.get()).*op)(src.get(), c.x, c.y, &c.dstSize, &c.srcPos, nullptr), c.result) << c.what;
            std::vector<PixelARGB> want = c.want;
            if (op == &ISDib32GL::CopyAlpha) {  // the source's alpha bytes are 0
                // CopyAlpha replaces only the alpha byte, so a drawn pixel becomes 0x00EEEEEE
                // whichever source pixel it read. For this function the table therefore checks
                // which pixels were written, while Blt checks which were read.
                for (PixelARGB& p : want) p = p != e ? e & 0x00FFFFFF : e;
            }
            EXPECT_EQ(Pixels(dst.get()), want) << c.what;
        }
    }
    // A rotation reads wherever the turned area falls: its area must lie
    // within the source.
    Surface dst = Make(*GetParam(), 4, 2, e);
    const SIZE size{4, 1};
    const POINT left{-1, 0};
    // The same position, size and origin as the first case of the table, which Blt accepts because
    // the outside column is clipped away. The rotated functions refuse it even at angle 0.
    EXPECT_EQ(dst->BltRotate(src.get(), -1, 0, &size, &left, nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(dst->BltRotateAdd(src.get(), -1, 0, &size, &left, nullptr, 0, nullptr), E_INVALIDARG);
    for (PixelARGB p : Pixels(dst.get())) ASSERT_EQ(p, e);
}

// The null size means the full 4 x 4 of the destination, not the 3 x 3 left over at (1, 1). The
// scale is therefore exactly 2, and the bottom right pixel shows source pixel 4.
TEST_P(Blit, WithoutSizeStretchesToTheWholeDestination)
{
    Surface src = Make(*GetParam(), 2, 2);
    Fill(src.get(), {1, 2, 3, 4});
    Surface dst = Make(*GetParam(), 4, 4, 9);
    ASSERT_EQ(dst->Blt(src.get(), 1, 1, nullptr, nullptr, nullptr), S_OK);
    // a 4 x 4 picture of the 2 x 2 source starting at (1, 1), clipped
    const std::vector<PixelARGB> want = {9, 9, 9, 9, 9, 1, 1, 2, 9, 1, 1, 2, 9, 3, 3, 4};
    EXPECT_EQ(Pixels(dst.get()), want);
}

// Both axes apply the rule for equal sizes: the 200 x 200 area is cut to the source's 50 x 50 and
// the destination size follows. The picture is a 1:1 copy in the corner, not a fourfold
// enlargement.
TEST_P(Blit, OversizedSourceAreaFallsBackToTheSource)
{
    Surface src = Make(*GetParam(), 50, 50);
    for (int i = 0; i < 2500; ++i) src->GetBits()[i] = i;
    Surface dst = Make(*GetParam(), 300, 300, 0xABABABAB);
    SIZE dsz{200, 200}, ssz{200, 200};
    ASSERT_EQ(dst->Blt(src.get(), 0, 0, &dsz, nullptr, &ssz), S_OK);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(dst->GetLine(y)[x], x < 50 && y < 50 ? PixelARGB(y * 50 + x) : 0xABABABABu) << x << "," << y;
}

// The first pixel has the key's colour but alpha 0, so it differs from the key and is copied. Only
// the middle pixel equals the key in all 32 bits.
TEST_P(Blit, KeyComparesTheWholeWord)
{
    Surface src = Row({0x0000FF00, 0xFF00FF00, 0xFF00FF01});
    src->SetColorKey(0xFF00FF00);
    Surface dst = Make(*GetParam(), 3, 1, 0x77777777);
    ASSERT_EQ(dst->BltKey(src.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Row0(dst.get(), 3), (std::vector<PixelARGB>{0x0000FF00, 0x77777777, 0xFF00FF01}));
    // The first blit has overwritten the outer pixels, so the row is reset before the next
    // function runs.
    Fill(dst.get(), {0x77777777, 0x77777777, 0x77777777});
    ASSERT_EQ(dst->BltKeyAlpha(src.get(), 0, 0, nullptr, nullptr, nullptr, 255), S_OK);
    EXPECT_EQ(dst->GetBits()[1], 0x77777777u);
    // Unlike the two functions before it, this one writes to the keyed pixel: it receives the fill
    // value as a whole word, alpha byte included.
    ASSERT_EQ(dst->BltKeyFill(src.get(), 0, 0, nullptr, nullptr, nullptr, 0x12345678), S_OK);
    EXPECT_EQ(dst->GetBits()[1], 0x12345678u);
}

// Opacity 255 maps to a weight of 256, so that the shift by 8 gives the source back exactly: (255
// * 256) >> 8 = 255. With a weight of 255 it would end at 254.
TEST_P(Blit, OpacityWeights)
{
    Surface src = Row({0xFF0000FF});
    struct Case {
        LONG opacity;
        // The plain class leaves alpha 0 at each of the three opacities, even where the colour is
        // purely source or purely destination. The other class mixes alpha with the same weights
        // as the colours.
        PixelARGB plain, simd;
    };
    // blue 255 over blue 0: the result's blue is the weight's share of 255
    const Case cases[] = {
        {128, 0x00000080, 0xFF000080},  // weight 129: (255 * 129) >> 8 = 128, alpha (255*129 + 255*127) >> 8
        {255, 0x000000FF, 0xFF0000FF},  // weight 256: pure source
        {0, 0x00102030, 0xFF102030},    // weight 0: destination colour kept
    };
    for (const Case& c : cases) {
        // Opacity 0 gets a coloured destination, because on black the test could not tell a kept
        // colour from a cleared one.
        Surface dst = Make(*GetParam(), 1, 1, c.opacity == 0 ? 0xFF102030 : 0xFF000000);
        ASSERT_EQ(dst->BltAlpha(src.get(), 0, 0, nullptr, nullptr, nullptr, c.opacity), S_OK);
        EXPECT_EQ(dst->GetBits()[0], Plain() ? c.plain : c.simd) << "opacity " << c.opacity;
    }
    // only the low byte of the opacity counts
    Surface a = Make(*GetParam(), 1, 1, 0xFF000000), b = Make(*GetParam(), 1, 1, 0xFF000000);
    // 0x180 has the low byte 0x80, so it must act as 128. Clamping to 255 would draw the pure
    // source blue of 255 instead of 128.
    a->BltAlpha(src.get(), 0, 0, nullptr, nullptr, nullptr, 0x180);
    b->BltAlpha(src.get(), 0, 0, nullptr, nullptr, nullptr, 0x80);
    EXPECT_EQ(a->GetBits()[0], b->GetBits()[0]);
}

TEST_P(Blit, AddAndBlendAlphaBytes)
{
    Surface src = Row({0x80204010});
    Surface dst = Make(*GetParam(), 1, 1, 0x90A0F0F8);
    // The colours saturate in both classes: green 0x40 + 0xF0 and blue 0x10 + 0xF8 both stop at
    // 0xFF. The alpha sum 0x80 + 0x90 = 0x110 wraps to 0x10 in the plain class and saturates in
    // the other.
    ASSERT_EQ(dst->BltAdd(src.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(dst->GetBits()[0], Plain() ? 0x10C0FFFFu : 0xFFC0FFFFu);

    // A source pixel with alpha 0 must not show, however bright its colour. BltBlendFast then
    // leaves the whole destination word alone in both classes, while BltBlend still clears the
    // alpha byte in the plain class.
    Surface clear = Row({0x00FFFFFF});
    Surface d2 = Make(*GetParam(), 1, 1, 0x80123456);
    ASSERT_EQ(d2->BltBlendFast(clear.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(d2->GetBits()[0], 0x80123456u);
    // Runs on the same surface as the fast variant, which works because that call left it
    // unchanged.
    ASSERT_EQ(d2->BltBlend(clear.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(d2->GetBits()[0], Plain() ? 0x00123456u : 0x80123456u);
}

// Each row of the alpha-byte table worked out by hand at opacity 128
// (weight 129); blue, green and red agree between the classes.
TEST_P(Blit, AlphaByteRulesOfEachFunction)
{
    struct Case {
        const char* what;
        PixelARGB s;
        // Exactly one of the two pointers is set in each case. Functions with an opacity take an
        // extra argument, so they need a pointer type of their own.
        HRESULT (ISDib32GL::*plainOp)(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*);
        HRESULT (ISDib32GL::*alphaOp)(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG);
        PixelARGB plain, simd;
    };
    // The plain class follows three alpha rules here: a mix gives 0, an unscaled add or subtract
    // wraps, and a scaled one keeps the destination's 0x90. The other class treats alpha like a
    // colour: 0x90 + 0x40 = 0xD0, and 0x90 - 0x50 = 0x40. The source alpha 0xA0 is above 0x90 so
    // that the plain subtraction passes below zero: 0xF0 when wrapped, 0 when clamped.
    const Case cases[] = {
        // blue (0x10 * 129 + 0xF8 * 127) >> 8 = 0x83, green 0x97, red 0x5F; alpha (0x80 * 129 + 0x90 * 127) >> 8
        {"MIX", 0x80204010, nullptr, &ISDib32GL::BltAlpha, 0x005F9783, 0x875F9783},
        {"ADD wraps or saturates", 0xA0204010, &ISDib32GL::BltAdd, nullptr, 0x30C0FFFF, 0xFFC0FFFF},
        // SCALE(s, 129) = 0x40 10 20 08
        {"ADD of SCALE", 0x80204010, nullptr, &ISDib32GL::BltAddAlpha, 0x90B0FFFF, 0xD0B0FFFF},
        {"SUB wraps or clamps", 0xA0204010, &ISDib32GL::BltSub, nullptr, 0xF080B0E8, 0x0080B0E8},
        // SCALE(s, 129) = 0x50 10 20 08
        {"SUB of SCALE", 0xA0204010, nullptr, &ISDib32GL::BltSubAlpha, 0x9090D0F0, 0x4090D0F0},
    };
    for (const Case& c : cases) {
        Surface src = Row({c.s});
        Surface dst = Make(*GetParam(), 1, 1, 0x90A0F0F8);
        ISDib32GL* d = dst.get();
        const HRESULT hr = c.plainOp ? (d->*c.plainOp)(src.get(), 0, 0, nullptr, nullptr, nullptr)
                                     : (d->*c.alphaOp)(src.get(), 0, 0, nullptr, nullptr, nullptr, 128);
        ASSERT_EQ(hr, S_OK) << c.what;
        EXPECT_EQ(d->GetBits()[0], Plain() ? c.plain : c.simd) << c.what;
    }
}

// The grey level of the source colour becomes the destination's alpha, and the destination's
// colour stays. The source's own alpha plays no part: opaque black gives 0 and 0x00FFFEFF gives
// 254.
TEST_P(Blit, AlphaFromGray)
{
    struct Case {
        PixelARGB s;
        PixelARGB alpha;
    };
    // The two uneven colours lie between two grey levels and take the lower one: (0, 1, 1) gives 0
    // and (255, 254, 255) gives 254. Equal components come back exactly, as 1 and 255 show.
    const Case cases[] = {{0xFFFFFFFF, 255}, {0xFF000000, 0}, {0x00000101, 0}, {0x00010101, 1}, {0x00FFFEFF, 254}};
    for (const Case& c : cases) {
        Surface src = Row({c.s});
        Surface dst = Make(*GetParam(), 1, 1, 0x00ABCDEF);
        ASSERT_EQ(dst->CopyAlphaFromGray(src.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(dst->GetBits()[0], (c.alpha << 24) | 0x00ABCDEF) << std::hex << c.s;
    }
}

// A pixel equal to the key gets alpha 0 and the others get 0xFF. The key is compared as a whole
// word, so after the first pass 0x0000FF00 no longer equals the key 0xFF00FF00, and the second
// pass makes it opaque again. A caller must not expect a second call to change nothing.
TEST_P(Blit, ColorKeyToAlphaTwiceRestoresAnOpaqueKey)
{
    Surface s = Make(*GetParam(), 3, 1);
    Fill(s.get(), {0xFF00FF00, 0x12345678, 0x00FFFFFF});
    s->SetColorKey(0xFF00FF00);
    // The clip covers the middle pixel alone, yet the outer two are expected to change as well.
    ASSERT_NE(s->SetClip(1, 0, 1, 1), SDIB_E_BADRECT);  // the clip is ignored
    ASSERT_EQ(s->ColorKeyToAlpha(), S_OK);
    EXPECT_EQ(Pixels(s.get()), (std::vector<PixelARGB>{0x0000FF00, 0xFF345678, 0xFFFFFFFF}));
    ASSERT_EQ(s->ColorKeyToAlpha(), S_OK);
    EXPECT_EQ(Pixels(s.get()), (std::vector<PixelARGB>{0xFF00FF00, 0xFF345678, 0xFFFFFFFF}));
}

// A call with several faults shows which check comes first: the null source and the empty source
// both come with a zero size, and neither may report SDIB_E_CLIPPED.
TEST_P(Blit, ChecksAndTheirOrder)
{
    Surface src = Make(*GetParam(), 4, 4, 1);
    Surface dst = Make(*GetParam(), 8, 8, 0);
    Surface empty = MakeEmpty(*GetParam());
    SIZE zero{0, 3}, ok{4, 4};
    POINT outside{4, 0}, negative{-1, 0};
    EXPECT_EQ(dst->BltAlpha(nullptr, 0, 0, &zero, nullptr, nullptr, 1), E_POINTER);
    EXPECT_EQ(dst->BltAlpha(empty.get(), 0, 0, &zero, nullptr, nullptr, 1), SDIB_E_NOBUFFER);
    EXPECT_EQ(dst->Blt(src.get(), 0, 0, &zero, nullptr, nullptr), SDIB_E_CLIPPED);
    SIZE zeroSrc{0, 2};
    EXPECT_EQ(dst->Blt(src.get(), 0, 0, &ok, nullptr, &zeroSrc), SDIB_E_CLIPPED);
    // The next four calls put the 4 x 4 picture just past each edge. At x = -4 its last column
    // falls on -1, so nothing is left to draw, which counts as clipped and not as success.
    EXPECT_EQ(dst->Blt(src.get(), 8, 0, &ok, nullptr, nullptr), SDIB_E_CLIPPED);
    EXPECT_EQ(dst->Blt(src.get(), 0, 8, &ok, nullptr, nullptr), SDIB_E_CLIPPED);
    EXPECT_EQ(dst->Blt(src.get(), -4, 0, &ok, nullptr, nullptr), SDIB_E_CLIPPED);
    EXPECT_EQ(dst->Blt(src.get(), 0, -4, &ok, nullptr, nullptr), SDIB_E_CLIPPED);
    // a source origin outside the source would read outside its pixels
    EXPECT_EQ(dst->Blt(src.get(), 0, 0, &ok, &outside, nullptr), E_INVALIDARG);
    EXPECT_EQ(dst->BltAdd(src.get(), 0, 0, &ok, &negative, nullptr), E_INVALIDARG);
    EXPECT_EQ(dst->BltRotate(src.get(), 0, 0, &ok, &outside, nullptr, 0, nullptr), E_INVALIDARG);
    // Refused calls must leave the destination as it was.
    for (PixelARGB p : Pixels(dst.get())) ASSERT_EQ(p, 0u);
    // Moved one step in from the clipped position, a single pixel remains: source (3, 3) lands on
    // (0, 0).
    EXPECT_EQ(dst->Blt(src.get(), -3, -3, &ok, nullptr, nullptr), S_OK);
    EXPECT_EQ(dst->GetBits()[0], 1u);
}

// Each check wins over every later one: null pointer, class, buffers, rule
// size, geometry; primitives test the buffer before their early returns.
TEST_P(Blit, CheckPrecedenceAcrossFamilies)
{
    // The class that is not under test, used to make surfaces which the stricter functions must
    // reject as foreign.
    const CLSID& other = Plain() ? CLSID_SDib32GLPMMX : CLSID_SDib32GLX86;
    Surface dst = Make(*GetParam(), 8, 8, 0);
    Surface src = Make(*GetParam(), 4, 4, 1);
    Surface rule = Make(*GetParam(), 8, 8, 0);
    // One row short of the destination, which is enough to fail the rule's size check.
    Surface smallRule = Make(*GetParam(), 8, 7, 0);
    Surface empty = MakeEmpty(*GetParam());
    Surface foreignEmpty = MakeEmpty(other);
    SIZE zero{0, 0};
    struct Case {
        const char* what;
        // The call is stored and runs only in the loop below. The lambdas capture by reference, so
        // the surfaces, d, e and zero have to stay in scope until then.
        std::function<HRESULT()> call;
        HRESULT want;
    };
    ISDib32GL* d = dst.get();
    ISDib32GL* e = empty.get();
    // Most cases combine two faults, and the returned code names the check that ran first. For
    // example, a rule of the wrong size together with a zero destination size must give
    // SDIB_E_BADRECT, not SDIB_E_CLIPPED. Blt reports a missing buffer for an empty surface of the
    // other class, where BltAdd already stops at the class.
    const Case cases[] = {
        {"null before empty destination", [&] { return e->BltAdd(nullptr, 0, 0, &zero, nullptr, nullptr); }, E_POINTER},
        {"foreign before empty", [&] { return e->BltAdd(foreignEmpty.get(), 0, 0, &zero, nullptr, nullptr); },
         SDIB_E_FOREIGNSURFACE},
        {"base ops take a foreign class, then see no buffer",
         [&] { return d->Blt(foreignEmpty.get(), 0, 0, &zero, nullptr, nullptr); }, SDIB_E_NOBUFFER},
        {"empty destination before zero size", [&] { return e->Blt(src.get(), 0, 0, &zero, nullptr, nullptr); },
         SDIB_E_NOBUFFER},
        {"rotated: foreign before empty",
         [&] { return e->BltRotateSub(foreignEmpty.get(), 0, 0, &zero, nullptr, nullptr, 5, nullptr); },
         SDIB_E_FOREIGNSURFACE},
        {"rotated: empty before zero size", [&] { return d->BltRotate(e, 0, 0, &zero, nullptr, nullptr, 5, nullptr); },
         SDIB_E_NOBUFFER},
        {"rotated: zero size", [&] { return d->BltRotateKey(src.get(), 0, 0, &zero, nullptr, nullptr, 5, nullptr); },
         SDIB_E_CLIPPED},
        {"rule: null rule before foreign source",
         [&] { return d->BltRule(foreignEmpty.get(), 0, 0, &zero, nullptr, nullptr, nullptr, 0, 0, 0); }, E_POINTER},
        {"rule: foreign rule before empty source",
         [&] { return d->BltRuleKey(e, 0, 0, &zero, nullptr, nullptr, foreignEmpty.get(), 0, 0, 0); },
         SDIB_E_FOREIGNSURFACE},
        {"rule: empty rule before its size",
         [&] { return d->BltRuleBlend(src.get(), 0, 0, &zero, nullptr, nullptr, e, 0, 0, 0); }, SDIB_E_NOBUFFER},
        {"rule: size before geometry",
         [&] { return d->BltRule(src.get(), 0, 0, &zero, nullptr, nullptr, smallRule.get(), 0, 0, 0); },
         SDIB_E_BADRECT},
        {"rule: geometry", [&] { return d->BltRule(src.get(), 8, 0, nullptr, nullptr, nullptr, rule.get(), 0, 0, 0); },
         SDIB_E_CLIPPED},
        {"alpha transfer: empty source", [&] { return d->CopyAlphaFromRed(e, 0, 0, &zero, nullptr, nullptr); },
         SDIB_E_NOBUFFER},
        {"black add on an empty surface", [&] { return e->FillRectAdd(0, 0, 1, 1, 0xFF000000); }, SDIB_E_NOBUFFER},
        {"clear sub on an empty surface", [&] { return e->DrawLineSub(0, 0, 1, 1, 0x00123456); }, SDIB_E_NOBUFFER},
        {"flat ellipse on an empty surface", [&] { return e->FillEllipseAdd(0, 0, 0, 1, 0xFFFFFFFF); },
         SDIB_E_NOBUFFER},
        {"strength 0 on an empty surface", [&] { return e->GrayToneRect(0, 0, 1, 1, 0, 0); }, SDIB_E_NOBUFFER},
        {"delta 0 on an empty surface", [&] { return e->BrightnessRect(0, 0, 1, 1, 0); }, SDIB_E_NOBUFFER},
        {"cells 0 on an empty surface", [&] { return e->MosaicRect(0, 0, 1, 1, 0, 0); }, SDIB_E_NOBUFFER},
        {"lines are never clipped", [&] { return d->DrawLineAlpha(-5, -5, -9, -1, 0xFFFFFFFF); }, S_OK},
        {"ellipses are never clipped", [&] { return d->FillEllipseSub(-50, -50, 3, 3, 0xFFFFFFFF); }, S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
    // The destination started as all zeros, and none of the calls may leave a changed pixel,
    // including those that return S_OK.
    for (PixelARGB p : Pixels(d)) ASSERT_EQ(p, 0u);
}

// The stage's sky: a small image stretched far beyond the frame and clipped.
TEST_P(Blit, SkyStretchMatchesTheModel)
{
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    Rng rng(3);
    Surface sky = Make(*GetParam(), 37, 211);
    ref::Image msky{37, 211, {}};
    // One random word goes into both the surface and the model, which keeps the two pictures
    // identical.
    for (int i = 0; i < 37 * 211; ++i) msky.px.push_back(sky->GetBits()[i] = rng.Next());
    Surface frame = Make(*GetParam(), 800, 600, 0);
    ref::Image mframe{800, 600, std::vector<PixelARGB>(800 * 600, 0)};
    // These offsets sit at the edges of the 12800 row picture. At -12200 its last row falls on
    // frame row 599, the bottom one; at -12199 it falls just below. At 599 only the first picture
    // row is visible. Surface and model are not cleared in between, so the rows this last blit
    // leaves alone are compared as well.
    for (LONG y : {0, -6000, -12199, -12200, 599}) {
        SIZE size{800, 12800};
        ASSERT_EQ(frame->Blt(sky.get(), 0, y, &size, nullptr, nullptr), S_OK);
        ref::Straight(mframe, {0, 0, 800, 600}, msky, 0, y, &size, nullptr, nullptr,
                      [](PixelARGB& d, PixelARGB s, std::int64_t, std::int64_t) { d = s; });
        ASSERT_EQ(Pixels(frame.get()), mframe.px) << "y " << y;
    }
}

// Rows longer than the column table take the stepping path.
TEST_P(Blit, WideScaledRowsMatchTheModel)
{
    const ref::Cls cls = Plain() ? ref::Cls::X86 : ref::Cls::PMMX;
    Rng rng(12);
    Surface src = Make(*GetParam(), 7, 3);
    ref::Image msrc{7, 3, {}};
    for (int i = 0; i < 21; ++i) msrc.px.push_back(src->GetBits()[i] = rng.Next());
    for (ref::Op op : {ref::Op::Blt, ref::Op::Key, ref::Op::Alpha, ref::Op::Add, ref::Op::Blend}) {
        Surface dst = Make(*GetParam(), 2600, 4);
        ref::Image mdst{2600, 4, {}};
        for (int i = 0; i < 2600 * 4; ++i) mdst.px.push_back(dst->GetBits()[i] = rng.Next());
        // The key is taken from the source itself, so the keyed blit is certain to find pixels to
        // skip.
        src->SetColorKey(msrc.px[3]);
        // Each of the 7 source columns is stretched to 370 and the order is mirrored. From x = 5
        // the picture ends at column 2594, so 5 columns of background remain on either side to
        // reveal a write outside it.
        SIZE size{-2590, 3};
        // Starts as a failure, so the assertion below depends on a call having been made.
        HRESULT hr = E_FAIL;
        switch (op) {
        case ref::Op::Blt: hr = dst->Blt(src.get(), 5, 1, &size, nullptr, nullptr); break;
        case ref::Op::Key: hr = dst->BltKey(src.get(), 5, 1, &size, nullptr, nullptr); break;
        case ref::Op::Alpha: hr = dst->BltAlpha(src.get(), 5, 1, &size, nullptr, nullptr, 77); break;
        case ref::Op::Add: hr = dst->BltAdd(src.get(), 5, 1, &size, nullptr, nullptr); break;
        default: hr = dst->BltBlend(src.get(), 5, 1, &size, nullptr, nullptr); break;
        }
        ASSERT_EQ(hr, S_OK);
        ref::Straight(mdst, {0, 0, 2600, 4}, msrc, 5, 1, &size, nullptr, nullptr,
                      [&](PixelARGB& d, PixelARGB s, std::int64_t, std::int64_t) {
                          // The model is given the same opacity 77 and the same key as the surface
                          // calls. Both classes are modelled, because their alpha results differ.
                          d = ref::Apply(op, cls, s, d, 77, msrc.px[3], 0);
                      });
        ASSERT_EQ(Pixels(dst.get()), mdst.px) << ref::Name(op);
    }
}

TEST_P(Blit, RotationAtAngleZeroPlacesLikeBlt)
{
    Surface src = Make(*GetParam(), 5, 3);
    // Each source pixel has its own value, so a shifted or swapped pixel cannot go unnoticed.
    for (int i = 0; i < 15; ++i) src->GetBits()[i] = 0xFF000000u + i;
    Surface b = Make(*GetParam(), 20, 20, 0xCCCCCCCC);
    SIZE size{5, 3};
    Surface c = Make(*GetParam(), 20, 20, 0xCCCCCCCC);
    ASSERT_EQ(c->Blt(src.get(), 7, 4, &size, nullptr, nullptr), S_OK);
    ASSERT_EQ(b->BltRotate(src.get(), 7, 4, &size, nullptr, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(Pixels(b.get()), Pixels(c.get()));
    // the same with the other angles that mean no turn
    for (LONG angle : {512, -512, 1024}) {
        Surface d = Make(*GetParam(), 20, 20, 0xCCCCCCCC);
        ASSERT_EQ(d->BltRotate(src.get(), 7, 4, &size, nullptr, nullptr, angle, nullptr), S_OK);
        EXPECT_EQ(Pixels(d.get()), Pixels(c.get())) << angle;
    }
}

// 256 steps are a half turn, which reverses the row.
TEST_P(Blit, HalfTurnOfOneRow)
{
    Surface src = Row({0xFF000000, 0xFF000001, 0xFF000002, 0xFF000003});
    Surface dst = Make(*GetParam(), 12, 3, 0x55555555);
    SIZE size{4, 1};
    ASSERT_EQ(dst->BltRotate(src.get(), 3, 1, &size, nullptr, nullptr, 256, nullptr), S_OK);
    std::vector<PixelARGB> want(36, 0x55555555);
    // The first index is 12 + 3 + 1 = 16, which is (4, 1), and it shows the last source pixel. The
    // turned row covers columns 4 to 7, one to the right of the 3 to 6 that an unrotated blit
    // would fill.
    for (int i = 0; i < 4; ++i) want[12 + 3 + 1 + i] = 0xFF000003 - i;
    EXPECT_EQ(Pixels(dst.get()), want);
}

// With 512 steps to a turn, -128 and 384 name the same direction, so a negative angle has to wrap
// before it is used.
TEST_P(Blit, NegativeQuarterEqualsThreeQuarters)
{
    Rng rng(9);
    Surface src = Make(*GetParam(), 7, 5);
    for (int i = 0; i < 35; ++i) src->GetBits()[i] = rng.Next();
    Surface a = Make(*GetParam(), 16, 16, 0), b = Make(*GetParam(), 16, 16, 0);
    POINT center{6, 7};
    ASSERT_EQ(a->BltRotateAdd(src.get(), 2, 3, nullptr, nullptr, nullptr, -128, &center), S_OK);
    ASSERT_EQ(b->BltRotateAdd(src.get(), 2, 3, nullptr, nullptr, nullptr, 384, &center), S_OK);
    EXPECT_EQ(Pixels(a.get()), Pixels(b.get()));
    // Two blank surfaces would also compare equal, so the test makes sure that something was
    // drawn.
    bool drew = false;
    for (PixelARGB p : Pixels(a.get())) drew |= p != 0;
    EXPECT_TRUE(drew);
}

// Rotated cases worked out by hand from the box, U/V and source-test rules.
TEST_P(Blit, RotatedPlacementWorkedCases)
{
    struct Case {
        const char* what;
        SIZE size;
        LONG angle;
        // Pixels not listed here must keep the background. The index is counted from the first
        // source pixel, so 0 stands for 0xFF0000A0 and 1 for 0xFF0000A1.
        bool useCenter;
        POINT center;
        // destination pixels that show a source pixel: x, y, source index
        std::vector<std::array<int, 3>> shown;
    };
    // source row 0, 1 at (4, 4)
    const Case cases[] = {
        // scaled 2 -> 4 at angle 0: box 5 x 2 at (4, 3); u = i * 32768 picks 0, 0, 1, 1
        {"scaled", {4, 1}, 0, false, {}, {{4, 4, 0}, {5, 4, 0}, {6, 4, 1}, {7, 4, 1}}},
        // mirrored: U negated, u = 131072 - i * 32768 picks -, 1, 1, 0, 0
        {"scaled mirrored", {-4, 1}, 0, false, {}, {{5, 4, 1}, {6, 4, 1}, {7, 4, 0}, {8, 4, 0}}},
        // a quarter turn about (4, 4): box 2 x 3 at (3, 2); only box column 1 passes the v test
        {"quarter about a point", {2, 1}, 128, true, {4, 4}, {{4, 3, 1}, {4, 4, 0}}},
        // the same about the area's own centre: box at (4, 3), box rows 1 and 2 show 1 and 0
        {"quarter about the centre", {2, 1}, 128, false, {}, {{5, 4, 1}, {5, 5, 0}}},
    };
    Surface src = Row({0xFF0000A0, 0xFF0000A1});
    for (const Case& c : cases) {
        Surface dst = Make(*GetParam(), 12, 8, 0x33333333);
        // A null centre makes the area turn about its own middle, which is why the last two cases
        // land in different places at the same angle.
        const POINT* center = c.useCenter ? &c.center : nullptr;
        ASSERT_EQ(dst->BltRotate(src.get(), 4, 4, &c.size, nullptr, nullptr, c.angle, center), S_OK) << c.what;
        std::vector<PixelARGB> want(96, 0x33333333);
        for (const auto& p : c.shown) want[p[1] * 12 + p[0]] = 0xFF0000A0 + p[2];
        EXPECT_EQ(Pixels(dst.get()), want) << c.what;
    }
}

// Rule weights worked out by hand: level 32768 and softness 4 give the
// threshold T = (32769 * 260) >> 16 = 130, so rule values 126..129 weigh
// 0, 64, 192 and 256.
TEST_P(Blit, RuleWeightsWorkedCase)
{
    Surface src = Row({0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF});
    Surface rule = Row({126, 127, 128, 129});
    Surface dst = Make(*GetParam(), 4, 1, 0xFF000000);
    ASSERT_EQ(dst->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, rule.get(), 32768, 4, 0), S_OK);
    // blue (255 * w) >> 8; a blended pixel's alpha is 0 in the plain class, (255 * 256) >> 8 in the other
    const PixelARGB mixedAlpha = Plain() ? 0 : 0xFF000000;
    // At weights 0 and 256 the destination or the source word stands unchanged, alpha included, in
    // both classes. The plain class clears alpha only in the two mixed pixels.
    EXPECT_EQ(Row0(dst.get(), 4), (std::vector<PixelARGB>{0xFF000000, mixedAlpha | 63, mixedAlpha | 191, 0xFF0000FF}));
}

// ruleFlags mirror the rule within the clipped rectangle, not the whole area.
TEST_P(Blit, RuleMirrorsWithinTheClippedRectangle)
{
    struct Case {
        DWORD flags;
        std::vector<PixelARGB> want;  // 0 = untouched, else the source pixel
    };
    // rule rows 255, 255, 0, 0 (shown, shown, kept, kept at level 32768, softness 1) and
    // 0, 0, 0, 255; clip (1, 0, 4, 2): X1 = 1, X2 = 3, Y1 = 0, Y2 = 1
    const Case cases[] = {
        {0, {0, 1, 0, 0, 0, 0, 0, 1}},
        {1, {0, 0, 0, 1, 0, 1, 0, 0}},
        {2, {0, 0, 0, 1, 0, 1, 0, 0}},
        {3, {0, 1, 0, 0, 0, 0, 0, 1}},
    };
    Surface src = Make(*GetParam(), 4, 2);
    Fill(src.get(), {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006, 0xFF000007, 0xFF000008});
    Surface rule = Make(*GetParam(), 4, 2);
    Fill(rule.get(), {255, 255, 0, 0, 0, 0, 0, 255});
    for (const Case& c : cases) {
        Surface dst = Make(*GetParam(), 4, 2, 0x44444444);
        // SetClip takes a width and a height, so this is the rectangle (1, 0, 4, 2). Column 0
        // stays untouched even where its rule value is 255.
        ASSERT_EQ(dst->SetClip(1, 0, 3, 2), S_OK);
        ASSERT_EQ(dst->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, rule.get(), 32768, 1, c.flags), S_OK);
        std::vector<PixelARGB> want(8);
        for (int i = 0; i < 8; ++i) want[i] = c.want[i] ? src->GetBits()[i] : 0x44444444;
        EXPECT_EQ(Pixels(dst.get()), want) << "flags " << c.flags;
    }
}

TEST_P(Blit, RuleLevelsAndSoftness)
{
    Rng rng(21);
    Surface src = Make(*GetParam(), 9, 6), rule = Make(*GetParam(), 9, 6), base = Make(*GetParam(), 9, 6);
    for (int i = 0; i < 54; ++i) {
        src->GetBits()[i] = rng.Next();
        rule->GetBits()[i] = rng.Next();
        base->GetBits()[i] = rng.Next();
    }
    // Hands out a new copy of base, so each blit starts from the same pixels. It uses EXPECT_EQ
    // because the ASSERT macros return without a value, which a lambda that returns a surface
    // cannot do.
    auto fresh = [&] {
        Surface d = MakeEmpty(*GetParam());
        EXPECT_EQ(d->DuplicateBuffer(base.get()), S_OK);
        return d;
    };
    Surface copy = fresh();
    ASSERT_EQ(copy->Blt(src.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
    Surface level0 = fresh();
    // Level 0 must show the source completely even with a wide soft edge: no pixel may be left
    // mixed, so the result has to equal a plain Blt.
    ASSERT_EQ(level0->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, rule.get(), 0, 40, 0), S_OK);
    EXPECT_EQ(Pixels(level0.get()), Pixels(copy.get()));
    Surface levelMax = fresh();
    // The other end of the range: at the highest level no pixel may change, whatever the softness
    // and the mirror flags.
    ASSERT_EQ(levelMax->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, rule.get(), 65535, 40, 3), S_OK);
    EXPECT_EQ(Pixels(levelMax.get()), Pixels(base.get()));

    // softness 0 acts as 1: each pixel is either the source or untouched
    Surface hard = fresh();
    ASSERT_EQ(hard->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, rule.get(), 30000, 0, 0), S_OK);
    Surface one = fresh();
    ASSERT_EQ(one->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, rule.get(), 30000, 256, 0), S_OK);
    EXPECT_EQ(Pixels(hard.get()), Pixels(one.get()));  // 256 has low byte 0
    Surface softOne = fresh();
    ASSERT_EQ(softOne->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, rule.get(), 30000, 1, 0), S_OK);
    EXPECT_EQ(Pixels(hard.get()), Pixels(softOne.get()));
    int fromSource = 0;
    for (int i = 0; i < 54; ++i) {
        PixelARGB p = hard->GetBits()[i];
        // Compares whole words, so a mixed pixel fails, and so does one whose alpha byte alone was
        // altered.
        ASSERT_TRUE(p == src->GetBits()[i] || p == base->GetBits()[i]) << i;
        fromSource += p == src->GetBits()[i];
    }
    // The check above would also hold if everything or nothing had been drawn. These two bounds
    // require that the rule really divides the picture.
    EXPECT_GT(fromSource, 0);
    EXPECT_LT(fromSource, 54);

    // The rule has the right width but one row too few. Its size must match the destination even
    // though level 0 would show the source everywhere.
    Surface small = Make(*GetParam(), 9, 5);
    EXPECT_EQ(hard->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, small.get(), 0, 1, 0), SDIB_E_BADRECT);
    EXPECT_EQ(hard->BltRule(src.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 1, 0), E_POINTER);
}

// The suffix makes the class visible in the test's name. It compares addresses as Plain() does and
// calls whatever is not the plain class PMMX, so a third class would need a suffix of its own:
// googletest requires unique names.
INSTANTIATE_TEST_SUITE_P(Classes, Blit, ::testing::ValuesIn(classes),
                         [](const auto& info) { return info.param == &CLSID_SDib32GLX86 ? "X86" : "PMMX"; });

}  // namespace
