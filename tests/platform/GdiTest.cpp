#include <PlatformHost.h>

#include <gtest/gtest.h>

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
