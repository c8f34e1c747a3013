/*
 * Runs modal dialogs on in-memory windows, without a real desktop. DialogBoxParamW parses an
 * extended template, builds the dialog and its controls as Window records, then alternates between
 * delivering queued messages and calling a host-supplied user callback until EndDialog has marked
 * the dialog as ended. Messages reach the dialog procedure through deliverMessage, which falls
 * back to default handling for dialogs, text and buttons. Window records, focus, screen metrics
 * and the callback are shared state guarded by gdiMutex(). Procedures and callbacks are called
 * with that lock released, so handles are looked up again after such calls.
 */
#include "internal.h"
#include "services.h"

#include <PlatformHost.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using namespace platform;

namespace {

constexpr int captionHeight = 19;  // SM_CYCAPTION
constexpr int dialogFrame = 3;     // SM_CXDLGFRAME, SM_CYDLGFRAME
constexpr int borderWidth = 1;     // SM_CXBORDER
// Bounds the modal loop, so a callback that keeps returning true without ending the dialog cannot
// hold DialogBoxParamW for ever.
constexpr long userCallLimit = 100000;

// The simulated monitor. The default work area is 40 pixels shorter than the screen at the bottom,
// and centred dialogs are placed within the work area, not the full screen.
struct Screen {
    int width = 1920;
    int height = 1080;
    RECT workArea{0, 0, 1920, 1040};
};

// Hands out the one shared record by reference, so callers hold gdiMutex() while they read or
// change it.
Screen& screen()
{
    static Screen s;
    return s;
}

// May still name a window that has been destroyed, so readers pass it through toWindow before
// using it.
HWND focusWindow = nullptr;
HOSTDIALOGUSER dialogUser = nullptr;
void* dialogUserContext = nullptr;

// A handle is the record's own address, and a null record gives a null handle. In the other
// direction toWindow is used instead of a cast, so that a bad handle is noticed.
HWND handleOf(Window* w) { return reinterpret_cast<HWND>(w); }

// Screen position of the client area's origin.
POINT clientOrigin(const Window* w)
{
    // For a window at (100, 100) with a 3-pixel frame and a 19-pixel caption the insets are 3 and
    // 22, so the client area starts at (103, 122).
    return POINT{w->windowRect.left + w->clientInset.left, w->windowRect.top + w->clientInset.top};
}

// Multiplies in 64 bits and rounds to nearest, halves away from zero: 7 * 6 / 4 is 10.5 and gives
// 11, and -7 gives -11. The denominator has to be positive.
int mulDiv(int value, int numerator, int denominator)
{
    const long long p = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(p >= 0 ? (p + half) / denominator : (p - half) / denominator);
}

// Replaces the pixel surface and keeps the top-left part that both sizes share; new area is opaque
// black. Growing 4 x 3 to 6 x 2 copies 4 pixels in each of 2 rows. Rows are copied one by one
// because the two surfaces have different strides. Negative sizes become 0.
void resizeClient(Window* w, int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<DWORD> fresh(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
    const int cw = std::min(width, w->clientWidth);
    const int ch = std::min(height, w->clientHeight);
    for (int y = 0; y < ch && !w->pixels.empty(); ++y)
        std::copy_n(w->pixels.begin() + static_cast<std::ptrdiff_t>(y) * w->clientWidth, cw,
                    fresh.begin() + static_cast<std::ptrdiff_t>(y) * width);
    w->pixels.swap(fresh);
    w->clientWidth = width;
    w->clientHeight = height;
}

// Window rectangles are stored in screen coordinates, children included, so moving a parent has to
// shift its whole subtree by the same offset. Pixels belong to each window and need no change.
void moveChildren(Window* parent, LONG dx, LONG dy)
{
    for (Window* other : windowList())
        if (other->child && other->owner == parent) {
            other->windowRect.left += dx;
            other->windowRect.right += dx;
            other->windowRect.top += dy;
            other->windowRect.bottom += dy;
            moveChildren(other, dx, dy);
        }
}

// Takes the outer rectangle and the frame widths; the client surface gets what is left between
// them. The record is added to the shared window list, from where toWindow-style lookups and child
// searches work, so the caller holds gdiMutex().
Window* newWindow(const RECT& rect, const RECT& inset)
{
    auto* w = new Window;
    w->windowRect = rect;
    w->clientInset = inset;
    w->dc.kind = DeviceContext::Kind::window;
    w->dc.window = w;
    resizeClient(w, rect.right - rect.left - inset.left - inset.right,
                 rect.bottom - rect.top - inset.top - inset.bottom);
    windowList().push_back(w);
    return w;
}

// Looks at direct children only and returns the first match in list order, so with duplicate IDs
// the control created earliest is found.
Window* findControl(Window* dialog, int id)
{
    for (Window* other : windowList())
        if (other->child && other->owner == dialog && static_cast<int>(other->controlId) == id) return other;
    return nullptr;
}

// ---- the extended dialog template ----

struct TemplateItem {
    // Positions and sizes are in dialog units, not pixels; DialogBoxParamW scales them once the
    // font is known. The atom stays 0 for a class this code does not recognise.
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    WORD atom = 0;
    std::u16string text;
};

struct Template {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    WORD pointSize = 0;
    std::vector<TemplateItem> items;
};

// A bounds-checked reader over the template bytes. A read past the end yields 0, clears ok and
// does not advance, so later reads fail as well and the parser can test ok once after a run of
// reads.
struct Cursor {
    const BYTE* p;
    size_t size;
    size_t at = 0;
    bool ok = true;
    WORD word()
    {
        if (at + 2 > size) {
            ok = false;
            return 0;
        }
        const WORD v = static_cast<WORD>(p[at] | (p[at + 1] << 8));
        at += 2;
        return v;
    }
    DWORD dword()
    {
        // The low word is read in its own statement because the operands of | have no fixed order.
        // Words 0x5678 then 0x1234 give 0x12345678.
        const WORD lo = word();
        return lo | (static_cast<DWORD>(word()) << 16);
    }
    std::u16string text()
    {
        std::u16string s;
        while (ok) {
            const WORD c = word();
            if (!ok || c == 0) break;
            s += static_cast<char16_t>(c);
        }
        return s;
    }
    // A name or ordinal: 0 none, 0xFFFF then an ordinal, else text.
    void nameOrOrdinal(WORD& ordinal, std::u16string& name)
    {
        // Remembers the start so that ordinary text, whose first character has just been read, can
        // be read again from the beginning. A leading 0 takes the same path and gives an empty
        // name, leaving the ordinal untouched.
        const size_t start = at;
        const WORD first = word();
        if (!ok) return;
        if (first == 0xFFFF) {
            ordinal = word();
            return;
        }
        at = start;
        name = text();
    }
    // Rounds the offset from the template's start up to a multiple of 4: 5 becomes 8, and 8 stays
    // 8. It may step past the end, which the next read or the parser's last check catches.
    void align4() { at = (at + 3) & ~static_cast<size_t>(3); }
};

// Reads the fields strictly in stored order, so values that are not needed are still consumed to
// keep the position right. On false, t may be partly filled and is not to be used.
bool parseTemplate(const BYTE* p, size_t size, Template& t)
{
    Cursor c{p, size};
    if (c.word() != 1 || c.word() != 0xFFFF) return false;  // only the extended form
    c.dword();                                              // help id
    t.exStyle = c.dword();
    t.style = c.dword();
    const WORD count = c.word();
    t.x = static_cast<short>(c.word());
    t.y = static_cast<short>(c.word());
    t.cx = static_cast<short>(c.word());
    t.cy = static_cast<short>(c.word());
    WORD ordinal = 0;
    std::u16string ignored;
    c.nameOrOrdinal(ordinal, ignored);  // menu
    c.nameOrOrdinal(ordinal, ignored);  // class
    t.caption = c.text();
    // The font block is present only with this style bit; reading it otherwise would swallow the
    // start of the first item.
    if (t.style & DS_SETFONT) {
        t.pointSize = c.word();
        c.word();   // weight
        c.at += 2;  // italic, character set
        c.text();   // typeface
    }
    for (WORD i = 0; i < count && c.ok; ++i) {
        // Each item starts on a 4-byte boundary, whatever length the preceding text or extra data
        // had.
        c.align4();
        TemplateItem it;
        c.dword();  // help id
        it.exStyle = c.dword();
        it.style = c.dword();
        it.x = static_cast<short>(c.word());
        it.y = static_cast<short>(c.word());
        it.cx = static_cast<short>(c.word());
        it.cy = static_cast<short>(c.word());
        it.id = c.dword();
        std::u16string className;
        c.nameOrOrdinal(it.atom, className);
        if (!className.empty()) {
            // A class given by name is mapped to the atom of the same class, so later code
            // compares atoms alone. Any other name gives 0, and such a control gets no button
            // behaviour.
            const std::u16string f = foldCase(className);
            it.atom = f == u"BUTTON" ? 0x0080 : f == u"STATIC" ? 0x0082 : f == u"EDIT" ? 0x0081 : 0;
        }
        WORD textOrdinal = 0;
        // Text given as an ordinal is consumed but not kept, so the item's text stays empty.
        c.nameOrOrdinal(textOrdinal, it.text);
        // The length of the item's creation data, which is skipped unread.
        const WORD extra = c.word();
        c.at += extra;
        t.items.push_back(std::move(it));
    }
    // Skips and alignment move the position without a check, so it is tested here too. A truncated
    // template fails here even though its last, incomplete item was already added.
    return c.ok && c.at <= size && t.cx >= 0 && t.cy >= 0;
}

LRESULT defaultDialog(HWND hWnd, Window* w, UINT msg, WPARAM wParam, LPARAM lParam);

bool returnsDirectly(UINT msg)
{
    // Messages whose dialog-procedure result is the message result.
    return msg == WM_INITDIALOG || (msg >= 0x0132 && msg <= 0x0138) /* WM_CTLCOLOR* */ ||
           msg == 0x0039 /* WM_COMPAREITEM */ || msg == 0x002E /* WM_VKEYTOITEM */ ||
           msg == 0x002F /* WM_CHARTOITEM */ || msg == 0x0037 /* WM_QUERYDRAGICON */;
}

LRESULT controlDefault(Window* w, UINT msg, WPARAM, LPARAM lParam)
{
    switch (msg) {
    case BM_CLICK: {
        Window* parent = nullptr;
        LONG_PTR id = 0;
        {
            // The button's state is copied under the lock and the command sent after it is
            // released, since the parent's procedure may run for long or call back into these
            // functions. Clicks on hidden or disabled buttons, and on controls of other classes,
            // are dropped.
            std::lock_guard lock(gdiMutex());
            if (w->classAtom != 0x0080 || w->disabled || !w->visible) return 0;
            parent = w->owner;
            id = w->controlId;
        }
        if (parent)
            SendMessageW(handleOf(parent), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(handleOf(w)));
        return 0;
    }
    default: (void)lParam; return 0;
    }
}

// Stores and returns window text for windows that do not handle these messages themselves. The
// handled flag separates a real result of 0, such as the length of an empty text, from a message
// that is not about text.
LRESULT textMessage(Window* w, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    std::lock_guard lock(gdiMutex());
    switch (msg) {
    case WM_SETTEXT: w->text = wideOf(reinterpret_cast<LPCWSTR>(lParam)); return TRUE;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // A count of 0 has to leave here, because wParam - 1 would wrap to a huge length.
        if (!out || wParam == 0) return 0;
        // The count includes the terminator: for "Cancel" and a count of 4, "Can" and a NUL are
        // written and 3 is returned.
        const size_t n = std::min<size_t>(w->text.size(), wParam - 1);
        std::copy_n(w->text.begin(), n, out);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    default: handled = false; return 0;
    }
}

LRESULT defaultDialog(HWND hWnd, Window* w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved for the system, so they are masked
        // off before comparing.
        if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(hWnd, IDCANCEL);
        // A disabled cancel button blocks closing. A missing one does not: the command is then
        // posted with a null control handle.
        if (cancel && !IsWindowEnabled(cancel)) return 0;
        // Closing becomes a cancel command that is posted, not sent, so the dialog procedure sees
        // it only when the queue is next delivered. The modal loop relies on this and delivers the
        // queue after asking for a close.
        PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID: {
        std::lock_guard lock(gdiMutex());
        // The first default push button in list order wins.
        for (Window* other : windowList())
            if (other->child && other->owner == w && other->classAtom == 0x0080 &&
                (other->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                return MAKELONG(other->controlId, DC_HASDEFID);
        // With no default button IDOK is reported, so pressing ENTER still sends a command.
        return MAKELONG(IDOK, DC_HASDEFID);
    }
    default: {
        bool handled = false;
        const LRESULT r = textMessage(w, msg, wParam, lParam, handled);
        return handled ? r : 0;
    }
    }
}

}  // namespace

namespace platform {

// Delivers one message to a window's procedure; no lock is held meanwhile.
LRESULT deliverMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window* w = nullptr;
    INT_PTR(CALLBACK * dialogProc)(HWND, UINT, WPARAM, LPARAM) = nullptr;
    WNDPROC proc = nullptr;
    bool control = false;
    {
        // The procedures are copied under the lock, then called without it.
        std::lock_guard lock(gdiMutex());
        w = toWindow(hWnd);
        if (!w) return 0;
        dialogProc = w->dialogProc;
        proc = w->proc;
        control = w->child && w->classAtom != 0;
    }
    if (dialogProc) {
        const INT_PTR r = dialogProc(hWnd, msg, wParam, lParam);
        // For these messages the return value is the answer itself. For others a nonzero return
        // only means "handled", and the answer is the value the procedure stored under
        // DWLP_MSGRESULT.
        if (returnsDirectly(msg)) return r;
        std::lock_guard lock(gdiMutex());
        // The procedure may have destroyed its own window, so the handle is checked again before
        // the record is read.
        if (!toWindow(hWnd)) return 0;
        if (r) return w->msgResult;
        // Outside the lock again for the default handling.
        w = toWindow(hWnd);
    }
    if (dialogProc) return w ? defaultDialog(hWnd, w, msg, wParam, lParam) : 0;
    // A window with its own procedure gets no default handling from here; that procedure's result
    // is final.
    if (proc) return proc(hWnd, msg, wParam, lParam);
    bool handled = false;
    const LRESULT r = textMessage(w, msg, wParam, lParam, handled);
    if (handled) return r;
    return control ? controlDefault(w, msg, wParam, lParam) : 0;
}

bool hasProcedure(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    return w && (w->dialogProc || w->proc);
}

// Delivers the queued messages; implemented with the queue.
int deliverQueued();

}  // namespace platform

extern "C" {

PLATFORM_API BOOL WINAPI SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT r = w->windowRect;
    // For a child, X and Y count from the owner's client origin; for other windows they are screen
    // coordinates. With that origin at (103, 122), a child moved to (10, 5) lands at (113, 127).
    // The old size is carried over here and replaced below unless SWP_NOSIZE is set.
    if (!(uFlags & SWP_NOMOVE)) {
        POINT origin{0, 0};
        if (w->child && w->owner) origin = clientOrigin(w->owner);
        const LONG width = r.right - r.left, height = r.bottom - r.top;
        r.left = origin.x + X;
        r.top = origin.y + Y;
        r.right = r.left + width;
        r.bottom = r.top + height;
    }
    if (!(uFlags & SWP_NOSIZE)) {
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
    }
    // Offset and size change are worked out before the old rectangle is overwritten, as both
    // compare against it.
    const LONG dx = r.left - w->windowRect.left, dy = r.top - w->windowRect.top;
    const bool resized = (r.right - r.left) != (w->windowRect.right - w->windowRect.left) ||
                         (r.bottom - r.top) != (w->windowRect.bottom - w->windowRect.top);
    w->windowRect = r;
    // Only a change of size rebuilds the surface; a plain move leaves the pixels alone.
    if (resized)
        resizeClient(w, r.right - r.left - w->clientInset.left - w->clientInset.right,
                     r.bottom - r.top - w->clientInset.top - w->clientInset.bottom);
    if (dx || dy) moveChildren(w, dx, dy);
    if (uFlags & SWP_SHOWWINDOW) w->visible = true;
    // Tested last, so hiding wins if both flags are given.
    if (uFlags & SWP_HIDEWINDOW) w->visible = false;
    return TRUE;
}

PLATFORM_API BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL)
{
    // Neither SWP_NOMOVE nor SWP_NOSIZE is passed, so position and size both apply. The repaint
    // argument is ignored.
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

PLATFORM_API HWND WINAPI GetParent(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The owner field serves as parent for a child and as owner for a popup. For other windows
    // null is returned without setting an error, even when they have an owner.
    if (w->child || (w->style & WS_POPUP)) return handleOf(w->owner);
    return nullptr;
}

PLATFORM_API HWND WINAPI GetWindow(HWND hWnd, UINT uCmd)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A child's owner field holds its parent, so it is not reported as an owner.
    if (uCmd == GW_OWNER) return w->child ? nullptr : handleOf(w->owner);
    if (uCmd == GW_CHILD) {
        for (Window* other : windowList())
            if (other->child && other->owner == w) return handleOf(other);
        return nullptr;
    }
    return nullptr;
}

