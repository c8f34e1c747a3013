// Windows: records with a window rectangle, a client area, an owner,
// visibility and a 32-bit pixel surface that a host can present
// (PlatformHost.h creates them and reads their pixels).
#pragma once

#include "platform/base.h"

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

extern "C" {
// A device context drawing into the window's client pixels. Each window
// owns one such DC, so GetDC never allocates; null for a bad handle.
PLATFORM_API HDC WINAPI GetDC(HWND hWnd);
// Returns 1 when hDC is the DC that GetDC handed out for hWnd.
PLATFORM_API int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
// (0, 0, client width, client height); FALSE for a bad handle or null rect.
PLATFORM_API BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
// The window rectangle in screen coordinates.
PLATFORM_API BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect);
PLATFORM_API BOOL WINAPI IsWindow(HWND hWnd);
PLATFORM_API BOOL WINAPI IsWindowVisible(HWND hWnd);
PLATFORM_API BOOL WINAPI IsIconic(HWND hWnd);
PLATFORM_API BOOL WINAPI DestroyWindow(HWND hWnd);
}
