// The surface interface: a 32-bit software raster in a DIB section.
// The order of the entries is part of the interface.
#pragma once

#include <windows.h>

#include "graphic/GraphicTypes.h"

// One pixel: 0xAARRGGBB, bytes blue, green, red, alpha in memory.
using PixelARGB = DWORD;

// Result codes of the rasterizer (facility 4).
#define SDIB_E_BUFFEREXISTS ((HRESULT)0x80040200)
// Bit 31 marks failure, so FAILED() is true for each code of this list. CreateBuffer gives this
// one for a width or height of zero or less, for too many pixels, and when no DIB section can be
// made. The limit is INT32_MAX / 4 = 536870911 pixels at four bytes each: 16384 x 16384
// (268435456) passes the size check, 32768 x 16384 (536870912) is one pixel too many.
#define SDIB_E_CREATEBITMAP ((HRESULT)0x80040201)
// CreateBuffer gives this when no memory DC can be made for the reference DC. The bitmap made just
// before is deleted again, so the surface is as empty as it was and the call may be repeated, for
// example with another reference DC.
#define SDIB_E_CREATEDC ((HRESULT)0x80040202)
#define SDIB_E_FILENOTFOUND ((HRESULT)0x80040203)
#define SDIB_E_SAVEFAILED ((HRESULT)0x80040204)
// Drawing needs a buffer on both sides, so a blit returns this when either the destination or the
// source is still empty. GetPixel has no separate status and returns this number as if it were a
// pixel. SetClipRect on an empty surface answers SDIB_E_BADRECT instead.
#define SDIB_E_NOBUFFER ((HRESULT)0x80040205)
// Nothing was drawn, because the destination lies wholly outside the clip or a given width or
// height is 0. It counts as a failure for FAILED(), so a caller that lets pictures move off the
// surface as a matter of course has to tell this code apart from the others.
#define SDIB_E_CLIPPED ((HRESULT)0x80040206)
// The source is not one of this library's own surfaces, or it is of the other class and the
// operation asks for two surfaces of the same class. Blt, BltKeyFill and DuplicateBuffer accept a
// source of either class.
#define SDIB_E_FOREIGNSURFACE ((HRESULT)0x80040207)
// Given by SetClip and SetClipRect when the rectangle is empty, when nothing of it is left after
// cutting it to the surface, or when the surface has no buffer. The clip in force before the call
// stays as it was.
#define SDIB_E_BADRECT ((HRESULT)0x80040208)
#define SDIB_E_FORMAT ((HRESULT)0x80040300)
#define SDIB_E_BITDEPTH ((HRESULT)0x80040301)
#define SDIB_E_UNEXPECTED ((HRESULT)0x80040351)

// {5B3A1C20-7E41-4D8A-9F62-2C1E0B7A9D01}
inline constexpr IID IID_ISDib32GL = {0x5B3A1C20, 0x7E41, 0x4D8A, {0x9F, 0x62, 0x2C, 0x1E, 0x0B, 0x7A, 0x9D, 0x01}};
// {5B3A1C21-7E41-4D8A-9F62-2C1E0B7A9D01}
inline constexpr CLSID CLSID_SDib32GLX86 = {
    0x5B3A1C21, 0x7E41, 0x4D8A, {0x9F, 0x62, 0x2C, 0x1E, 0x0B, 0x7A, 0x9D, 0x01}};
// {5B3A1C22-7E41-4D8A-9F62-2C1E0B7A9D01}
inline constexpr CLSID CLSID_SDib32GLPMMX = {
    0x5B3A1C22, 0x7E41, 0x4D8A, {0x9F, 0x62, 0x2C, 0x1E, 0x0B, 0x7A, 0x9D, 0x01}};