PLATFORM_API LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    case GWL_STYLE: {
        // These four bits of the stored style can be out of date, because the current state lives
        // in separate flags. They are cleared and rebuilt from the flags.
        DWORD s = w->style & ~static_cast<DWORD>(WS_VISIBLE | WS_MINIMIZE | WS_DISABLED | WS_CHILD);
        if (w->visible) s |= WS_VISIBLE;
        if (w->minimized) s |= WS_MINIMIZE;
        if (w->disabled) s |= WS_DISABLED;
        if (w->child) s |= WS_CHILD;
        // Going through LONG sign-extends the style, so with the top bit set the result is
        // negative, as it would be for a 32-bit value.
        return static_cast<LONG_PTR>(static_cast<LONG>(s));
    }
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_ID: return w->controlId;
    case GWLP_USERDATA: return w->userData;
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->owner);
    }
    // The dialog slots exist only for windows that have a dialog procedure; elsewhere these
    // indexes are errors.
    if (w->dialogProc) {
        switch (nIndex) {
        case DWLP_MSGRESULT: return w->msgResult;
        case DWLP_DLGPROC: return reinterpret_cast<LONG_PTR>(w->dialogProc);
        case DWLP_USER: return w->dialogUser;
        }
    }
    SetLastError(1413);  // ERROR_INVALID_INDEX
    return 0;
}

