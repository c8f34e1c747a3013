#include "internal.h"

#include <PlatformHost.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_set>

namespace platform {

namespace {
std::unordered_set<void*>& liveObjects()
{
    static std::unordered_set<void*>& objects = *new std::unordered_set<void*>;
    return objects;
}
}  // namespace

std::recursive_mutex& gdiMutex()
{
    static std::recursive_mutex& m = *new std::recursive_mutex;
    return m;
}

Bitmap* toBitmap(HGDIOBJ h)
{
    if (!h || !liveObjects().count(h)) return nullptr;
    auto* b = static_cast<Bitmap*>(h);
    return b->magic == 0x504d4242 ? b : nullptr;
}

DeviceContext* toDC(HDC h)
{
    if (!h) return nullptr;
    auto* dc = reinterpret_cast<DeviceContext*>(h);
    if (liveObjects().count(dc)) return dc->magic == 0x44435f5f ? dc : nullptr;
    // A window's own DC lives inside the window record.
    for (Window* w : windowList())
        if (&w->dc == dc) return dc;
    return nullptr;
}

bool targetOf(DeviceContext* dc, PixelTarget& out)
{
    if (!dc) return false;
    if (dc->kind == DeviceContext::Kind::memory) {
        if (!dc->selected) return false;
        out.pixels = dc->selected->pixels;
        out.width = dc->selected->width;
        out.height = dc->selected->height;
        out.topDown = dc->selected->topDown;
        return true;
    }
    Window* w = dc->window;
    if (!w || w->pixels.empty()) return false;
    out.pixels = w->pixels.data();
    out.width = w->clientWidth;
    out.height = w->clientHeight;
    out.topDown = true;
    return true;
}

}  // namespace platform

using namespace platform;