// dstSize, srcPos, srcSize and center may be null (see the blit convention).
interface ISDib32GL : public IUnknown {
    // Creation, loading and saving.
    virtual HRESULT STDMETHODCALLTYPE LoadFromFile(LPCSTR fileName, PixelARGB colorKey, HDC referenceDC) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadFromFileEx(LPCSTR fileName, LONG offset, LPCSTR pluginDir, PixelARGB colorKey,
                                                     HDC referenceDC) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBuffer(LONG width, LONG height, PixelARGB fillColor, HDC referenceDC) = 0;
    virtual HRESULT STDMETHODCALLTYPE DuplicateBuffer(ISDib32GL* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsFile(LPCSTR fileName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsFileEx(LPCSTR fileName, const GraphicSaveOptions* options,
                                                   LONG* written) = 0;

    // Straight blits.
    virtual HRESULT STDMETHODCALLTYPE Blt(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                          const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltKey(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                             const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                               const SIZE* srcSize, LONG opacity) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltKeyAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                  const POINT* srcPos, const SIZE* srcSize, LONG opacity) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltAdd(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                             const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltAddAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                  const POINT* srcPos, const SIZE* srcSize, LONG opacity) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltSub(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                             const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltSubAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                  const POINT* srcPos, const SIZE* srcSize, LONG opacity) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltBlend(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                               const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltBlendAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                    const POINT* srcPos, const SIZE* srcSize, LONG opacity) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltBlendFast(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                   const POINT* srcPos, const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltBlendFastAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                        const POINT* srcPos, const SIZE* srcSize, LONG opacity) = 0;

    // Rotated blits; angle in 1/512 of a turn.
    virtual HRESULT STDMETHODCALLTYPE BltRotate(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                const POINT* srcPos, const SIZE* srcSize, LONG angle,
                                                const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateKey(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                   const POINT* srcPos, const SIZE* srcSize, LONG angle,
                                                   const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                     const POINT* srcPos, const SIZE* srcSize, LONG opacity, LONG angle,
                                                     const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateKeyAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                        const POINT* srcPos, const SIZE* srcSize, LONG opacity,
                                                        LONG angle, const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateAdd(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                   const POINT* srcPos, const SIZE* srcSize, LONG angle,
                                                   const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateAddAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                        const POINT* srcPos, const SIZE* srcSize, LONG opacity,
                                                        LONG angle, const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateSub(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                   const POINT* srcPos, const SIZE* srcSize, LONG angle,
                                                   const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateSubAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                        const POINT* srcPos, const SIZE* srcSize, LONG opacity,
                                                        LONG angle, const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateBlend(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                     const POINT* srcPos, const SIZE* srcSize, LONG angle,
                                                     const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateBlendAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                          const POINT* srcPos, const SIZE* srcSize, LONG opacity,
                                                          LONG angle, const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateBlendFast(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                         const POINT* srcPos, const SIZE* srcSize, LONG angle,
                                                         const POINT* center) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRotateBlendFastAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                              const POINT* srcPos, const SIZE* srcSize, LONG opacity,
                                                              LONG angle, const POINT* center) = 0;

    // Rule transitions; level uses its low 16 bits, softness its low byte.
    virtual HRESULT STDMETHODCALLTYPE BltRule(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                              const SIZE* srcSize, ISDib32GL* rule, LONG level, LONG softness,
                                              DWORD ruleFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRuleKey(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                 const POINT* srcPos, const SIZE* srcSize, ISDib32GL* rule, LONG level,
                                                 LONG softness, DWORD ruleFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltRuleBlend(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                   const POINT* srcPos, const SIZE* srcSize, ISDib32GL* rule,
                                                   LONG level, LONG softness, DWORD ruleFlags) = 0;

    // Alpha-channel transfers.
    virtual HRESULT STDMETHODCALLTYPE ColorKeyToAlpha() = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyAlphaFromGray(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                        const POINT* srcPos, const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyAlphaFromRed(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                       const POINT* srcPos, const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyAlphaFromGreen(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                         const POINT* srcPos, const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyAlphaFromBlue(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                        const POINT* srcPos, const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyAlpha(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                const POINT* srcPos, const SIZE* srcSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE BltKeyFill(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                 const POINT* srcPos, const SIZE* srcSize, PixelARGB color) = 0;

    // Colour key, clipping and accessors.
    virtual HRESULT STDMETHODCALLTYPE SetColorKey(PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClip(LONG x, LONG y, LONG width, LONG height) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClipRect(const RECT* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipRect(RECT* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSize(SIZE* size) = 0;
    virtual LONG STDMETHODCALLTYPE GetWidth() = 0;
    virtual LONG STDMETHODCALLTYPE GetHeight() = 0;
    virtual HDC STDMETHODCALLTYPE GetSurfaceDC() = 0;
    virtual HBITMAP STDMETHODCALLTYPE GetBitmap() = 0;
    virtual PixelARGB* STDMETHODCALLTYPE GetBits() = 0;
    virtual PixelARGB* STDMETHODCALLTYPE GetLine(LONG y) = 0;
    virtual PixelARGB** STDMETHODCALLTYPE GetLineTable() = 0;
    virtual PixelARGB STDMETHODCALLTYPE GetColorKey() = 0;
    virtual LONG STDMETHODCALLTYPE GetPixelCount() = 0;
    virtual DWORD STDMETHODCALLTYPE GetBufferSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFileName(LPSTR buffer) = 0;

    // Pixels, lines, rectangles, ellipses and filters.
    virtual HRESULT STDMETHODCALLTYPE SetPixel(LONG x, LONG y, PixelARGB color) = 0;
    virtual PixelARGB STDMETHODCALLTYPE GetPixel(LONG x, LONG y) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear(PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillRect(LONG x, LONG y, LONG width, LONG height, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillRectAlpha(LONG x, LONG y, LONG width, LONG height, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillRectAdd(LONG x, LONG y, LONG width, LONG height, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillRectSub(LONG x, LONG y, LONG width, LONG height, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawLine(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawLineAlpha(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawLineAdd(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawLineSub(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillEllipse(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillEllipseAlpha(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillEllipseAdd(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillEllipseSub(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color) = 0;
    virtual HRESULT STDMETHODCALLTYPE InvertRect(LONG x, LONG y, LONG width, LONG height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GrayRect(LONG x, LONG y, LONG width, LONG height, LONG strength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GrayToneRect(LONG x, LONG y, LONG width, LONG height, LONG strength,
                                                   PixelARGB tone) = 0;
    virtual HRESULT STDMETHODCALLTYPE BrightnessRect(LONG x, LONG y, LONG width, LONG height, LONG delta) = 0;
    virtual HRESULT STDMETHODCALLTYPE MosaicRect(LONG x, LONG y, LONG width, LONG height, LONG cellWidth,
                                                 LONG cellHeight) = 0;

    // Filtered (bilinear) blit: the geometry of the straight blits, each
    // destination pixel the four source pixels around its centre weighted
    // by distance, combined by mode (SDIB_SMOOTH_*). The same result in both
    // classes; the surface may not be its own source (E_INVALIDARG).
    virtual HRESULT STDMETHODCALLTYPE BltSmooth(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,
                                                const POINT* srcPos, const SIZE* srcSize, DWORD mode, LONG opacity) = 0;
};

// Modes of BltSmooth. KEY: a pixel whose nearest source pixel is the key is
// left alone; key pixels among the other three take the nearest one's
// colour. The ALPHA forms weigh the filtered pixel by the opacity as the
// straight blits do; ADD saturates all four bytes.
#define SDIB_SMOOTH_COPY 0u
// The key is looked for in the nearest source pixel because a filtered value no longer equals it:
// key 0xFFFF00FF mixed half and half with 0xFF00FF00 gives roughly 0xFF808080. Replacing key
// neighbours by the nearest pixel's colour keeps the key colour from bleeding into the edge of the
// picture.
#define SDIB_SMOOTH_KEY 1u
// The modes are plain numbers, not flags to be combined: SDIB_SMOOTH_KEY | SDIB_SMOOTH_KEYALPHA is
// 1 | 2 = 3, which selects SDIB_SMOOTH_ADD.
#define SDIB_SMOOTH_KEYALPHA 2u
// Saturating means that a byte stops at 255 instead of carrying into the next one: 0xF0 + 0x20 =
// 0x110 is stored as 0xFF. The alpha byte is summed too, so an opaque destination pixel stays
// opaque.
#define SDIB_SMOOTH_ADD 3u
#define SDIB_SMOOTH_ADDALPHA 4u

// Factory and creation functions. Each returns 0 with *out holding a surface
// of reference count 1, or a failure code with *out null.
int IsMMXAvailable();
// The surface starts empty, with size 0 x 0, an empty clip and null from GetBits, and drawing on
// it fails until it has been given a buffer. It takes a buffer only once: CreateBuffer on a
// surface that has one returns SDIB_E_BUFFEREXISTS, so another size calls for a new surface. The
// surfaces' common QueryInterface knows IID_IUnknown and IID_ISDib32GL and refuses other ids with
// E_NOINTERFACE.
HRESULT CreateSDib32GL(REFCLSID clsid, REFIID iid, void** out);
// Surfaces that are to be drawn onto one another are best made with the same clsid, because some
// operations refuse a source of the other class. The surface remembers referenceDC without owning
// it: it does not delete the DC, and DuplicateBuffer uses the handle again to make the copy's
// memory DC. The handle must therefore stay valid for as long as duplicates may be made. A null
// referenceDC gives a memory DC compatible with the screen.
HRESULT CreateSurface(LONG width, LONG height, PixelARGB fillColor, HDC referenceDC, REFCLSID clsid, REFIID iid,
                      void** out);
// A surface of source's class showing rows [top, top + rows) of its pixels
// (drawn into, they change in both) with its own clip and colour key, so
// that threads may each draw their own rows at once. It holds source, and
// has no device context or bitmap of its own.
HRESULT CreateSurfaceView(ISDib32GL* source, LONG top, LONG rows, REFIID iid, void** out);
// The colour key is a full 32-bit pixel, alpha byte included. ColorKeyToAlpha, for one, compares
// all four bytes, so key 0x00FF00FF does not match a pixel 0xFFFF00FF although both show the same
// colour. The key can be changed later with SetColorKey, which leaves the pixels alone.
HRESULT CreateSurfaceFromFile(LPCSTR fileName, PixelARGB colorKey, HDC referenceDC, REFCLSID clsid, REFIID iid,
                              void** out);
HRESULT CreateSurfaceFromFileEx(LPCSTR fileName, LONG offset, LPCSTR pluginDir, PixelARGB colorKey, HDC referenceDC,
                                REFCLSID clsid, REFIID iid, void** out);
