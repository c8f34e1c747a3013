#include <PlatformHost.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Dib {
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    DWORD* bits = nullptr;
    Dib(int w, int h)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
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
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
};

TEST(Gdi, DibSectionIsZeroedTopDownAndOwnedUntilDeleted)
{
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
        EXPECT_EQ(HostGdiObjectCount(), before + 2);
    }
    EXPECT_EQ(HostGdiObjectCount(), before);
}

TEST(Gdi, CreateDibSectionRefusesWhatItDoesNotSupport)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 4;
    bi.bmiHeader.biHeight = 4;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
    EXPECT_EQ(p, nullptr);
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biWidth = 0;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
}

TEST(Gdi, StretchBltCopiesScalesAndMirrorsByNearestPixel)
{
    Dib src(2, 2), dst(4, 4);
    src.bits[0] = 1;
    src.bits[1] = 2;
    src.bits[2] = 3;
    src.bits[3] = 4;
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    const DWORD up[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dst.bits[i], up[i]) << i;

    // Opposite signs of the widths mirror left to right.
    ASSERT_TRUE(StretchBlt(dst.dc, 3, 0, -4, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(dst.bits[0], 2u);
    EXPECT_EQ(dst.bits[3], 1u);

    // Parts outside the destination are clipped, not wrapped.
    std::fill(dst.bits, dst.bits + 16, 0u);
    ASSERT_TRUE(StretchBlt(dst.dc, 3, 3, 2, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(dst.bits[15], 1u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(dst.bits[i], 0u) << i;

    EXPECT_FALSE(StretchBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, 0x00EE0086));
    EXPECT_FALSE(StretchBlt(nullptr, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
}

// The usual clean-up: keep what SelectObject hands back, select it back
// before deleting the DC and your bitmap. Nothing may stay selected or leak.
TEST(Gdi, OriginalBitmapOfAMemoryDcSelectsBack)
{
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
    HDC b = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(mine && a && b);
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
    EXPECT_EQ(SelectObject(a, mine), original);
    EXPECT_EQ(SelectObject(a, original), static_cast<HGDIOBJ>(mine));
    EXPECT_TRUE(DeleteDC(a));
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_TRUE(DeleteObject(mine)) << "the bitmap stayed selected";
    EXPECT_EQ(HostGdiObjectCount(), before);
    // A DC drawing only into its original bitmap draws nothing.
    HDC c = CreateCompatibleDC(nullptr);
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
        for (int i = 0; i < 16; ++i) src.bits[i] = 0xFF000000u | static_cast<DWORD>(i);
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
            EXPECT_EQ(StretchBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.xs, c.ys, c.ws, c.hs, SRCCOPY), c.drawn);
        }
        // The plain mirror and flip drew the source turned around.
        ASSERT_TRUE(StretchBlt(dst.dc, 3, 3, -4, -4, src.dc, 0, 0, 4, 4, SRCCOPY));
        EXPECT_EQ(dst.bits[0], src.bits[15]);
        EXPECT_EQ(dst.bits[15], src.bits[0]);
    }
    EXPECT_EQ(HostGdiObjectCount(), before);
}

TEST(Gdi, WindowDeviceContextDrawsIntoTheClientPixels)
{
    HWND w = HostCreateWindow("test", 10, 20, 3, 2, nullptr);
    ASSERT_NE(w, nullptr);
    RECT rc{1, 1, 1, 1};
    ASSERT_TRUE(GetClientRect(w, &rc));
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.right, 3);
    EXPECT_EQ(rc.bottom, 2);
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDC(w), dc);  // one DC per window, no allocation
    Dib src(1, 1);
    src.bits[0] = 0xFF0000FF;
    ASSERT_TRUE(StretchBlt(dc, 0, 0, 3, 2, src.dc, 0, 0, 1, 1, SRCCOPY));
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    int width = 0, height = 0;
    const DWORD* px = HostWindowPixels(w, &width, &height);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i], 0xFF0000FFu);
    EXPECT_TRUE(DestroyWindow(w));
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
    RECT inverted{10, 10, 5, 15};
    EXPECT_FALSE(IntersectRect(&r, &a, &inverted));
    EXPECT_TRUE(IsRectEmpty(&r));
    RECT outside{100, 0, 110, 10};
    EXPECT_FALSE(IntersectRect(&r, &a, &outside));
}

}  // namespace
