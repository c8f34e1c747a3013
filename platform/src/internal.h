// Objects behind the platform's handles, shared by the layer's sources.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Bitmap;
struct Window;

// What a device context draws into.
struct DeviceContext {
    enum class Kind { memory, window } kind = Kind::memory;
    std::uint32_t magic = 0x44435f5f;  // "__CD"
    Bitmap* selected = nullptr;        // memory DC: the selected bitmap (may be null)
    Window* window = nullptr;          // window DC: its window
    bool handedOut = false;            // window DC: between GetDC and ReleaseDC
    // The clip rectangle in the target's pixels (clipped false: none) and
    // the stretch mode, and the states SaveDC pushed (a fixed stack: saving
    // never allocates).
    struct ClipState {
        bool clipped = false;
        RECT clip{};
        int stretchMode = 1;  // BLACKONWHITE, the system's default
    };
    static constexpr int maxSaved = 32;
    // The state and the saved ones are this DC's alone: frames on other
    // threads set their own DCs' clips without waiting for this one.
    std::mutex stateMutex;
    ClipState state;
    ClipState saved[maxSaved];
    int savedCount = 0;
};

struct Bitmap {
    std::uint32_t magic = 0x504d4242;  // "BBMP"
    LONG width = 0;
    LONG height = 0;      // rows (always positive)
    bool topDown = true;  // row 0 first in memory
    DWORD* pixels = nullptr;
    int selectCount = 0;  // DCs it is selected into, under gdiObjectsMutex()
    // One for the handle and one for each copy reading or writing the
    // pixels outside the lock: a bitmap deleted during a copy on another
    // thread is freed by the last of them.
    std::atomic<int> references{1};
};

// A window record. Screen coordinates; the client area is inset by the frame.
struct Window {
    std::uint32_t magic = 0x444e5757;  // "WWND"
    std::string title;
    RECT windowRect{};
    RECT clientInset{};  // frame thickness on each side (left, top, right, bottom)
    Window* owner = nullptr;
    bool visible = true;
    bool minimized = false;
    bool child = false;
    LONG_PTR userData = 0;
    WNDPROC proc = nullptr;
    std::vector<DWORD> pixels;  // client area, top-down
    int clientWidth = 0;
    int clientHeight = 0;
    DeviceContext dc;  // the window's own DC (class DC)

    // Window manager: dialogs and their controls. For a child window,
    // owner is its parent.
    DWORD style = 0;  // without WS_VISIBLE/WS_MINIMIZE/WS_DISABLED/WS_CHILD (kept above)
    DWORD exStyle = 0;
    LONG_PTR controlId = 0;
    WORD classAtom = 0;   // 0x0080 button, 0x0082 static; 0 for other windows
    std::u16string text;  // caption or control text
    bool disabled = false;
    INT_PTR(CALLBACK* dialogProc)(HWND, UINT, WPARAM, LPARAM) = nullptr;
    LONG_PTR msgResult = 0;   // DWLP_MSGRESULT
    LONG_PTR dialogUser = 0;  // DWLP_USER
    INT_PTR dialogResult = 0;
    bool dialogEnded = false;
};

// Lock for the windows, their DCs and the dialogs; the registry uses its own.
std::recursive_mutex& gdiMutex();

Window* toWindow(HWND h);
std::vector<Window*>& windowList();  // guarded by gdiMutex()

// Pixel target of a DC: rows top-down as seen by drawing code.
struct PixelTarget {
    DWORD* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool topDown = true;
    DWORD* row(int y) const
    {
        return topDown ? pixels + static_cast<std::ptrdiff_t>(y) * width
                       : pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * width;
    }
};

}  // namespace platform