PLATFORM_API LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) { return GetWindowLongPtrA(hWnd, nIndex); }

PLATFORM_API LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Only the indexes listed here can be written. Others, including the styles and the dialog
    // procedure, fail with an error and change nothing. A stored 0 and a failure both return 0, so
    // the last error tells them apart.
    LONG_PTR* slot = nullptr;
    if (nIndex == GWLP_USERDATA)
        slot = &w->userData;
    else if (nIndex == GWLP_ID)
        slot = &w->controlId;
    else if (w->dialogProc && nIndex == DWLP_MSGRESULT)
        slot = &w->msgResult;
    else if (w->dialogProc && nIndex == DWLP_USER)
        slot = &w->dialogUser;
    if (!slot) {
        SetLastError(1413);
        return 0;
    }
    const LONG_PTR old = *slot;
    *slot = dwNewLong;
    return old;
}

PLATFORM_API LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    return SetWindowLongPtrA(hWnd, nIndex, dwNewLong);
}

PLATFORM_API BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) return FALSE;
    // The return value describes the state before the call. A bad handle also gives FALSE, the
    // same answer as for a window that was enabled.
    const BOOL wasDisabled = w->disabled ? TRUE : FALSE;
    w->disabled = !bEnable;
    return wasDisabled;
}

PLATFORM_API BOOL WINAPI IsWindowEnabled(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    return w && !w->disabled ? TRUE : FALSE;
}

