/*
 * Shows a small modal dialog, places it on the screen, and converts a colour to and from its text
 * form. ShowPropertyPage runs the dialog with PropertyPageProc, which calls CenterDialog before
 * the dialog appears and ends it on either button. The colour functions are independent of the
 * dialog and share one helper that swaps red and blue.
 */
#include "host/PropertyPage.h"

#include "host/Module.h"

void ShowPropertyPage(HWND owner)
{
    DialogBoxParamW(moduleInstance, MAKEINTRESOURCEW(IDD_TOVALUNE_PROPERTIES), owner, PropertyPageProc, 0);
}

INT_PTR CALLBACK PropertyPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: CenterDialog(dialog); return TRUE;  // the system focuses the first tab stop, OK
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: EndDialog(dialog, IDOK); return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        }
        break;
    }
    // FALSE leaves the message to the dialog manager's default handling.
    return FALSE;
}

void CenterDialog(HWND dialog)
{
    const LONG_PTR style = GetWindowLongPtrA(dialog, GWL_STYLE);
    const bool child = (style & WS_CHILD) != 0;
    HWND parent = child ? GetParent(dialog) : nullptr;
    HWND reference = child ? parent : GetWindow(dialog, GW_OWNER);

    RECT area = {0, 0, 0, 0};
    RECT centre = {0, 0, 0, 0};
    if (!child) {
        // A hidden or minimised owner has no useful place on screen, so the work area is used for
        // centring instead.
        if (reference && (!IsWindowVisible(reference) || IsIconic(reference))) reference = nullptr;
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        if (reference)
            GetWindowRect(reference, &centre);
        else
            centre = area;
    } else {
        // A child is positioned in its parent's client coordinates, so both rectangles are taken
        // in those and not in screen coordinates.
        GetClientRect(parent, &area);
        if (reference) {
            GetClientRect(reference, &centre);
            MapWindowPoints(reference, parent, reinterpret_cast<POINT*>(&centre), 2);
        }
    }

    RECT own = {0, 0, 0, 0};
    GetWindowRect(dialog, &own);
    const LONG width = own.right - own.left;
    const LONG height = own.bottom - own.top;

    // A centre area from 100 to 500 and a width of 200 give 300 - 100 = 200.
    LONG left = (centre.left + centre.right) / 2 - width / 2;
    LONG top = (centre.top + centre.bottom) / 2 - height / 2;
    if (left < area.left)
        left = area.left;
    else if (left + width > area.right)
        left = area.right - width;
    if (top < area.top)
        top = area.top;
    else if (top + height > area.bottom)
        top = area.bottom - height;

    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
int HexDigitValue(OLECHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Red and blue trade places between COLORREF and the #RRGGBB order.
constexpr DWORD SwapRedBlue(DWORD v) { return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF); }
}  // namespace

HRESULT GetColorText(COLORREF color, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    const DWORD v = SwapRedBlue(color);
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    OLECHAR text[8];
    text[0] = u'#';
    // The highest digit comes first, with shifts from 20 down to 0: COLORREF 0x00563412 is swapped
    // to 0x123456 and gives "#123456".
    for (int i = 0; i < 6; ++i) text[1 + i] = digits[(v >> (20 - 4 * i)) & 0xF];
    text[7] = 0;
    *out = SysAllocString(text);
    return S_OK;
}

HRESULT ParseColorText(const OLECHAR* text, COLORREF* color)
{
    if (!text) return E_POINTER;
    size_t length = 0;
    while (text[length] != 0) ++length;
    // Exactly seven characters, so the loop below can read indexes 1 to 6 without meeting the
    // terminator.
    if (length == 0 || length != 7) return E_INVALIDARG;
    DWORD v = 0;
    for (size_t i = 1; i < 7; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) return E_INVALIDARG;
        // Each digit moves the earlier ones up four bits: "1", "2" gives 0x1, then 0x12.
        v = v * 16 + static_cast<DWORD>(digit);
    }
    *color = SwapRedBlue(v);
    return S_OK;
}
