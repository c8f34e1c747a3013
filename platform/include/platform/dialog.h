// Window manager and dialogs: positions, the work area, messages, modal
// dialogs. Windows are records (PlatformHost.h creates the top-level ones);
// a modal dialog's user is a host callback (HostSetDialogUser).
#pragma once

#include "platform/user.h"

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

#define HWND_BROADCAST ((HWND)(ULONG_PTR)0xffff)
#define HWND_TOP ((HWND)(ULONG_PTR)0)

// Messages.
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_SETFONT 0x0030
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_USER 0x0400
#define DM_GETDEFID (WM_USER + 0)
#define DC_HASDEFID 0x534B
#define BM_CLICK 0x00F5
#define BN_CLICKED 0
#define SC_CLOSE 0xF060
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B

// Dialog results.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define DS_ABSALIGN 0x01L
#define DS_FIXEDSYS 0x0008L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_TYPEMASK 0x0000000FL
#define SS_LEFT 0x00000000L

// GetWindowLongPtr indexes (dialog slots as on 64-bit Windows).
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define GWLP_HWNDPARENT (-8)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

// GetWindow relations.
#define GW_OWNER 4
#define GW_CHILD 5

// SetWindowPos flags.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200

#define SPI_GETWORKAREA 0x0030

// GetSystemMetrics indexes.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

extern "C" {
// Moves and/or sizes a window (child windows in their parent's client
// coordinates); SWP_SHOWWINDOW/SWP_HIDEWINDOW change visibility. Children
// move with their parent.
PLATFORM_API BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
PLATFORM_API BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// The parent of a child window, the owner of a popup, else null.
PLATFORM_API HWND WINAPI GetParent(HWND hWnd);
// GW_OWNER: the owner of a top-level window; GW_CHILD: its first child.
PLATFORM_API HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
// GWL_STYLE (with WS_VISIBLE, WS_MINIMIZE, WS_DISABLED as they are now),
// GWL_EXSTYLE, GWLP_ID, GWLP_USERDATA, GWLP_HWNDPARENT and, for dialogs,
// DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER. 0 (ERROR_INVALID_INDEX) otherwise.
PLATFORM_API LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
PLATFORM_API LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex);
// Sets GWLP_USERDATA, GWLP_ID or the dialog slots; returns the old value.
PLATFORM_API LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
PLATFORM_API LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
PLATFORM_API BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
PLATFORM_API BOOL WINAPI IsWindowEnabled(HWND hWnd);
PLATFORM_API HWND WINAPI GetFocus(void);
PLATFORM_API HWND WINAPI SetFocus(HWND hWnd);
// SPI_GETWORKAREA: the screen without the taskbar (HostSetWorkArea).
PLATFORM_API BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
// Screen size and the frame metrics the window manager uses.
PLATFORM_API int WINAPI GetSystemMetrics(int nIndex);
// Converts points from one window's client coordinates to another's (null:
// the screen); returns MAKELONG(dx, dy).
PLATFORM_API int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
PLATFORM_API BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint);
PLATFORM_API BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint);

// Runs a modal dialog from the extended dialog template (RT_DIALOG) of
// hInstance: the owner is the top-level window of hWndParent and is
// disabled meanwhile; dialog units use the 8-point shell font's base units
// (6 x 13 pixels). Sends WM_INITDIALOG (focus to the first tab stop when
// the procedure returns TRUE), then runs the loop in which the dialog's user
// acts (HostSetDialogUser) until EndDialog. Returns EndDialog's result, -1
// when the template is missing or malformed or the owner is not a window.
PLATFORM_API INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                            DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Ends the modal loop of the dialog with that result once the procedure
// returns.
PLATFORM_API BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
PLATFORM_API HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
PLATFORM_API BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
PLATFORM_API UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
PLATFORM_API BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString);
PLATFORM_API int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);

// Calls the window's procedure (a dialog's through the default dialog
// handling) and returns its result; HWND_BROADCAST sends to every top-level
// window. 0 for windows without a procedure.
PLATFORM_API LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window (dialogs receive it in their modal
// loop; windows without a procedure drop it). HWND_BROADCAST posts to every
// top-level window and is seen by the broadcast hook (HostSetBroadcastHook).
// FALSE for a bad window (ERROR_INVALID_WINDOW_HANDLE) or a full queue.
PLATFORM_API BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// A message number in 0xC000..0xFFFF, the same for the same name (case
// ignored) within the process; 0 for a null or empty name.
PLATFORM_API UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);
}