PLATFORM_API HWND WINAPI GetFocus(void)
{
    std::lock_guard lock(gdiMutex());
    return toWindow(focusWindow) ? focusWindow : nullptr;
}

PLATFORM_API HWND WINAPI SetFocus(HWND hWnd)
{
    std::lock_guard lock(gdiMutex());
    HWND old = toWindow(focusWindow) ? focusWindow : nullptr;
    // A null handle is accepted and clears the focus; a bad one leaves the focus where it was.
    if (hWnd && !toWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    focusWindow = hWnd;
    return old;
}

PLATFORM_API BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT, PVOID pvParam, UINT)
{
    if (uiAction != SPI_GETWORKAREA || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(gdiMutex());
    *static_cast<RECT*>(pvParam) = screen().workArea;
    return TRUE;
}

PLATFORM_API int WINAPI GetSystemMetrics(int nIndex)
{
    std::lock_guard lock(gdiMutex());
    switch (nIndex) {
    case SM_CXSCREEN: return screen().width;
    case SM_CYSCREEN: return screen().height;
    case SM_CYCAPTION: return captionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER: return borderWidth;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return dialogFrame;
    default: return 0;
    }
}

PLATFORM_API int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints)
{
    std::lock_guard lock(gdiMutex());
    Window* from = hWndFrom ? toWindow(hWndFrom) : nullptr;
    Window* to = hWndTo ? toWindow(hWndTo) : nullptr;
    // A null handle stands for the screen, whose origin is (0, 0); a handle that is given but
    // unknown is an error.
    if ((hWndFrom && !from) || (hWndTo && !to)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const POINT a = from ? clientOrigin(from) : POINT{0, 0};
    const POINT b = to ? clientOrigin(to) : POINT{0, 0};
    // From a client area at (103, 122) to the screen, the offset is (103, 122), and the point (10,
    // 5) becomes (113, 127).
    const LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    // An offset of (0, 0) makes a successful call return 0, the same as a failure. Clearing the
    // last error lets the caller tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

PLATFORM_API BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w || !lpPoint) return FALSE;
    const POINT o = clientOrigin(w);
    lpPoint->x += o.x;
    lpPoint->y += o.y;
    return TRUE;
}

