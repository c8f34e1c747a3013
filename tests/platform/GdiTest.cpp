#include <PlatformHost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Owns one DIB section and the memory DC it stays selected into. At 32 bits per pixel rows need no
// padding, so in a top-down surface pixel (x, y) is bits[y * w + x].
struct Dib {
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    // Belongs to the bitmap and is valid only until the bitmap is deleted.
    DWORD* bits = nullptr;
    // Creation results are not checked here; a test that depends on them asserts on bitmap or bits
    // itself.
    Dib(int w, int h, bool topDown = true)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        // A negative height puts the top row first in memory. For h = 2, biHeight = -2 makes
        // bits[0] the top-left pixel, while +2 makes it the bottom-left one.
        bi.bmiHeader.biHeight = topDown ? -h : h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<DWORD*>(p);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
    }
    ~Dib()
    {
        // The DC has to go first: while it exists the bitmap is still selected, DeleteObject would
        // refuse it and the bitmap would leak.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
};

TEST(Gdi, DibSectionIsZeroedTopDownAndOwnedUntilDeleted)
{
    // A baseline, not an assumed zero, since other objects may be alive already.
    const int before = HostGdiObjectCount();
    {
        Dib d(3, 2);
        ASSERT_NE(d.bitmap, nullptr);
        ASSERT_NE(d.bits, nullptr);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(d.bits[i], 0u);
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(d.bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, 3);
        EXPECT_EQ(bm.bmHeight, 2);
        // A selected bitmap cannot be deleted.
        EXPECT_FALSE(DeleteObject(d.bitmap));
        // One bitmap and one DC. The refused DeleteObject must not have lowered the count.
        EXPECT_EQ(HostGdiObjectCount(), before + 2);
    }
    EXPECT_EQ(HostGdiObjectCount(), before);
}

TEST(Gdi, DibSectionBitsStartOnACacheLineAndAreZeroed)
{
    // Small and large (the allocator maps those itself) sizes, odd widths.
    const int sizes[][2] = {{1, 1}, {3, 5}, {33, 17}, {800, 600}, {1283, 919}};
    for (const auto& wh : sizes) {
        Dib d(wh[0], wh[1]);
        ASSERT_NE(d.bits, nullptr) << wh[0] << "x" << wh[1];
        // Only the start of the pixel block is aligned to 64 bytes. With odd widths such as 3 the
        // later rows start wherever the packing puts them.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.bits) % 64, 0u) << wh[0] << "x" << wh[1];
        // The cast comes before the product, so the multiplication is done in size_t.
        const size_t n = static_cast<size_t>(wh[0]) * wh[1];
        EXPECT_TRUE(std::all_of(d.bits, d.bits + n, [](DWORD p) { return p == 0; })) << wh[0] << "x" << wh[1];
    }
}

TEST(Gdi, CreateDibSectionRefusesWhatItDoesNotSupport)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 4;
    bi.bmiHeader.biHeight = 4;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    // A non-null start value, so that the null check below proves the failing call clears the
    // output pointer instead of leaving it alone.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
    EXPECT_EQ(p, nullptr);
    // The depth is made valid again so that the zero width is the sole reason for the next
    // refusal.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biWidth = 0;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
}

