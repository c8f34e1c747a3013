#include "internal.h"

#include <PlatformHost.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <new>
#include <shared_mutex>
#include <unordered_set>

namespace platform {

// Recursive, so a thread that already holds it, for example around a group of drawing calls, can
// call the entry points below without blocking itself.
std::recursive_mutex& gdiMutex()
{
    static std::recursive_mutex& m = *new std::recursive_mutex;
    return m;
}

}  // namespace platform

using namespace platform;

namespace {

// Memory DCs and bitmaps, what every session draws its frames with, are
// looked up under a lock of their own that look-ups share: taken whole only
// to make, select or delete one, so sessions on other threads never wait
// for each other's blits and clips. Windows and their DCs stay under
// gdiMutex(), taken before this one where both are held.
std::shared_mutex& objectsMutex()
{
    static std::shared_mutex& m = *new std::shared_mutex;
    return m;
}

// Under objectsMutex().
std::unordered_set<void*>& liveObjects()
{
    static std::unordered_set<void*>& objects = *new std::unordered_set<void*>;
    return objects;
}

// Under objectsMutex() (either way).
Bitmap* toBitmap(HGDIOBJ h)
{
    if (!h || !liveObjects().count(h)) return nullptr;
    auto* b = static_cast<Bitmap*>(h);
    return b->magic == 0x504d4242 ? b : nullptr;
}

// Under objectsMutex() (either way).
DeviceContext* memoryDC(HDC h)
{
    if (!h) return nullptr;
    auto* dc = reinterpret_cast<DeviceContext*>(h);
    return liveObjects().count(dc) && dc->magic == 0x44435f5f ? dc : nullptr;
}

// A window's own DC, which lives inside the window record; under gdiMutex().
DeviceContext* windowDC(HDC h)
{
    if (!h) return nullptr;
    auto* dc = reinterpret_cast<DeviceContext*>(h);
    for (Window* w : windowList())
        if (&w->dc == dc) return dc;
    return nullptr;
}

// Calls use(dc) with the DC's state locked, or gives fail for a handle that
// is no DC.
template <typename Result, typename Use> Result WithState(HDC hdc, Result fail, Use use)
{
    {
        std::shared_lock objects(objectsMutex());
        if (DeviceContext* dc = memoryDC(hdc)) {
            std::lock_guard state(dc->stateMutex);
            return use(*dc);
        }
    }
    std::lock_guard windows(gdiMutex());
    if (DeviceContext* dc = windowDC(hdc)) {
        std::lock_guard state(dc->stateMutex);
        return use(*dc);
    }
    return fail;
}

// The pixels a DC draws into; a memory DC's under objectsMutex(), a
// window's under gdiMutex().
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

// The 1 x 1 monochrome bitmap every memory DC starts with (held as
// selected == null): a real object that can be selected back, shared by all
// DCs and never deleted or counted. Nothing draws into it.
HGDIOBJ stockBitmapHandle()
{
    static Bitmap stock{0x4b434f54, 1, 1, true, nullptr, 0};  // magic "TOCK": not a drawable bitmap
    return &stock;
}

// Records a new object; false when the table cannot grow (nothing may throw
// out of the layer's C entry points).
bool track(void* object)
{
    std::lock_guard lock(objectsMutex());
    try {
        liveObjects().insert(object);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
}  // namespace

extern "C" {
// Creates a zero-filled bitmap whose pixels the caller can write directly. Only uncompressed
// 32-bit formats without a file section are accepted. A negative height means the first row in
// memory is the top one; the stored height is positive and topDown keeps the direction.
PLATFORM_API HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                             DWORD)
{
    if (ppvBits) *ppvBits = nullptr;
    if (!pbmi || usage != DIB_RGB_COLORS || hSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    // INT32_MIN is refused because its positive counterpart does not fit the LONG that stores the
    // height.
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
    // Rows start on a cache line, as the system's page-aligned bits do: a
    // buffer 16 bytes into a line makes every other wide load straddle two.
    const size_t aligned = (static_cast<size_t>(bytes) + 63) & ~static_cast<size_t>(63);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 100 x 50
    // pixels are 20000 bytes, rounded up to 20032.
    b->pixels = static_cast<DWORD*>(std::aligned_alloc(64, aligned));
    if (b->pixels) std::memset(b->pixels, 0, aligned);
    if (!b->pixels) {
        delete b;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->width = h.biWidth;
    b->height = static_cast<LONG>(rows);
    b->topDown = h.biHeight < 0;
    // An untracked bitmap would be rejected by every other call, even DeleteObject, so it has to
    // be freed at once.
    if (!track(b)) {
        std::free(b->pixels);
        delete b;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The bits stay owned by the bitmap: the caller must not free them, and they are gone after
    // DeleteObject.
    if (ppvBits) *ppvBits = b->pixels;
    return reinterpret_cast<HBITMAP>(b);
}

// The reference DC is ignored, as bitmaps here have one format. Until a bitmap is selected, copies
// to or from the new DC fail.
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
    std::lock_guard lock(objectsMutex());
    DeviceContext* dc = memoryDC(hdc);
    if (!dc) return nullptr;
    Bitmap* b = nullptr;  // null: the stock bitmap
    if (h != stockBitmapHandle()) {
        b = toBitmap(h);
        if (!b) return nullptr;
        // A bitmap can be selected into one DC at a time.
        if (b->selectCount > 0 && dc->selected != b) return nullptr;
    }
    Bitmap* previous = dc->selected;
    if (previous != b) {
        if (previous) --previous->selectCount;
        dc->selected = b;
        if (b) ++b->selectCount;
    }
    return previous ? static_cast<HGDIOBJ>(previous) : stockBitmapHandle();
}

PLATFORM_API BOOL WINAPI DeleteDC(HDC hdc)
{
    std::lock_guard lock(objectsMutex());
    DeviceContext* dc = memoryDC(hdc);
    if (!dc) return FALSE;
    if (dc->selected) --dc->selected->selectCount;
    liveObjects().erase(dc);
    dc->magic = 0;
    delete dc;
    return TRUE;
}

PLATFORM_API BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    std::lock_guard lock(objectsMutex());
    if (ho == stockBitmapHandle()) return TRUE;  // stock objects are never freed
    Bitmap* b = toBitmap(ho);
    if (!b || b->selectCount > 0) return FALSE;
    liveObjects().erase(b);
    b->magic = 0;
    // A copy on another thread that still uses the pixels frees them.
    if (b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::free(b->pixels);
        delete b;
    }
    return TRUE;
}

PLATFORM_API int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv)
{
    std::shared_lock lock(objectsMutex());
    if (h == stockBitmapHandle()) {
        if (!pv) return sizeof(BITMAP);
        if (c < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP bm{0, 1, 1, 2, 1, 1, nullptr};  // 1 x 1, one bit per pixel
        std::memcpy(pv, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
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

}  // extern "C"

namespace {

// One axis of a stretch from source size s to destination size n (both
// positive): destination pixel i shows source pixel (i * s + c) / n, with
// the system's offsets (measured under its own DDA). Enlarging, c is
// (s - 1) / 2. Shrinking, pixel i covers the run [(i * s + n / 2) / n,
// ((i + 1) * s + n / 2) / n) and keeps the run's last pixel as a column,
// c = s - ceil(n / 2), and its first as a row, c = n / 2. Walked by
// quotient and remainder, exact in 64 bits, no division per pixel.
struct Axis {
    long long s, n, c;
    Axis(long long source, long long destination, bool columns) : s(source), n(destination)
    {
        if (n >= s)
            c = (s - 1) / 2;
        else
            c = columns ? s - (n + 1) / 2 : n / 2;
    }
    struct Walk {
        long long index, rest;
        void step(const Axis& a)
        {
            index += a.s / a.n;
            rest += a.s % a.n;
            if (rest >= a.n) {
                ++index;
                rest -= a.n;
            }
        }
    };
    Walk at(long long i) const
    {
        const long long v = i * s + c;
        return Walk{v / n, v % n};
    }
    // The source pixels destination pixel i covers; enlarging, the one it
    // shows.
    void run(long long i, long long& first, long long& end) const
    {
        if (n >= s) {
            first = at(i).index;
            end = first + 1;
            return;
        }
        first = (i * s + n / 2) / n;
        end = ((i + 1) * s + n / 2) / n;
    }
};

// BLACKONWHITE and WHITEONBLACK shrinking: every source pixel of a run is
// folded into the destination pixel, none dropped.
template <typename Fold>
void CombineRuns(PixelTarget& dst, PixelTarget& src, const Axis& ax, const Axis& ay, long long xDest, long long yDest,
                 long long xSrc, long long ySrc, bool mirror, bool flip, long long i0, long long i1, long long j0,
                 long long j1, Fold fold)
{
    for (long long j = j0; j < j1; ++j) {
        long long rowFirst, rowEnd;
        ay.run(j, rowFirst, rowEnd);
        DWORD* drow = dst.row(static_cast<int>(yDest + j));
        for (long long i = i0; i < i1; ++i) {
            long long first, end;
            ax.run(i, first, end);
            bool any = false;
            DWORD value = 0;
            for (long long r = rowFirst; r < rowEnd; ++r) {
                const long long sy = ySrc + (flip ? ay.s - 1 - r : r);
                if (sy < 0 || sy >= src.height) continue;
                const DWORD* srow = src.row(static_cast<int>(sy));
                for (long long k = first; k < end; ++k) {
                    const long long sx = xSrc + (mirror ? ax.s - 1 - k : k);
                    if (sx < 0 || sx >= src.width) continue;
                    value = any ? fold(value, srow[sx]) : srow[sx];
                    any = true;
                }
            }
            if (any) drow[xDest + i] = value;
        }
    }
}

// Keeps the bitmaps of a copy that runs without the lock: a DeleteObject
// on another thread meanwhile takes the handle at once and leaves the
// pixels to the copy, which frees them.
class PixelPins {
  public:
    PixelPins() = default;
    PixelPins(const PixelPins&) = delete;
    PixelPins& operator=(const PixelPins&) = delete;
    // Under objectsMutex(), while the bitmap's handle is live.
    void Add(Bitmap* b)
    {
        b->references.fetch_add(1, std::memory_order_relaxed);
        held[count++] = b;
    }
    ~PixelPins()
    {
        for (int i = 0; i < count; ++i) {
            Bitmap* b = held[i];
            if (b->references.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
            std::free(b->pixels);
            delete b;
        }
    }

    int Count() const { return count; }

  private:
    Bitmap* held[2] = {};
    int count = 0;
};

// StretchBlt's pixels, from the targets and the destination's clip and mode.
BOOL StretchPixels(PixelTarget& dst, PixelTarget& src, const DeviceContext::ClipState& clip, int xDest, int yDest,
                   int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc)
{
    if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0) return TRUE;

    // Normalise both rectangles in 64 bits (the size INT_MIN has no positive
    // int); opposite signs mirror. What then leaves the int range cannot be
    // drawn.
    const bool mirror = (wDest < 0) != (wSrc < 0);
    const bool flip = (hDest < 0) != (hSrc < 0);
    bool drawable = true;
    auto normalise = [&drawable](int& pos, int& size) {
        long long p = pos, n = size;
        if (n < 0) {
            p += n + 1;
            n = -n;
        }
        if (n > INT_MAX || p < INT_MIN || p + n - 1 > INT_MAX) {
            drawable = false;
            return;
        }
        pos = static_cast<int>(p);
        size = static_cast<int>(n);
    };
    normalise(xDest, wDest);
    normalise(yDest, hDest);
    normalise(xSrc, wSrc);
    normalise(ySrc, hSrc);
    if (!drawable) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    // Clipped to the target; i and j count destination pixels from the
    // rectangle's corner, in 64 bits (a corner far outside is still valid).
    long long i0 = std::max<long long>(0, -static_cast<long long>(xDest));
    long long i1 = std::min<long long>(wDest, static_cast<long long>(dst.width) - xDest);
    long long j0 = std::max<long long>(0, -static_cast<long long>(yDest));
    long long j1 = std::min<long long>(hDest, static_cast<long long>(dst.height) - yDest);
    // And to the clip, by narrowing only the pixels visited: the mapping
    // below comes from the full rectangles.
    if (clip.clipped) {
        i0 = std::max<long long>(i0, static_cast<long long>(clip.clip.left) - xDest);
        i1 = std::min<long long>(i1, static_cast<long long>(clip.clip.right) - xDest);
        j0 = std::max<long long>(j0, static_cast<long long>(clip.clip.top) - yDest);
        j1 = std::min<long long>(j1, static_cast<long long>(clip.clip.bottom) - yDest);
    }
    if (i0 >= i1 || j0 >= j1) return TRUE;

    const Axis ax(wSrc, wDest, true), ay(hSrc, hDest, false);
    const int mode = clip.stretchMode;
    const bool combine = (mode == BLACKONWHITE || mode == WHITEONBLACK) && (wSrc > wDest || hSrc > hDest);
    if (combine) {
        if (mode == BLACKONWHITE)
            CombineRuns(dst, src, ax, ay, xDest, yDest, xSrc, ySrc, mirror, flip, i0, i1, j0, j1,
                        [](DWORD a, DWORD b) { return a & b; });
        else
            CombineRuns(dst, src, ax, ay, xDest, yDest, xSrc, ySrc, mirror, flip, i0, i1, j0, j1,
                        [](DWORD a, DWORD b) { return a | b; });
        return TRUE;
    }

    const bool identityX = wSrc == wDest && !mirror && xSrc >= 0 && static_cast<long long>(xSrc) + wSrc <= src.width;
    Axis::Walk rows = ay.at(j0);
    for (long long j = j0; j < j1; ++j, rows.step(ay)) {
        long long sj = rows.index;
        if (flip) sj = hSrc - 1 - sj;
        const long long sy = ySrc + sj;
        if (sy < 0 || sy >= src.height) continue;
        const DWORD* srow = src.row(static_cast<int>(sy));
        DWORD* drow = dst.row(static_cast<int>(yDest + j));
        if (identityX) {
            std::memmove(drow + (xDest + i0), srow + (xSrc + i0), static_cast<size_t>(i1 - i0) * 4);
            continue;
        }
        Axis::Walk columns = ax.at(i0);
        for (long long i = i0; i < i1; ++i, columns.step(ax)) {
            long long si = columns.index;
            if (mirror) si = wSrc - 1 - si;
            const long long sx = xSrc + si;
            if (sx >= 0 && sx < src.width) drow[xDest + i] = srow[sx];
        }
    }
    return TRUE;
}

}  // namespace

extern "C" {

PLATFORM_API BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                                    int ySrc, int wSrc, int hSrc, DWORD rop)
{
    if (rop != SRCCOPY) return FALSE;
    PixelTarget dst, src;
    DeviceContext::ClipState clip;
    // Between memory DCs the pixels are copied without a lock: every
    // session's stage copies each band of each frame, and sessions on other
    // threads must not wait for one another.
    {
        PixelPins pins;  // released after the lock
        {
            std::shared_lock objects(objectsMutex());
            DeviceContext* dstDC = memoryDC(hdcDest);
            DeviceContext* srcDC = memoryDC(hdcSrc);
            if (dstDC && srcDC) {
                if (!targetOf(dstDC, dst) || !targetOf(srcDC, src)) return FALSE;
                {
                    std::lock_guard state(dstDC->stateMutex);
                    clip = dstDC->state;
                }
                pins.Add(dstDC->selected);
                pins.Add(srcDC->selected);
            }
        }
        if (pins.Count() > 0) return StretchPixels(dst, src, clip, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc);
    }
    // A window's pixels are moved when it is resized, so a window DC copies
    // under the lock.
    std::lock_guard windows(gdiMutex());
    std::shared_lock objects(objectsMutex());
    DeviceContext* dstDC = memoryDC(hdcDest);
    if (!dstDC) dstDC = windowDC(hdcDest);
    DeviceContext* srcDC = memoryDC(hdcSrc);
    if (!srcDC) srcDC = windowDC(hdcSrc);
    if (!targetOf(dstDC, dst) || !targetOf(srcDC, src)) return FALSE;
    {
        std::lock_guard state(dstDC->stateMutex);
        clip = dstDC->state;
    }
    return StretchPixels(dst, src, clip, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc);
}

PLATFORM_API int WINAPI SetStretchBltMode(HDC hdc, int mode)
{
    const int previous = mode < BLACKONWHITE || mode > HALFTONE ? 0 : WithState(hdc, 0, [mode](DeviceContext& dc) {
        const int was = dc.state.stretchMode;
        dc.state.stretchMode = mode;
        return was;
    });
    if (previous == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return previous;
}

PLATFORM_API int WINAPI GetStretchBltMode(HDC hdc)
{
    return WithState(hdc, 0, [](DeviceContext& dc) { return dc.state.stretchMode; });
}

// Passing the same size for both sides gives step 1, and a negative size cancels out, so nothing
// is scaled or mirrored.
PLATFORM_API BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

// Copies are finished when StretchBlt returns, so nothing is ever queued here.
PLATFORM_API BOOL WINAPI GdiFlush(void) { return TRUE; }

PLATFORM_API int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    return WithState(hdc, static_cast<int>(ERROR), [&](DeviceContext& dc) {
        RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
        DeviceContext::ClipState& s = dc.state;
        if (s.clipped)
            r = RECT{std::max(r.left, s.clip.left), std::max(r.top, s.clip.top), std::min(r.right, s.clip.right),
                     std::min(r.bottom, s.clip.bottom)};
        if (r.right <= r.left || r.bottom <= r.top) r = RECT{0, 0, 0, 0};
        s.clipped = true;
        s.clip = r;
        return r.right > r.left ? SIMPLEREGION : NULLREGION;
    });
}

PLATFORM_API int WINAPI SaveDC(HDC hdc)
{
    return WithState(hdc, 0, [](DeviceContext& dc) {
        if (dc.savedCount == DeviceContext::maxSaved) return 0;
        dc.saved[dc.savedCount++] = dc.state;
        return dc.savedCount;
    });
}

PLATFORM_API BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC)
{
    return WithState(hdc, FALSE, [nSavedDC](DeviceContext& dc) -> BOOL {
        const long long level = nSavedDC < 0 ? static_cast<long long>(dc.savedCount) + 1 + nSavedDC : nSavedDC;
        if (level < 1 || level > dc.savedCount) return FALSE;
        dc.state = dc.saved[level - 1];
        dc.savedCount = static_cast<int>(level - 1);
        return TRUE;
    });
}

PLATFORM_API BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

PLATFORM_API BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom)
{
    if (!r) return FALSE;
    *r = RECT{left, top, right, bottom};
    return TRUE;
}

PLATFORM_API BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }

// Builds the result in a local first, so dst may be the same rectangle as a or b. Rectangles that
// only touch, such as 0 to 10 and 10 to 20, do not intersect, and dst is then set to zeros.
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

// Left and top edges belong to the rectangle, right and bottom do not: 0 to 10 holds 0 and 9 but
// not 10.
PLATFORM_API BOOL WINAPI PtInRect(const RECT* r, POINT pt)
{
    return r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom;
}

PLATFORM_API int WINAPI HostGdiObjectCount(void)
{
    std::shared_lock lock(objectsMutex());
    return static_cast<int>(liveObjects().size());
}
}