PLATFORM_API BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w || !lpPoint) return FALSE;
    const POINT o = clientOrigin(w);
    lpPoint->x -= o.x;
    lpPoint->y -= o.y;
    return TRUE;
}

PLATFORM_API HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hDlg);
    Window* c = w ? findControl(w, nIDDlgItem) : nullptr;
    // A bad dialog handle ends here too and reports the same error as a missing control.
    if (!c) SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
    return handleOf(c);
}

PLATFORM_API BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w) return FALSE;
    w->text = wideOf(lpString);
    return TRUE;
}

PLATFORM_API int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hWnd);
    if (!w || !lpString || nMaxCount <= 0) return 0;
    const size_t n = std::min<size_t>(w->text.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy_n(w->text.begin(), n, lpString);
    lpString[n] = 0;
    return static_cast<int>(n);
}

PLATFORM_API BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

PLATFORM_API UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        // Without the control the buffer still becomes an empty string, so the caller does not
        // read stale text.
        if (lpString && cchMax > 0) lpString[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, lpString, cchMax));
}

// Only records the result and raises a flag; the loop in DialogBoxParamW sees the flag and
// destroys the window. The procedure can therefore call this while handling a message,
// WM_INITDIALOG included. If it is called again before the loop looks, the later result counts.
PLATFORM_API BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult)
{
    std::lock_guard lock(gdiMutex());
    Window* w = toWindow(hDlg);
    if (!w || !w->dialogProc) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->dialogResult = nResult;
    w->dialogEnded = true;
    return TRUE;
}

