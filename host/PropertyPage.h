// The property page dialog and the text form of the colour property.
#pragma once

#include <windows.h>

#include "resources/resource.h"

// Shows the property page modally over owner; returns when it is closed.
// A dialog that cannot be shown is not reported.
void ShowPropertyPage(HWND owner);

// The dialog's procedure: centres at WM_INITDIALOG, closes on IDOK/IDCANCEL.
INT_PTR CALLBACK PropertyPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the dialog over its parent or owner, kept inside the bounding area.
void CenterDialog(HWND dialog);

// "#RRGGBB" of a COLORREF (0x00BBGGRR). E_POINTER on null out; S_OK with
// out null when the string cannot be allocated.
HRESULT GetColorText(COLORREF color, BSTR* out);
// Parses "?RRGGBB" (the first character is not examined) into *color; on
// any failure *color is unchanged.
HRESULT ParseColorText(const OLECHAR* text, COLORREF* color);