namespace {
// Records a new object; false when the table cannot grow (nothing may throw
// out of the layer's C entry points).
bool track(void* object)
{
    std::lock_guard lock(gdiMutex());
    try {
        liveObjects().insert(object);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
}  // namespace

extern "C" {
PLATFORM_API HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                             DWORD)
{
    if (ppvBits) *ppvBits = nullptr;
    if (!pbmi || usage != DIB_RGB_COLORS || hSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB || h.biPlanes != 1 ||
        h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const long long rows = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    const long long bytes = static_cast<long long>(h.biWidth) * rows * 4;
    if (bytes > 0x7FFFFFFFll) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* b = new (std::nothrow) Bitmap;
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->pixels = static_cast<DWORD*>(std::calloc(static_cast<size_t>(bytes), 1));
    if (!b->pixels) {
        delete b;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->width = h.biWidth;
    b->height = static_cast<LONG>(rows);
    b->topDown = h.biHeight < 0;
    if (!track(b)) {
        std::free(b->pixels);
        delete b;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (ppvBits) *ppvBits = b->pixels;
    return reinterpret_cast<HBITMAP>(b);
}

PLATFORM_API HDC WINAPI CreateCompatibleDC(HDC)
{
    auto* dc = new (std::nothrow) DeviceContext;
    if (!dc) return nullptr;
    if (!track(dc)) {
        delete dc;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HDC>(dc);
}

PLATFORM_API HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h)
{
    std::lock_guard lock(gdiMutex());
    DeviceContext* dc = toDC(hdc);
    Bitmap* b = toBitmap(h);
    if (!dc || !b || dc->kind != DeviceContext::Kind::memory) return nullptr;
    // A bitmap can be selected into one DC at a time.
    if (b->selectCount > 0 && dc->selected != b) return nullptr;
    Bitmap* previous = dc->selected;
    if (previous == b) return b;
    if (previous) --previous->selectCount;
    dc->selected = b;
    ++b->selectCount;
    // The DC's stock bitmap stands in for "nothing selected before".
    static int stockBitmap;
    return previous ? static_cast<HGDIOBJ>(previous) : static_cast<HGDIOBJ>(&stockBitmap);
}

PLATFORM_API BOOL WINAPI DeleteDC(HDC hdc)
{
    std::lock_guard lock(gdiMutex());
    DeviceContext* dc = toDC(hdc);
    if (!dc || dc->kind != DeviceContext::Kind::memory || !liveObjects().count(dc)) return FALSE;
    if (dc->selected) --dc->selected->selectCount;
    liveObjects().erase(dc);
    dc->magic = 0;
    delete dc;
    return TRUE;
}

PLATFORM_API BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    std::lock_guard lock(gdiMutex());
    Bitmap* b = toBitmap(ho);
    if (!b || b->selectCount > 0) return FALSE;
    liveObjects().erase(b);
    std::free(b->pixels);
    b->magic = 0;
    delete b;
    return TRUE;
}

PLATFORM_API int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv)
{
    std::lock_guard lock(gdiMutex());
    Bitmap* b = toBitmap(h);
    if (!b) return 0;
    if (!pv) return sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    bm.bmWidthBytes = b->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = b->pixels;
    std::memcpy(pv, &bm, sizeof bm);
    return sizeof(BITMAP);
}

PLATFORM_API BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                                    int ySrc, int wSrc, int hSrc, DWORD rop)
{
    if (rop != SRCCOPY) return FALSE;
    std::lock_guard lock(gdiMutex());
    PixelTarget dst, src;
    if (!targetOf(toDC(hdcDest), dst) || !targetOf(toDC(hdcSrc), src)) return FALSE;
    if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0) return TRUE;

    // Normalise both rectangles; opposite signs mirror.
    const bool mirror = (wDest < 0) != (wSrc < 0);
    const bool flip = (hDest < 0) != (hSrc < 0);
    auto normalise = [](int& pos, int& size) {
        if (size < 0) {
            pos += size + 1;
            size = -size;
        }
    };
    normalise(xDest, wDest);
    normalise(yDest, hDest);
    normalise(xSrc, wSrc);
    normalise(ySrc, hSrc);

    // Destination pixel i samples the source at the centre of its footprint:
    // src = (2i + 1) * wSrc / (2 * wDest), stepped in 32.32 fixed point.
    const long long stepX = (static_cast<long long>(wSrc) << 32) / wDest;
    const long long stepY = (static_cast<long long>(hSrc) << 32) / hDest;
    const long long startX = stepX / 2;
    const long long startY = stepY / 2;

    const int i0 = std::max(0, -xDest);
    const int i1 = std::min(wDest, dst.width - xDest);
    const int j0 = std::max(0, -yDest);
    const int j1 = std::min(hDest, dst.height - yDest);
    if (i0 >= i1 || j0 >= j1) return TRUE;

    const bool identityX = wSrc == wDest && !mirror && xSrc >= 0 && xSrc + wSrc <= src.width;
    for (int j = j0; j < j1; ++j) {
        int sj = static_cast<int>((startY + stepY * j) >> 32);
        if (flip) sj = hSrc - 1 - sj;
        const int sy = ySrc + sj;
        if (sy < 0 || sy >= src.height) continue;
        const DWORD* srow = src.row(sy);
        DWORD* drow = dst.row(yDest + j) + xDest;
        if (identityX) {
            std::memmove(drow + i0, srow + xSrc + i0, static_cast<size_t>(i1 - i0) * 4);
            continue;
        }
        long long fx = startX + stepX * i0;
        for (int i = i0; i < i1; ++i, fx += stepX) {
            int si = static_cast<int>(fx >> 32);
            if (mirror) si = wSrc - 1 - si;
            const int sx = xSrc + si;
            if (sx >= 0 && sx < src.width) drow[i] = srow[sx];
        }
    }
    return TRUE;
}

PLATFORM_API BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

PLATFORM_API BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

PLATFORM_API BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom)
{
    if (!r) return FALSE;
    *r = RECT{left, top, right, bottom};
    return TRUE;
}

PLATFORM_API BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }

PLATFORM_API BOOL WINAPI IntersectRect(LPRECT dst, const RECT* a, const RECT* b)
{
    if (!dst || !a || !b) return FALSE;
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(a) || IsRectEmpty(b) || IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

PLATFORM_API BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy)
{
    if (!r) return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

PLATFORM_API BOOL WINAPI PtInRect(const RECT* r, POINT pt)
{
    return r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom;
}

PLATFORM_API int WINAPI HostGdiObjectCount(void)
{
    std::lock_guard lock(gdiMutex());
    return static_cast<int>(liveObjects().size());
}
}