// Returns the value given to EndDialog, or -1 if the dialog could not be created. The template is
// parsed before any window exists, so a bad one leaves no trace. The call blocks until the dialog
// ends, and messages and the user callback run on the calling thread.
PLATFORM_API INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                            DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    HRSRC found = FindResourceW(hInstance, lpTemplateName, RT_DIALOGW);
    if (!found || !lpDialogFunc) {
        if (found) SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, found)));
    Template t;
    if (!bytes || !parseTemplate(bytes, SizeofResource(hInstance, found), t)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return -1;
    }

    Window* dialog = nullptr;
    Window* owner = nullptr;
    bool ownerWasEnabled = false;
    HWND firstTabStop = nullptr;
    {
        std::lock_guard lock(gdiMutex());
        if (hWndParent) {
            // If a control was passed, the climb below finds its top-level window, since that is
            // the one to disable while the dialog is open.
            owner = toWindow(hWndParent);
            if (!owner) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            }
            while (owner->child && owner->owner) owner = owner->owner;
        }
        // Dialog base units of the template's font (8-point shell font: 6 x 13).
        int baseX = 8, baseY = 16;
        // Horizontal dialog units are a quarter of baseX, vertical ones an eighth of baseY. At 9
        // points the bases are 7 and 15 after rounding.
        if (t.style & DS_SETFONT) {
            baseX = mulDiv(6, t.pointSize, 8);
            baseY = mulDiv(13, t.pointSize, 8);
        }
        RECT inset{0, 0, 0, 0};
        if (t.style & (DS_MODALFRAME | WS_DLGFRAME))
            inset = RECT{dialogFrame, dialogFrame, dialogFrame, dialogFrame};
        else if (t.style & WS_BORDER)
            inset = RECT{borderWidth, borderWidth, borderWidth, borderWidth};
        // WS_CAPTION is WS_BORDER and WS_DLGFRAME combined, so both bits are compared; testing for
        // either would give a merely bordered dialog a caption.
        if ((t.style & WS_CAPTION) == WS_CAPTION) inset.top += captionHeight;
        // The template's size is that of the client area. At 8 points, 200 x 100 units become 300
        // x 163 pixels, and a modal frame with caption makes the window 306 x 188.
        const int clientW = mulDiv(t.cx, baseX, 4), clientH = mulDiv(t.cy, baseY, 8);
        const int width = clientW + inset.left + inset.right, height = clientH + inset.top + inset.bottom;
        POINT at{mulDiv(t.x, baseX, 4), mulDiv(t.y, baseY, 8)};
        // Centring ignores the template's position: in the default work area a 306 x 188 window
        // goes to (807, 426). Otherwise the position counts from the owner's client area, unless
        // DS_ABSALIGN or the lack of an owner makes it a screen position.
        if (t.style & DS_CENTER) {
            const RECT& a = screen().workArea;
            at = POINT{(a.left + a.right - width) / 2, (a.top + a.bottom - height) / 2};
        } else if (!(t.style & DS_ABSALIGN) && owner) {
            const POINT o = clientOrigin(owner);
            at.x += o.x;
            at.y += o.y;
        }
        dialog = newWindow(RECT{at.x, at.y, at.x + width, at.y + height}, inset);
        dialog->style = t.style;
        dialog->exStyle = t.exStyle;
        dialog->text = t.caption;
        dialog->title = toUtf8(t.caption);
        dialog->owner = owner;
        // Stays hidden until WM_INITDIALOG has been handled, so the procedure can fill in its
        // controls first.
        dialog->visible = false;
        dialog->dialogProc = lpDialogFunc;
        const POINT origin = clientOrigin(dialog);
        for (const TemplateItem& it : t.items) {
            // Controls are stored in screen coordinates like other windows, hence the dialog's
            // client origin is added. Their empty inset makes the whole rectangle client area.
            const int x = origin.x + mulDiv(it.x, baseX, 4), y = origin.y + mulDiv(it.y, baseY, 8);
            Window* c = newWindow(RECT{x, y, x + mulDiv(it.cx, baseX, 4), y + mulDiv(it.cy, baseY, 8)}, RECT{});
            c->child = true;
            c->owner = dialog;
            c->style = it.style;
            c->exStyle = it.exStyle;
            c->controlId = static_cast<LONG_PTR>(static_cast<int>(it.id));
            c->classAtom = it.atom;
            c->text = it.text;
            c->visible = (it.style & WS_VISIBLE) != 0;
            c->disabled = (it.style & WS_DISABLED) != 0;
            // Template order decides: the first visible, enabled tab stop is offered to
            // WM_INITDIALOG as the default focus.
            if (!firstTabStop && (it.style & WS_TABSTOP) && c->visible && !c->disabled) firstTabStop = handleOf(c);
        }
        if (owner) {
            // The earlier state is remembered so that an owner already disabled, by an outer
            // dialog for instance, is not enabled when this one closes.
            ownerWasEnabled = !owner->disabled;
            owner->disabled = true;
        }
    }
    HWND hDlg = handleOf(dialog);
    // Called directly and without the lock, because the return value is needed here: nonzero
    // accepts the offered focus, zero means the procedure has dealt with focus itself.
    const INT_PTR focusDefault = lpDialogFunc(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), dwInitParam);
    {
        std::lock_guard lock(gdiMutex());
        if (toWindow(hDlg)) {
            dialog->visible = true;
            if (focusDefault && firstTabStop) focusWindow = firstTabStop;
        }
    }

    long calls = 0;
    // Returns false once the window is gone, and reads the ended flag only while it exists. Each
    // step of the loop that may run foreign code is followed by this check.
    auto state = [&](bool& ended) {
        std::lock_guard lock(gdiMutex());
        if (!toWindow(hDlg)) return false;
        ended = dialog->dialogEnded;
        return true;
    };
    bool ended = false;
    while (state(ended) && !ended) {
        deliverQueued();
        // A delivered message may have ended the dialog; the user is then not asked again.
        if (!state(ended) || ended) break;
        HOSTDIALOGUSER user = nullptr;
        void* context = nullptr;
        {
            // Function and context are copied together, then used outside the lock, so the
            // callback can press buttons or even replace itself.
            std::lock_guard lock(gdiMutex());
            user = dialogUser;
            context = dialogUserContext;
        }
        // With no callback set, the dialog is closed at once instead of waiting for input that
        // cannot come. Reaching the call limit counts as the user leaving.
        const bool stays = user && user(hDlg, context) && ++calls < userCallLimit;
        if (!state(ended) || ended) break;
        if (!stays) {
            // The user has gone: close the dialog for them.
            SendMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
            // The close request has only posted its cancel command, so the queue is delivered
            // before checking whether the dialog ended.
            deliverQueued();
            // A procedure that ignores the cancel, or a disabled cancel button, would keep the
            // loop going; ending it here with -1 guarantees that it stops.
            if (state(ended) && !ended) EndDialog(hDlg, -1);
        }
    }

    // Remains 0 if the window was destroyed without going through this loop.
    INT_PTR result = 0;
    {
        std::lock_guard lock(gdiMutex());
        if (toWindow(hDlg)) {
            // Read first, since the record may not be used after DestroyWindow.
            result = dialog->dialogResult;
            DestroyWindow(hDlg);
        }
        // The owner may have been destroyed while the dialog was open, so it is looked up before
        // it is enabled and given the focus.
        if (owner && toWindow(handleOf(owner))) {
            if (ownerWasEnabled) owner->disabled = false;
            focusWindow = handleOf(owner);
        }
        if (!toWindow(focusWindow)) focusWindow = nullptr;
    }
    return result;
}