// Which source pixel each destination column and row shows, and what each
// mode folds when shrinking, as measured under the system's own GDI (Wine's
// DIB engine): one row of pixels valued by their index, stretched across,
// and one column stretched down.
TEST(Gdi, StretchBltModesShrinkAndEnlargeAsTheSystemDoes)
{
    struct Case {
        int mode;
        int from, to;
        std::vector<DWORD> columns, rows;
    };
    const Case cases[] = {
        {COLORONCOLOR, 10, 7, {0, 2, 3, 5, 6, 8, 9}, {0, 1, 3, 4, 6, 7, 9}},
        {COLORONCOLOR, 7, 3, {1, 4, 6}, {0, 2, 5}},
        {COLORONCOLOR, 9, 4, {1, 4, 6, 8}, {0, 2, 5, 7}},
        {COLORONCOLOR, 12, 5, {1, 4, 6, 9, 11}, {0, 2, 5, 7, 10}},
        {COLORONCOLOR, 5, 8, {0, 0, 1, 2, 2, 3, 4, 4}, {0, 0, 1, 2, 2, 3, 4, 4}},
        {COLORONCOLOR, 3, 7, {0, 0, 1, 1, 1, 2, 2}, {0, 0, 1, 1, 1, 2, 2}},
        {COLORONCOLOR, 4, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        // No halftone filter here: drawn as COLORONCOLOR.
        {HALFTONE, 10, 7, {0, 2, 3, 5, 6, 8, 9}, {0, 1, 3, 4, 6, 7, 9}},
        {HALFTONE, 5, 8, {0, 0, 1, 2, 2, 3, 4, 4}, {0, 0, 1, 2, 2, 3, 4, 4}},
        // The default ANDs every pixel of a run, WHITEONBLACK ORs them.
        {BLACKONWHITE, 10, 7, {0, 0, 3, 4, 6, 0, 9}, {0, 0, 3, 4, 6, 0, 9}},
        {BLACKONWHITE, 7, 3, {0, 0, 4}, {0, 0, 4}},
        {BLACKONWHITE, 9, 4, {0, 0, 4, 0}, {0, 0, 4, 0}},
        {WHITEONBLACK, 10, 7, {0, 3, 3, 5, 6, 15, 9}, {0, 3, 3, 5, 6, 15, 9}},
        {WHITEONBLACK, 7, 3, {1, 7, 7}, {1, 7, 7}},
        {WHITEONBLACK, 9, 4, {1, 7, 7, 15}, {1, 7, 7, 15}},
        // Enlarging repeats pixels in every mode.
        {BLACKONWHITE, 5, 8, {0, 0, 1, 2, 2, 3, 4, 4}, {0, 0, 1, 2, 2, 3, 4, 4}},
        {WHITEONBLACK, 3, 7, {0, 0, 1, 1, 1, 2, 2}, {0, 0, 1, 1, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.from << " to " << c.to);
        Dib across(c.from, 1), down(1, c.from), wide(c.to, 1), tall(1, c.to);
        for (int k = 0; k < c.from; ++k) across.bits[k] = down.bits[k] = static_cast<DWORD>(k);
        ASSERT_EQ(SetStretchBltMode(wide.dc, c.mode), BLACKONWHITE);
        ASSERT_EQ(SetStretchBltMode(tall.dc, c.mode), BLACKONWHITE);
        ASSERT_TRUE(StretchBlt(wide.dc, 0, 0, c.to, 1, across.dc, 0, 0, c.from, 1, SRCCOPY));
        ASSERT_TRUE(StretchBlt(tall.dc, 0, 0, 1, c.to, down.dc, 0, 0, 1, c.from, SRCCOPY));
        EXPECT_EQ(std::vector<DWORD>(wide.bits, wide.bits + c.to), c.columns);
        EXPECT_EQ(std::vector<DWORD>(tall.bits, tall.bits + c.to), c.rows);
    }
}

// The mode is the destination DC's: the system's default, kept by SaveDC,
// and a bad DC or mode changes nothing.
TEST(Gdi, StretchBltModeIsTheDestinationsStateWithTheSystemsDefault)
{
    Dib d(2, 2);
    EXPECT_EQ(GetStretchBltMode(d.dc), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(d.dc, COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(GetStretchBltMode(d.dc), COLORONCOLOR);
    for (int bad : {0, 5, -1}) {
        EXPECT_EQ(SetStretchBltMode(d.dc, bad), 0) << bad;
        EXPECT_EQ(GetStretchBltMode(d.dc), COLORONCOLOR) << bad;
    }
    EXPECT_EQ(SetStretchBltMode(nullptr, COLORONCOLOR), 0);
    EXPECT_EQ(GetStretchBltMode(nullptr), 0);
    const int saved = SaveDC(d.dc);
    ASSERT_NE(saved, 0);
    EXPECT_EQ(SetStretchBltMode(d.dc, STRETCH_HALFTONE), COLORONCOLOR);
    ASSERT_TRUE(RestoreDC(d.dc, saved));
    EXPECT_EQ(GetStretchBltMode(d.dc), COLORONCOLOR);
    // Both shrink at once: each pixel folds its runs of rows and columns.
    Dib src(4, 4), small(2, 2);
    for (int k = 0; k < 16; ++k) src.bits[k] = 1u << k;
    ASSERT_EQ(SetStretchBltMode(small.dc, WHITEONBLACK), BLACKONWHITE);
    ASSERT_TRUE(StretchBlt(small.dc, 0, 0, 2, 2, src.dc, 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(small.bits[0], 0x0033u);
    EXPECT_EQ(small.bits[3], 0xCC00u);
}

TEST(Gdi, StretchBltCopiesScalesAndMirrorsByNearestPixel)
{
    Dib src(2, 2), dst(4, 4);
    src.bits[0] = 1;
    src.bits[1] = 2;
    src.bits[2] = 3;
    src.bits[3] = 4;
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    // Doubling each axis maps target column x to source column x / 2, and rows likewise. Target
    // row 0 therefore reads source 0, 0, 1, 1 and gives 1, 1, 2, 2, and row 1 repeats it.
    const DWORD up[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dst.bits[i], up[i]) << i;

    // Opposite signs of the widths mirror left to right.
    ASSERT_TRUE(StretchBlt(dst.dc, 3, 0, -4, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
    // Starting at column 3 with width -4 covers columns 3 down to 0, so source column 0 (value 1)
    // lands at column 3 and source column 1 (value 2) at column 0.
    EXPECT_EQ(dst.bits[0], 2u);
    EXPECT_EQ(dst.bits[3], 1u);

    // Parts outside the destination are clipped, not wrapped.
    std::fill(dst.bits, dst.bits + 16, 0u);
    ASSERT_TRUE(StretchBlt(dst.dc, 3, 3, 2, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
    // The 2 x 2 target at (3, 3) overlaps the 4 x 4 surface in one pixel, index 3 * 4 + 3 = 15,
    // which takes source pixel (0, 0). The loop below would catch a write that ran on into another
    // row.
    EXPECT_EQ(dst.bits[15], 1u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(dst.bits[i], 0u) << i;

    // Each of these two calls differs from a valid one in a single argument: first the raster
    // operation, then the destination DC.
    EXPECT_FALSE(StretchBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, 0x00EE0086));
    EXPECT_FALSE(StretchBlt(nullptr, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
}

// The usual clean-up: keep what SelectObject hands back, select it back
// before deleting the DC and your bitmap. Nothing may stay selected or leak.
TEST(Gdi, OriginalBitmapOfAMemoryDcSelectsBack)
{
    // Taken before anything is created, so it also shows that deleting the stock bitmap further
    // down does not change the count.
    const int before = HostGdiObjectCount();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 2;
    bi.bmiHeader.biHeight = 2;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP mine = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC a = CreateCompatibleDC(nullptr);
    // A second DC is needed to show that the original bitmap is shared and that a released bitmap
    // can move between DCs.
    HDC b = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(mine && a && b);
    // SelectObject returns what was selected before, which is how the test gets hold of the DC's
    // original bitmap.
    HGDIOBJ original = SelectObject(a, mine);
    ASSERT_NE(original, nullptr);
    // It is a real object: a 1 x 1 monochrome bitmap, the same for every DC.
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(original, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // Selecting it back hands out the DC's bitmap and frees it for deletion.
    EXPECT_EQ(SelectObject(a, original), static_cast<HGDIOBJ>(mine));
    EXPECT_EQ(SelectObject(a, original), original) << "selecting it again changes nothing";
    // Now it can go into another DC, and the original of that DC is the same.
    EXPECT_EQ(SelectObject(b, mine), original);
    EXPECT_EQ(SelectObject(b, original), static_cast<HGDIOBJ>(mine));
    // Deleting the stock bitmap does no harm.
    EXPECT_TRUE(DeleteObject(original));
    // The stock bitmap is still handed out after DeleteObject reported success, so that call left
    // it alive.
    EXPECT_EQ(SelectObject(a, mine), original);
    EXPECT_EQ(SelectObject(a, original), static_cast<HGDIOBJ>(mine));
    EXPECT_TRUE(DeleteDC(a));
    EXPECT_TRUE(DeleteDC(b));
    // Succeeds only because both DCs had their original bitmap selected back before they were
    // deleted.
    EXPECT_TRUE(DeleteObject(mine)) << "the bitmap stayed selected";
    EXPECT_EQ(HostGdiObjectCount(), before);
    // A DC drawing only into its original bitmap draws nothing.
    HDC c = CreateCompatibleDC(nullptr);
    // Created after the final count, so neither this surface nor the DC above disturbs the leak
    // check.
    Dib src(2, 2);
    EXPECT_FALSE(StretchBlt(c, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, SRCCOPY));
    DeleteDC(c);
}

// Sizes whose negation leaves the int range (a rectangle with right =
// bottom = INT_MIN) are refused; what still fits is drawn.
TEST(Gdi, StretchBltSizesBeyondTheIntRangeAreRefused)
{
    const int before = HostGdiObjectCount();
    {
        Dib dst(4, 4), src(4, 4);
        // Distinct, non-zero values, so that a target pixel tells exactly which source pixel it
        // came from.
        for (int i = 0; i < 16; ++i) src.bits[i] = 0xFF000000u | static_cast<DWORD>(i);
        // x to h describe the target rectangle and xs to hs the source. The last field is the
        // expected return value, not a sign of visible pixels: the far-off case ends at INT_MIN +
        // INT_MAX = -1, touches nothing and still returns TRUE.
        struct Case {
            int x, y, w, h, xs, ys, ws, hs;
            BOOL drawn;
        };
        const Case cases[] = {
            {0, 0, INT_MIN, INT_MIN, 0, 0, 4, 4, FALSE},             // target right = bottom = INT_MIN
            {0, 0, 4, 4, 0, 0, INT_MIN, INT_MIN, FALSE},             // the same for the source
            {INT_MIN, 0, -2, 4, 0, 0, 4, 4, FALSE},                  // the mirrored edge leaves the range
            {INT_MIN, 0, -1, 4, 0, 0, 4, 4, TRUE},                   // one column at INT_MIN still fits
            {INT_MAX, INT_MAX, 4, 4, 0, 0, 4, 4, FALSE},             // the far edge leaves the range
            {0, 0, INT_MIN + 1, 4, 0, 0, 4, 4, TRUE},                // INT_MAX wide, mirrored, clipped
            {3, 3, -4, -4, 0, 0, 4, 4, TRUE},                        // plain mirror and flip
            {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 4, 4, TRUE},  // far off the target
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
            // The widest mirrored case starts at column 0 with width -INT_MAX. It reaches far to
            // the left, yet column 0 is the only one inside the target, so clipping has to come
            // before any loop over the width.
            EXPECT_EQ(StretchBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.xs, c.ys, c.ws, c.hs, SRCCOPY), c.drawn);
        }
        // The plain mirror and flip drew the source turned around.
        ASSERT_TRUE(StretchBlt(dst.dc, 3, 3, -4, -4, src.dc, 0, 0, 4, 4, SRCCOPY));
        // From (3, 3) with both sizes -4, source (0, 0) lands on index 15 and source (3, 3) on
        // index 0.
        EXPECT_EQ(dst.bits[0], src.bits[15]);
        EXPECT_EQ(dst.bits[15], src.bits[0]);
    }
    EXPECT_EQ(HostGdiObjectCount(), before);
}

TEST(Gdi, WindowDeviceContextDrawsIntoTheClientPixels)
{
    HWND w = HostCreateWindow("test", 10, 20, 3, 2, nullptr);
    ASSERT_NE(w, nullptr);
    // Filled with ones so that the zero checked below must have been written by GetClientRect.
    RECT rc{1, 1, 1, 1};
    ASSERT_TRUE(GetClientRect(w, &rc));
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.right, 3);
    EXPECT_EQ(rc.bottom, 2);
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDC(w), dc);  // one DC per window, no allocation
    Dib src(1, 1);
    // A single source pixel stretched over the 3 x 2 client area has to reach all six pixels.
    src.bits[0] = 0xFF0000FF;
    ASSERT_TRUE(StretchBlt(dc, 0, 0, 3, 2, src.dc, 0, 0, 1, 1, SRCCOPY));
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    int width = 0, height = 0;
    // Reads the window's pixels after the DC was released, which shows that the drawing does not
    // depend on the DC still being held.
    const DWORD* px = HostWindowPixels(w, &width, &height);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i], 0xFF0000FFu);
    EXPECT_TRUE(DestroyWindow(w));
    // After DestroyWindow the old handle value is passed on purpose: each query has to recognise
    // it as dead.
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(GetDC(w), nullptr);
    EXPECT_FALSE(GetClientRect(w, &rc));
}

TEST(Gdi, IntersectRectFollowsThePlatformRules)
{
    RECT a{0, 0, 100, 100}, b{-10, -10, 40, 40}, r{};
    EXPECT_TRUE(IntersectRect(&r, &a, &b));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 40);
    // Left 10 lies beyond right 5, so this rectangle counts as empty. The failed call also has to
    // empty r, which still holds the previous result.
    RECT inverted{10, 10, 5, 15};
    EXPECT_FALSE(IntersectRect(&r, &a, &inverted));
    EXPECT_TRUE(IsRectEmpty(&r));
    // Right edges are exclusive: a ends at 100 and this one starts at 100, so they touch without
    // overlapping.
    RECT outside{100, 0, 110, 10};
    EXPECT_FALSE(IntersectRect(&r, &a, &outside));
}

TEST(Gdi, SaveDcRestoreDcAndIntersectClipRectKeepLevelsAndResults)
{
    Dib d(8, 8);
    // A null DC gives each function's own failure value: ERROR, 0 and FALSE.
    EXPECT_EQ(IntersectClipRect(nullptr, 0, 0, 1, 1), ERROR);
    EXPECT_EQ(SaveDC(nullptr), 0);
    EXPECT_FALSE(RestoreDC(nullptr, -1));
    EXPECT_FALSE(RestoreDC(d.dc, -1)) << "nothing saved yet";
    EXPECT_FALSE(RestoreDC(d.dc, 1));

    // SaveDC returns the new depth of the stack, counted from 1, and that number is what RestoreDC
    // takes. Level 1 is saved before any clip exists.
    EXPECT_EQ(SaveDC(d.dc), 1);
    // Sorted, the corners give columns [2, 6) and rows [1, 5). IntersectClipRect can only shrink
    // the clip; RestoreDC is what widens it again here.
    EXPECT_EQ(IntersectClipRect(d.dc, 6, 5, 2, 1), SIMPLEREGION) << "corners in either order";
    EXPECT_EQ(SaveDC(d.dc), 2);
    EXPECT_EQ(IntersectClipRect(d.dc, 4, 0, 8, 8), SIMPLEREGION);
    EXPECT_EQ(SaveDC(d.dc), 3);
    EXPECT_EQ(IntersectClipRect(d.dc, 0, 0, 3, 8), NULLREGION) << "[2, 6) narrowed to [4, 6) and then [0, 3)";
    EXPECT_EQ(IntersectClipRect(d.dc, 0, 0, 8, 8), NULLREGION) << "an empty clip stays empty";
    // With three levels saved, 0, 4 and -4 name no level. A refused restore must leave the stack
    // as it was, which the restores further down rely on.
    EXPECT_FALSE(RestoreDC(d.dc, 0));
    EXPECT_FALSE(RestoreDC(d.dc, 4));
    EXPECT_FALSE(RestoreDC(d.dc, -4));

    // Which pixels a whole-surface fill reaches shows the clip.
    Dib one(1, 1);
    // Returns the indices a fill of the whole surface reached, in ascending order. The colour must
    // not be 0, because that is what the surface is cleared to. StretchBlt is expected to succeed
    // even if the clip lets nothing through.
    auto drawn = [&](DWORD colour) {
        one.bits[0] = colour;
        std::fill(d.bits, d.bits + 64, 0u);
        EXPECT_TRUE(StretchBlt(d.dc, 0, 0, 8, 8, one.dc, 0, 0, 1, 1, SRCCOPY));
        std::vector<int> at;
        for (int i = 0; i < 64; ++i)
            if (d.bits[i] == colour) at.push_back(i);
        return at;
    };
    // Lists the indices of a rectangle row by row, the same order the fill check yields, so the
    // two vectors compare directly. The right and bottom edges are exclusive.
    auto rect = [](int l, int t, int r, int b) {
        std::vector<int> at;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) at.push_back(y * 8 + x);
        return at;
    };
    EXPECT_TRUE(drawn(7).empty());
    // -1 pops the most recent level, the third, which was saved while the clip was [4, 6) by [1,
    // 5).
    EXPECT_TRUE(RestoreDC(d.dc, -1)) << "back to level 2's clip";
    EXPECT_EQ(drawn(7), rect(4, 1, 6, 5));
    EXPECT_EQ(SaveDC(d.dc), 3) << "levels count on from the one restored";
    // An absolute level drops that level and those above it: 2 and 3 go, 1 stays. Level 2 was
    // saved before the second narrowing, so columns [2, 6) come back.
    EXPECT_TRUE(RestoreDC(d.dc, 2)) << "level 2 holds the clip it was saved with";
    EXPECT_EQ(drawn(7), rect(2, 1, 6, 5));
    EXPECT_FALSE(RestoreDC(d.dc, 2)) << "popped with it";
    EXPECT_TRUE(RestoreDC(d.dc, 1));
    EXPECT_EQ(drawn(7), rect(0, 0, 8, 8)) << "no clip";
    EXPECT_FALSE(RestoreDC(d.dc, -1));

    // BitBlt is clipped as well.
    EXPECT_EQ(IntersectClipRect(d.dc, 1, 1, 3, 2), SIMPLEREGION);
    Dib src(8, 8);
    std::fill(src.bits, src.bits + 64, 9u);
    std::fill(d.bits, d.bits + 64, 0u);
    EXPECT_TRUE(BitBlt(d.dc, 0, 0, 8, 8, src.dc, 0, 0, SRCCOPY));
    std::vector<int> at;
    for (int i = 0; i < 64; ++i)
        if (d.bits[i] == 9u) at.push_back(i);
    // Two pixels survive, indices 9 and 10, although the copy covered all 64.
    EXPECT_EQ(at, rect(1, 1, 3, 2));
    EXPECT_TRUE(GdiFlush()) << "drawn at once: nothing left to finish";

    // The stack holds 32 levels; saving never allocates, so a 33rd fails.
    Dib deep(1, 1);
    for (int level = 1; level <= 32; ++level) ASSERT_EQ(SaveDC(deep.dc), level);
    EXPECT_EQ(SaveDC(deep.dc), 0);
    // From depth 32, -32 counts back to the first level and empties the stack, so the next save is
    // level 1 again.
    EXPECT_TRUE(RestoreDC(deep.dc, -32));
    EXPECT_EQ(SaveDC(deep.dc), 1);
}

// Stretches scaled up and down by odd ratios, mirrored, flipped and partly
// outside the target, clipped to random rectangles and to bands: inside the
// clip every pixel is the one the unclipped stretch draws, outside it the
// target is untouched. Top-down and bottom-up targets, and a window's DC.
TEST(Gdi, ClippedStretchBltDrawsTheUnclippedPixelsInsideTheClip)
{
    constexpr int w = 37, h = 29;
    // A fixed seed repeats the same sequence on each run, so a failing case can be reproduced.
    std::mt19937 rng(20261219);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Dib src(23, 31);
    for (int i = 0; i < 23 * 31; ++i) src.bits[i] = rng();
    HWND window = HostCreateWindow("clip", 0, 0, w, h, nullptr);
    ASSERT_NE(window, nullptr);
    HDC windowDC = GetDC(window);
    int cases = 0, changed = 0;
    // 0 is a top-down bitmap, 1 a bottom-up one and 2 the window's DC.
    for (int target = 0; target < 3; ++target) {
        // The reference has the same orientation as the surface under test, so both are compared
        // at the same memory index.
        Dib whole(w, h, target != 1), clipped(w, h, target != 1);
        HDC dc = target == 2 ? windowDC : clipped.dc;
        auto pixels = [&]() -> DWORD* {
            if (target != 2) return clipped.bits;
            int cw = 0, ch = 0;
            return const_cast<DWORD*>(HostWindowPixels(window, &cw, &ch));
        };
        // Takes coordinates counted from the top left and finds the pixel in memory. In a
        // bottom-up surface of height 29, y = 0 is the last row, so (0, 0) is index 28 * 37 =
        // 1036.
        auto pixel = [&](DWORD* bits, bool topDown, int x, int y) -> DWORD& {
            return bits[(topDown ? y : h - 1 - y) * w + x];
        };
        const bool topDown = target != 1;
        for (int k = 0; k < 400; ++k) {
            // Starts range from well outside the top left to just past the far edges, and sizes go
            // up to 70 on a 37 x 29 target, so the stretches cross the borders and sometimes miss
            // completely.
            const int xd = pick(-20, w), yd = pick(-20, h);
            const int wd = pick(1, 70) * (pick(0, 3) == 0 ? -1 : 1), hd = pick(1, 70) * (pick(0, 3) == 0 ? -1 : 1);
            const int xs = pick(-3, 20), ys = pick(-3, 28);
            // The source rectangle may also stick out of the 23 x 31 source, and one time in five
            // it is mirrored on an axis.
            const int ws = pick(1, 25) * (pick(0, 4) == 0 ? -1 : 1), hs = pick(1, 33) * (pick(0, 4) == 0 ? -1 : 1);
            SCOPED_TRACE(testing::Message() << "target " << target << ": (" << xd << ", " << yd << ") " << wd << "x"
                                            << hd << " from (" << xs << ", " << ys << ") " << ws << "x" << hs);
            DWORD* out = pixels();
            // The multiplier is odd, so the products modulo 2^32 differ for all indices. Both
            // surfaces start out equal, and an untouched pixel can be recognised by its index
            // alone.
            for (int i = 0; i < w * h; ++i) whole.bits[i] = out[i] = static_cast<DWORD>(i) * 2654435761u;
            ASSERT_TRUE(StretchBlt(whole.dc, xd, yd, wd, hd, src.dc, xs, ys, ws, hs, SRCCOPY));
            // A random clip, or bands of random height tiling the target.
            const bool bands = k % 2 == 1;
            const int bandHeight = pick(1, 9);
            // The corners are picked independently, so they may be swapped, lie outside the target
            // or enclose nothing.
            RECT clip{pick(-5, w), pick(-5, h), pick(-5, w + 5), pick(-5, h + 5)};
            // Without bands the limit is 1 and the step at least 1, so the body runs once.
            for (int top = 0; top < (bands ? h : 1); top += bandHeight) {
                // The clip has to be undone after each band. Otherwise the next band would be
                // intersected with the one before it, which shares no row with it, and nothing
                // more would be drawn.
                const int level = SaveDC(dc);
                ASSERT_GT(level, 0);
                if (bands)
                    ASSERT_EQ(IntersectClipRect(dc, 0, top, w, top + bandHeight), SIMPLEREGION);
                else
                    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
                ASSERT_TRUE(StretchBlt(dc, xd, yd, wd, hd, src.dc, xs, ys, ws, hs, SRCCOPY));
                ASSERT_TRUE(RestoreDC(dc, level));
            }
            // Sorts the corners as IntersectClipRect does. An empty result contains no pixel, so
            // the whole target is then expected to be untouched.
            RECT inside{std::min(clip.left, clip.right), std::min(clip.top, clip.bottom),
                        std::max(clip.left, clip.right), std::max(clip.top, clip.bottom)};
            // Bands tile the full height, so together they must equal one unclipped stretch,
            // without a seam where two bands meet.
            if (bands) inside = RECT{0, 0, w, h};
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Recomputes the starting value from the memory index, which depends on the
                    // row order, instead of keeping a copy of the surface.
                    const DWORD before = static_cast<DWORD>((topDown ? y : h - 1 - y) * w + x) * 2654435761u;
                    const bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
                    const DWORD want = in ? pixel(whole.bits, topDown, x, y) : before;
                    ASSERT_EQ(pixel(out, topDown, x, y), want) << "pixel (" << x << ", " << y << ")";
                    // Keeps the test from passing merely because nothing was drawn; the total is
                    // checked at the end.
                    changed += pixel(out, topDown, x, y) != before;
                }
            ++cases;
        }
    }
    EXPECT_EQ(cases, 1200);
    EXPECT_GT(changed, 50000) << "the stretches drew";
    ReleaseDC(window, windowDC);
    DestroyWindow(window);
}

// Each work's `rounds` steps one at a time into its want DC, then every
// work's at once on threads of their own into its dst DC: every step
// succeeds, and each dst ends with the `pixels` its want has.
template <class Work, class Step>
void ExpectTheSameOnThreads(std::vector<std::unique_ptr<Work>>& work, int rounds, int pixels, Step step)
{
    for (auto& k : work)
        for (int r = 0; r < rounds; ++r) ASSERT_TRUE(step(*k, k->want.dc, r));
    std::atomic<int> failed{0};
    std::vector<std::thread> running;
    for (auto& k : work)
        running.emplace_back([&, k = k.get()] {
            for (int r = 0; r < rounds; ++r)
                if (!step(*k, k->dst.dc, r)) ++failed;
        });
    for (std::thread& t : running) t.join();
    EXPECT_EQ(failed.load(), 0);
    for (size_t t = 0; t < work.size(); ++t)
        EXPECT_TRUE(std::equal(work[t]->dst.bits, work[t]->dst.bits + pixels, work[t]->want.bits)) << "thread " << t;
}

// Copies between memory DCs run without the layer's lock: copies on other
// threads at once each give their own pixels, exactly as one at a time.
TEST(Gdi, StretchBltsOnSeveralThreadsAtOnceGiveTheirOwnPixels)
{
    constexpr int threads = 4, w = 301, h = 203;
    struct Work {
        Dib src{97, 71}, dst{w, h}, want{w, h};
        int mode = COLORONCOLOR;
    };
    std::vector<std::unique_ptr<Work>> work;
    for (int t = 0; t < threads; ++t) {
        work.push_back(std::make_unique<Work>());
        Work& k = *work.back();
        std::mt19937 rng(7919u * static_cast<unsigned>(t + 1));
        for (int i = 0; i < 97 * 71; ++i) k.src.bits[i] = rng();
        // Each its own clip and mode: the state read is the destination's own.
        k.mode = t % 2 ? BLACKONWHITE : COLORONCOLOR;
        for (HDC dc : {k.dst.dc, k.want.dc}) {
            SetStretchBltMode(dc, k.mode);
            IntersectClipRect(dc, t * 10, t * 5, w - t * 7, h - t * 3);
        }
    }
    // One at a time first: what each copy gives.
    auto stretches = [](Work& k, HDC dc, int round) {
        const int sizes[][2] = {{w, h}, {-w / 2, h / 3}, {45, -60}, {w + 40, h - 50}};
        const int* s = sizes[round % 4];
        return StretchBlt(dc, round % 7, -(round % 5), s[0], s[1], k.src.dc, round % 3, 1, 97 - round % 3, 70, SRCCOPY);
    };
    ExpectTheSameOnThreads(work, 40, w * h, stretches);
}

// A frame's bands on several threads at once, each session with its own
// DC: save, clip to the band, stretch, restore, as the stage shows a frame.
// Each DC keeps its own levels, clip and mode, and gives the pixels it gives
// alone.
TEST(Gdi, BandedClipsOnSeveralThreadsKeepEachDcsOwnState)
{
    constexpr int threads = 4, w = 250, h = 180, bands = 9, rounds = 30;
    struct Work {
        Dib src{w / 2, h / 2}, dst{w, h}, want{w, h};
        int mode = COLORONCOLOR;
    };
    std::vector<std::unique_ptr<Work>> work;
    for (int t = 0; t < threads; ++t) {
        work.push_back(std::make_unique<Work>());
        Work& k = *work.back();
        std::mt19937 rng(104729u * static_cast<unsigned>(t + 1));
        for (int i = 0; i < (w / 2) * (h / 2); ++i) k.src.bits[i] = rng();
        k.mode = t % 2 ? WHITEONBLACK : COLORONCOLOR;
        for (HDC dc : {k.dst.dc, k.want.dc}) SetStretchBltMode(dc, k.mode);
    }
    // False at the first step that answers otherwise than alone.
    auto frame = [](Work& k, HDC dc, int round) {
        const int bandHeight = (h + bands - 1) / bands;
        for (int top = 0; top < h; top += bandHeight) {
            if (SaveDC(dc) != 1) return false;
            if (IntersectClipRect(dc, 0, top, w, top + bandHeight < h ? top + bandHeight : h) != SIMPLEREGION)
                return false;
            if (!StretchBlt(dc, round % 5, 0, w, h, k.src.dc, 0, round % 3, w / 2, h / 2 - round % 3, SRCCOPY))
                return false;
            if (!RestoreDC(dc, -1)) return false;
        }
        return GetStretchBltMode(dc) == k.mode && SaveDC(dc) == 1 && RestoreDC(dc, 1);
    };
    ExpectTheSameOnThreads(work, rounds, w * h, frame);
}

// Another thread selecting the bitmaps out from under a copy and deleting
// them (the caller's race, not the system's) does not bring the process
// down: the copy finishes into the old pixels, the handles are gone at once,
// and every object is freed.
TEST(Gdi, CopyOutlivesTheDeletionOfItsBitmapsOnAnotherThread)
{
    const int before = HostGdiObjectCount();
    auto makeBitmap = [](int w, int h, DWORD fill) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bits) std::fill_n(static_cast<DWORD*>(bits), static_cast<size_t>(w) * h, fill);
        return b;
    };
    HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(src && dst);
    HGDIOBJ stock = SelectObject(src, makeBitmap(256, 256, 0x00123456));
    SelectObject(dst, makeBitmap(1024, 768, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0}, refused{0};
    std::thread copier([&] {
        while (!stop) {
            // An enlargement long enough for the other thread to act meanwhile.
            if (StretchBlt(dst, 0, 0, 1024, 768, src, 0, 0, 256, 256, SRCCOPY))
                ++copies;
            else
                ++refused;
        }
    });
    int swaps = 0, deleted = 0, gone = 0;
    for (; swaps < 300 || copies < 50; ++swaps) {
        HDC dc = swaps % 2 ? src : dst;
        HGDIOBJ old = SelectObject(dc, swaps % 2 ? makeBitmap(256, 256, 0x00654321) : makeBitmap(1024, 768, 0));
        ASSERT_NE(old, nullptr);
        deleted += DeleteObject(old) ? 1 : 0;
        BITMAP bm{};
        gone += GetObjectA(old, sizeof bm, &bm) == 0 ? 1 : 0;
        if (swaps > 100000) break;
    }
    stop = true;
    copier.join();
    EXPECT_EQ(deleted, swaps) << "a bitmap no longer selected is deleted, copy or none";
    EXPECT_EQ(gone, swaps) << "its handle is gone at once";
    EXPECT_GE(copies.load(), 50);
    EXPECT_EQ(refused.load(), 0) << "both DCs always held a bitmap";
    DeleteObject(SelectObject(src, stock));
    DeleteObject(SelectObject(dst, stock));
    DeleteDC(src);
    DeleteDC(dst);
    EXPECT_EQ(HostGdiObjectCount(), before);
}

}  // namespace
