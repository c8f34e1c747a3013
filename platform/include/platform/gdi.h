// GDI: device-independent bitmaps, memory device contexts and StretchBlt.
// Only 32-bit DIB sections exist; a device context draws into the bitmap
// selected into it (memory DC) or into a window's pixel surface (window DC).
#pragma once

#include "platform/base.h"

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define BI_JPEG 4L
#define BI_PNG 5L

#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

#define SRCCOPY 0x00CC0020u

#define OBJ_BITMAP 7
#define OBJ_DC 3
#define OBJ_MEMDC 10

#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)

// Region kinds a clipping call returns.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

extern "C" {
// Creates a 32-bit BI_RGB DIB section (negative height: top-down rows) and
// returns its first pixel in *ppvBits; the pixels are owned by the bitmap.
// Anything else fails with null.
PLATFORM_API HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                                             HANDLE hSection, DWORD offset);
// A memory DC with no bitmap selected; hdc may be null (the screen).
PLATFORM_API HDC WINAPI CreateCompatibleDC(HDC hdc);
// Selects a bitmap into a memory DC; returns the previous one (or the DC's
// initial stock bitmap), HGDI_ERROR or null on failure.
PLATFORM_API HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
// Deletes a memory DC (a selected bitmap survives it).
PLATFORM_API BOOL WINAPI DeleteDC(HDC hdc);
// Deletes a bitmap and frees its pixels; fails while it is selected.
PLATFORM_API BOOL WINAPI DeleteObject(HGDIOBJ ho);
PLATFORM_API int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv);
// Copies a rectangle between any two DCs, scaling by nearest pixel;
// negative sizes mirror. Only SRCCOPY. Never allocates. Draws only inside
// the destination's clip rectangle; which source pixel a destination pixel
// shows comes from the two rectangles alone, clipped or not. Enlarging
// repeats pixels in every mode. Shrinking follows the destination's stretch
// mode: COLORONCOLOR keeps one source pixel of each run, picked as the
// system's DDA picks it (columns near a run's end, rows near its middle);
// BLACKONWHITE (the default) ANDs and WHITEONBLACK ORs each run's pixels;
// HALFTONE is drawn as COLORONCOLOR (no averaging filter here).
PLATFORM_API BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                                    int ySrc, int wSrc, int hSrc, DWORD rop);
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE
// Sets how StretchBlt shrinks into hdc; returns the previous mode, 0 for a
// bad DC or mode. Part of the state SaveDC keeps.
PLATFORM_API int WINAPI SetStretchBltMode(HDC hdc, int mode);
// The DC's stretch mode, 0 for a bad DC.
PLATFORM_API int WINAPI GetStretchBltMode(HDC hdc);
// StretchBlt at one to one (clipped the same way).
PLATFORM_API BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

// Finishes the calling thread's queued drawing; nothing is queued here
// (every call draws at once), so it only returns TRUE.
PLATFORM_API BOOL WINAPI GdiFlush(void);

// Clipping: a DC's clip is a rectangle (none at first: the whole surface).
// Narrows the clip to the rectangle (corners in either order); returns
// NULLREGION when nothing is left, SIMPLEREGION, or ERROR for a bad DC.
PLATFORM_API int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
// Pushes the DC's clip; returns the new save level (from 1), 0 on failure
// (a bad DC, or more than 32 levels).
PLATFORM_API int WINAPI SaveDC(HDC hdc);
// Pops back to save level nSavedDC (negative: counted back from the latest;
// -1 is the latest), giving the clip it held; FALSE when there is no such level.
PLATFORM_API BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC);

// Rectangle helpers with the platform's rules (right/bottom exclusive;
// a rectangle with right <= left or bottom <= top is empty).
PLATFORM_API BOOL WINAPI IntersectRect(LPRECT dst, const RECT* a, const RECT* b);
PLATFORM_API BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom);
PLATFORM_API BOOL WINAPI SetRectEmpty(LPRECT r);
PLATFORM_API BOOL WINAPI IsRectEmpty(const RECT* r);
PLATFORM_API BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy);
PLATFORM_API BOOL WINAPI PtInRect(const RECT* r, POINT pt);
}
