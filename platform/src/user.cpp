/*
 * Keeps the process's windows as heap objects with their pixels in plain memory. HostCreateWindow
 * builds a Window, enters it in a shared list and hands out its address as the HWND. Calls that
 * take an HWND turn it back through toWindow, which accepts only addresses in that list, until
 * DestroyWindow removes the entry and frees the object. windowList and toWindow take no lock
 * themselves, so callers must already hold gdiMutex.
 */
#include "internal.h"

#include <PlatformHost.h>

#include <algorithm>

namespace platform {

std::vector<Window*>& windowList()
{
    // The vector is never deleted, so no static destructor takes it away from calls made late in
    // process exit.
    static std::vector<Window*>& windows = *new std::vector<Window*>;
    return windows;
}

Window* toWindow(HWND h)
{
    if (!h) return nullptr;
    auto* w = reinterpret_cast<Window*>(h);
    auto& list = windowList();
    if (std::find(list.begin(), list.end(), w) == list.end()) return nullptr;
    return w;
}

}  // namespace platform

using namespace platform;

namespace {
// Needs pixels to match the old client size on entry. The overlap keeps its image and the rest
// becomes 0xFF000000. Rows are copied singly because their length changes: from 4x3 to 6x2, 4
// pixels of 2 rows are copied, and row 1 moves from index 4 to index 6.
void resizePixels(Window* w, int width, int height)
{
    std::vector<DWORD> fresh(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
    const int cw = std::min(width, w->clientWidth);
    const int ch = std::min(height, w->clientHeight);
    for (int y = 0; y < ch; ++y)
        std::copy_n(w->pixels.begin() + static_cast<std::ptrdiff_t>(y) * w->clientWidth, cw,
                    fresh.begin() + static_cast<std::ptrdiff_t>(y) * width);
    w->pixels.swap(fresh);
    w->clientWidth = width;
    w->clientHeight = height;
}
}  // namespace

extern "C" {
PLATFORM_API HWND WINAPI HostCreateWindow(const char* title, int x, int y, int clientWidth, int clientHeight,
                                          HWND owner)
{
    // Negative sizes must stop here, before resizePixels casts them to size_t. Zero passes and
    // gives an empty buffer.
    if (clientWidth < 0 || clientHeight < 0) return nullptr;
    std::lock_guard lock(gdiMutex());
    auto* w = new Window;
    w->title = title ? title : "";
    w->owner = toWindow(owner);
    w->windowRect = RECT{x, y, x + clientWidth, y + clientHeight};
    w->dc.kind = DeviceContext::Kind::window;
    w->dc.window = w;
    resizePixels(w, clientWidth, clientHeight);
    windowList().push_back(w);
    return reinterpret_cast<HWND>(w);
}

PLATFORM_API BOOL WINAPI HostResizeWindow(HWND hWnd, int clientWidth, int clientHeight)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w || clientWidth < 0 || clientHeight < 0) return FALSE;
    resizePixels(w, clientWidth, clientHeight);
    // The top left corner stays put: left 100, insets of 8 and 8 and width 320 give right 436.
    w->windowRect.right = w->windowRect.left + w->clientInset.left + clientWidth + w->clientInset.right;
    w->windowRect.bottom = w->windowRect.top + w->clientInset.top + clientHeight + w->clientInset.bottom;
    return TRUE;
}

PLATFORM_API const DWORD* WINAPI HostWindowPixels(HWND hWnd, int* width, int* height)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) return nullptr;
    if (width) *width = w->clientWidth;
    if (height) *height = w->clientHeight;
    // Points into the window's own buffer, so resizing or destroying the window invalidates it.
    return w->pixels.data();
}

PLATFORM_API BOOL WINAPI HostShowWindow(HWND hWnd, BOOL visible)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) return FALSE;
    w->visible = visible != FALSE;
    return TRUE;
}

PLATFORM_API BOOL WINAPI HostMinimizeWindow(HWND hWnd, BOOL minimized)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) return FALSE;
    w->minimized = minimized != FALSE;
    return TRUE;
}

PLATFORM_API int WINAPI HostWindowCount(void)
{
    std::lock_guard lock(gdiMutex());
    return static_cast<int>(windowList().size());
}

PLATFORM_API HDC WINAPI GetDC(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) return nullptr;
    // The DC is part of the Window, so repeated calls return the same handle. This is a flag, not
    // a count: one ReleaseDC clears it.
    w->dc.handedOut = true;
    return reinterpret_cast<HDC>(&w->dc);
}

PLATFORM_API int WINAPI ReleaseDC(HWND hWnd, HDC hDC)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w || reinterpret_cast<HDC>(&w->dc) != hDC) return 0;
    w->dc.handedOut = false;
    return 1;
}

PLATFORM_API BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w || !lpRect) return FALSE;
    *lpRect = RECT{0, 0, w->clientWidth, w->clientHeight};
    return TRUE;
}

PLATFORM_API BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w || !lpRect) return FALSE;
    *lpRect = w->windowRect;
    return TRUE;
}

PLATFORM_API BOOL WINAPI IsWindow(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    return toWindow(hWnd) ? TRUE : FALSE;
}

PLATFORM_API BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    return w && w->visible ? TRUE : FALSE;
}

PLATFORM_API BOOL WINAPI IsIconic(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    return w && w->minimized ? TRUE : FALSE;
}

PLATFORM_API BOOL WINAPI DestroyWindow(HWND hWnd)
{
    // The nested calls below lock again on the same thread, so gdiMutex must be recursive.
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) return FALSE;
    auto& list = windowList();
    // Owned windows go with their owner.
    for (Window* other : std::vector<Window*>(list))
        if (other->owner == w) DestroyWindow(reinterpret_cast<HWND>(other));
    // Searched for only now, because nested calls erase their own entries and shift the list.
    list.erase(std::find(list.begin(), list.end(), w));
    w->magic = 0;
    delete w;
    return TRUE;
}
}