// Leaves the work area as it was; to make it cover the new screen, call HostSetWorkArea with null
// afterwards.
PLATFORM_API void WINAPI HostSetScreenSize(int width, int height)
{
    std::lock_guard lock(gdiMutex());
    screen().width = width;
    screen().height = height;
}

PLATFORM_API void WINAPI HostSetWorkArea(const RECT* area)
{
    std::lock_guard lock(gdiMutex());
    screen().workArea = area ? *area : RECT{0, 0, screen().width, screen().height};
}

PLATFORM_API void WINAPI HostSetDialogUser(HOSTDIALOGUSER user, void* context)
{
    std::lock_guard lock(gdiMutex());
    // Both are set under one lock, so the modal loop never pairs a new function with an old
    // context.
    dialogUser = user;
    dialogUserContext = context;
}

// Acts as the user would: a control ID presses that button, and the names ENTER, ESCAPE and CLOSE,
// in any letter case, stand for the keys and the close box. TRUE means the input was sent, not
// that the dialog ended. It is meant to be called from the user callback.
PLATFORM_API BOOL WINAPI HostDialogPress(HWND dialog, LPCSTR action)
{
    {
        std::lock_guard lock(gdiMutex());
        Window* w = toWindow(dialog);
        if (!w || !w->dialogProc || !action) return FALSE;
    }
    // Tested before the text is read, because a control ID is a small integer in a pointer and
    // must not be dereferenced.
    if (IS_INTRESOURCE(action)) {
        HWND button = GetDlgItem(dialog, static_cast<int>(reinterpret_cast<ULONG_PTR>(action)));
        if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button)) return FALSE;
        SendMessageW(button, BM_CLICK, 0, 0);
        return TRUE;
    }
    const std::string a = foldCase(action);
    if (a == "ENTER") {
        // The reply carries DC_HASDEFID in its high word and the button's ID in its low word.
        const int id = LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0));
        HWND button = GetDlgItem(dialog, id);
        // A disabled default button swallows the key. If no such control exists, the command still
        // goes out with a null handle; ESCAPE below follows the same rule.
        if (button && !IsWindowEnabled(button)) return FALSE;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return TRUE;
    }
    if (a == "ESCAPE") {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) return FALSE;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return TRUE;
    }
    if (a == "CLOSE") {
        // Only a caption with a system menu has a close box.
        if (!(GetWindowLongPtrA(dialog, GWL_STYLE) & WS_SYSMENU)) return FALSE;
        SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        return TRUE;
    }
    return FALSE;
}

}  // extern "C"
