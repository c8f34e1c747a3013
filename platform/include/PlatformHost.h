// Host controls: what a host program or a test needs from the platform that
// the platform itself has no call for. Never used by the module's code.
#pragma once

#include <windows.h>

extern "C" {
// ---- clock ----
// Switches timeGetTime to a driven clock that only moves when told to.
PLATFORM_API void WINAPI HostUseDrivenClock(DWORD startMilliseconds);
// Back to the monotonic clock.
PLATFORM_API void WINAPI HostUseRealClock(void);
PLATFORM_API void WINAPI HostSetClock(DWORD milliseconds);
PLATFORM_API void WINAPI HostAdvanceClock(DWORD milliseconds);
PLATFORM_API BOOL WINAPI HostIsClockDriven(void);
// The period currently requested through timeBeginPeriod (0: none).
PLATFORM_API UINT WINAPI HostTimerPeriod(void);

// ---- windows ----
// A visible top-level window with a client area of the given size; the
// window rectangle is the client area at (x, y) (no frame).
PLATFORM_API HWND WINAPI HostCreateWindow(const char* title, int x, int y, int clientWidth, int clientHeight,
                                          HWND owner);
// Changes the client size; the pixels are kept where they overlap.
PLATFORM_API BOOL WINAPI HostResizeWindow(HWND hWnd, int clientWidth, int clientHeight);
// Top-down 32-bit pixels of the client area (0xAARRGGBB words), valid until
// the window is resized or destroyed; width and height are optional outputs.
PLATFORM_API const DWORD* WINAPI HostWindowPixels(HWND hWnd, int* width, int* height);
PLATFORM_API BOOL WINAPI HostShowWindow(HWND hWnd, BOOL visible);
PLATFORM_API BOOL WINAPI HostMinimizeWindow(HWND hWnd, BOOL minimized);
// Number of windows alive (tests check that none leak).
PLATFORM_API int WINAPI HostWindowCount(void);
// Number of GDI objects (bitmaps and DCs) alive.
PLATFORM_API int WINAPI HostGdiObjectCount(void);

// ---- resources ----
// The UI language that resource and string lookup prefer (default 0x0409).
PLATFORM_API void WINAPI HostSetUILanguage(LANGID language);
PLATFORM_API LANGID WINAPI HostUILanguage(void);

// ---- registry ----
// Path of the registry file now in use (from TOVALUNE_REGISTRY or the
// default); returns its length, copying at most size - 1 bytes plus a NUL.
PLATFORM_API DWORD WINAPI HostRegistryPath(char* buffer, DWORD size);
// Lets the next `changes` registry changes succeed, then fails every later
// change with `error` (nothing written) until called with changes < 0.
// For testing how callers roll back.
PLATFORM_API void WINAPI HostRegistryFailChanges(LONG changes, LONG error);
}
