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
// A driven clock of the calling thread's own: until cleared, timeGetTime on
// this thread answers `milliseconds`, whatever the process-wide clock does,
// so hosts rendering on several threads each give the module their own time.
PLATFORM_API void WINAPI HostSetThreadClock(DWORD milliseconds);
PLATFORM_API void WINAPI HostClearThreadClock(void);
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
// The UI language that resource and string lookup prefer and that
// GetUserDefaultUILanguage reports. By default the user's, from LC_ALL,
// LC_MESSAGES or LANG (English (US) for "C", unset or unknown); a language
// set here stands in for it, 0 goes back to the user's.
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
// Why the registry file could not be read or written the last time it was
// needed ("/path/registry.dat: is a folder"); returns its length, 0 when that
// went fine. Copies at most size - 1 bytes plus a NUL.
PLATFORM_API DWORD WINAPI HostRegistryError(char* buffer, DWORD size);
// Why the last change could not be written to the registry file ("/path/
// registry.dat: cannot write: No space left on device"), kept through later
// reads until a change is written; 0 when the last write went fine. For the
// message a host prints after a failed registration or commit.
PLATFORM_API DWORD WINAPI HostRegistryWriteError(char* buffer, DWORD size);
// Takes the registry file's lock and works on an in-memory copy until the
// end, so that a whole registration is one change that no other process
// sees half done. For the whole process (every thread's registry calls use
// the copy). ERROR_BUSY when one is already open; a file that cannot be
// read fails as the registry calls would.
PLATFORM_API LONG WINAPI HostRegistryBeginTransaction(void);
// commit: writes all changes in one atomic replacement of the file, then
// unlocks; FALSE: discards them all. ERROR_INVALID_FUNCTION without an open
// transaction; a failed write leaves the file as it was.
PLATFORM_API LONG WINAPI HostRegistryEndTransaction(BOOL commit);

// ---- window manager, dialogs, messages ----
// The screen (default 1920 x 1080) and its work area, the screen without
// the taskbar (default 0, 0, 1920, 1040), as SystemParametersInfoA and
// GetSystemMetrics report them.
PLATFORM_API void WINAPI HostSetScreenSize(int width, int height);
PLATFORM_API void WINAPI HostSetWorkArea(const RECT* area);
// The user of modal dialogs: called over and over inside every modal loop
// with the open dialog, after the queued messages are delivered. Returning
// FALSE means the user has gone: the close box is pressed for them (and a
// dialog that still does not end is ended with -1). Without a user a dialog
// is closed at once the same way. Also ends a loop after 100000 calls.
using HOSTDIALOGUSER = BOOL(CALLBACK*)(HWND dialog, void* context);
PLATFORM_API void WINAPI HostSetDialogUser(HOSTDIALOGUSER user, void* context);
// Acts on an open dialog as the user would: action is MAKEINTRESOURCEA(id)
// to click that button, or "enter" (the default button), "escape" (IDCANCEL)
// or "close" (the caption's close box). FALSE when nothing could be done
// (no such dialog, or a missing, hidden or disabled button).
PLATFORM_API BOOL WINAPI HostDialogPress(HWND dialog, LPCSTR action);
// Receives every message posted or sent to HWND_BROADCAST.
using HOSTBROADCASTHOOK = void(CALLBACK*)(UINT message, WPARAM wParam, LPARAM lParam, void* context);
PLATFORM_API void WINAPI HostSetBroadcastHook(HOSTBROADCASTHOOK hook, void* context);
// Delivers the posted messages waiting outside a modal loop; returns how many.
PLATFORM_API int WINAPI HostPumpMessages(void);
}
