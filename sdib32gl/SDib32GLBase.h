// The base surface: state, reference counting, creation, clipping, the colour
// key, accessors and every operation that does not depend on the blend
// arithmetic. The operations of the list (SDib32GLOps.h) that do are
// declared once, in CSDib32GLVariant, and defined in SDib32GLVariant.h.
#pragma once

#include <windows.h>

#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLOps.h"

// The signatures of the list's operations.
#define SDIB32GL_DECLARE_BLEND(Name, slot, PixelOp, O, Src)                                                            \
    HRESULT STDMETHODCALLTYPE Blt##Name(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,      \
                                        const SIZE* srcSize SDIB32GL_OPACITY_PARAM(O)) override;                       \
    HRESULT STDMETHODCALLTYPE BltRotate##Name(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize,                     \
                                              const POINT* srcPos, const SIZE* srcSize SDIB32GL_OPACITY_PARAM(O),      \
                                              LONG angle, const POINT* center) override;
#define SDIB32GL_DECLARE_RULE(Name, Kind)                                                                              \
    HRESULT STDMETHODCALLTYPE Blt##Name(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,      \
                                        const SIZE* srcSize, ISDib32GL* rule, LONG level, LONG softness,               \
                                        DWORD ruleFlags) override;
#define SDIB32GL_DECLARE_FILL(Name, Kind)                                                                              \
    HRESULT STDMETHODCALLTYPE FillRect##Name(LONG x, LONG y, LONG width, LONG height, PixelARGB color) override;       \
    HRESULT STDMETHODCALLTYPE DrawLine##Name(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color) override;            \
    HRESULT STDMETHODCALLTYPE FillEllipse##Name(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color) override;
#define SDIB32GL_DECLARE_TRANSFER(Name, PixelOp)                                                                       \
    HRESULT STDMETHODCALLTYPE Name(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,           \
                                   const SIZE* srcSize) override;

namespace sdib {
struct Plan;
struct X86Arith;
struct PmmxArith;
}  // namespace sdib

class CSDib32GLBase : public ISDib32GL {
  public:
    CSDib32GLBase();
    CSDib32GLBase(const CSDib32GLBase&) = delete;
    CSDib32GLBase& operator=(const CSDib32GLBase&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Creation, loading and saving (loading and saving live in SDib32GLFile.cpp).
    HRESULT STDMETHODCALLTYPE LoadFromFile(LPCSTR fileName, PixelARGB colorKey, HDC referenceDC) override;
    HRESULT STDMETHODCALLTYPE LoadFromFileEx(LPCSTR fileName, LONG offset, LPCSTR pluginDir, PixelARGB colorKey,
                                             HDC referenceDC) override;
    HRESULT STDMETHODCALLTYPE CreateBuffer(LONG width, LONG height, PixelARGB fillColor, HDC referenceDC) override;
    HRESULT STDMETHODCALLTYPE DuplicateBuffer(ISDib32GL* source) override;
    HRESULT STDMETHODCALLTYPE SaveAsFile(LPCSTR fileName) override;
    HRESULT STDMETHODCALLTYPE SaveAsFileEx(LPCSTR fileName, const GraphicSaveOptions* options, LONG* written) override;

    HRESULT STDMETHODCALLTYPE Blt(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                  const SIZE* srcSize) override;
    HRESULT STDMETHODCALLTYPE BltRotate(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                        const SIZE* srcSize, LONG angle, const POINT* center) override;

    HRESULT STDMETHODCALLTYPE ColorKeyToAlpha() override;
    SDIB32GL_OPERATIONS(SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_DECLARE_TRANSFER)
    HRESULT STDMETHODCALLTYPE BltKeyFill(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                         const SIZE* srcSize, PixelARGB color) override;

    HRESULT STDMETHODCALLTYPE SetColorKey(PixelARGB color) override;
    HRESULT STDMETHODCALLTYPE SetClip(LONG x, LONG y, LONG width, LONG height) override;
    HRESULT STDMETHODCALLTYPE SetClipRect(const RECT* rect) override;
    HRESULT STDMETHODCALLTYPE GetClipRect(RECT* rect) override;
    HRESULT STDMETHODCALLTYPE GetSize(SIZE* size) override;
    LONG STDMETHODCALLTYPE GetWidth() override;
    LONG STDMETHODCALLTYPE GetHeight() override;
    HDC STDMETHODCALLTYPE GetSurfaceDC() override;
    HBITMAP STDMETHODCALLTYPE GetBitmap() override;
    PixelARGB* STDMETHODCALLTYPE GetBits() override;
    PixelARGB* STDMETHODCALLTYPE GetLine(LONG y) override;
    PixelARGB** STDMETHODCALLTYPE GetLineTable() override;
    PixelARGB STDMETHODCALLTYPE GetColorKey() override;
    LONG STDMETHODCALLTYPE GetPixelCount() override;
    DWORD STDMETHODCALLTYPE GetBufferSize() override;
    HRESULT STDMETHODCALLTYPE GetFileName(LPSTR buffer) override;

    HRESULT STDMETHODCALLTYPE SetPixel(LONG x, LONG y, PixelARGB color) override;
    PixelARGB STDMETHODCALLTYPE GetPixel(LONG x, LONG y) override;
    HRESULT STDMETHODCALLTYPE Clear(PixelARGB color) override;
    HRESULT STDMETHODCALLTYPE FillRect(LONG x, LONG y, LONG width, LONG height, PixelARGB color) override;
    HRESULT STDMETHODCALLTYPE DrawLine(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color) override;
    HRESULT STDMETHODCALLTYPE FillEllipse(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color) override;
    HRESULT STDMETHODCALLTYPE InvertRect(LONG x, LONG y, LONG width, LONG height) override;
    HRESULT STDMETHODCALLTYPE MosaicRect(LONG x, LONG y, LONG width, LONG height, LONG cellWidth,
                                         LONG cellHeight) override;
    HRESULT STDMETHODCALLTYPE BltSmooth(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                        const SIZE* srcSize, DWORD mode, LONG opacity) override;

    virtual ~CSDib32GLBase();

    // Lifecycle trace sink: takes a printf-style format and drops it.
    static void Trace(const char* format, ...);

    // The surface behind an interface pointer, or null for a foreign object.
    static CSDib32GLBase* FromInterface(ISDib32GL* surface);
    // Whether two surfaces are of the same implementation class.
    static bool SameClass(const CSDib32GLBase* a, const CSDib32GLBase* b);
    bool HasBuffer() const { return bits != nullptr; }
    // Makes this surface (without a buffer) show rows [top, top + rows) of
    // source's buffer; 0 or the failure code.
    HRESULT ViewRows(CSDib32GLBase* source, LONG top, LONG rows);

    // Resolves the checks and the straight-blit geometry shared by every
    // straight and rule blit; 0 with *plan filled, or the failure code.
    HRESULT PrepareStraight(ISDib32GL* src, bool sameClassOnly, LONG x, LONG y, const SIZE* dstSize,
                            const POINT* srcPos, const SIZE* srcSize, sdib::Plan* plan);
    // Clips a rectangle argument against the clip rectangle (in place).
    HRESULT ClipRectArgs(LONG& x, LONG& y, LONG& width, LONG& height) const;

    HDC referenceDC;
    HBITMAP bitmap;
    HDC memoryDC;
    PixelARGB* bits;
    PixelARGB** lineTable;
    PixelARGB colorKey;
    LONG pixelCount;
    DWORD byteSize;
    LONG width;
    LONG height;
    char fileName[260];
    LONG clipLeft;
    LONG clipTop;
    LONG clipRight;
    LONG clipBottom;
    LONG refCount;
    CSDib32GLBase* viewOf;  // the surface whose rows a view shows (held), or null
};

// The operations that depend on the blend arithmetic A, declared once for
// both classes.
template <class A> class CSDib32GLVariant : public CSDib32GLBase {
  public:
    SDIB32GL_OPERATIONS(SDIB32GL_DECLARE_BLEND, SDIB32GL_DECLARE_RULE, SDIB32GL_DECLARE_FILL, SDIB32GL_SKIP)
    HRESULT STDMETHODCALLTYPE GrayRect(LONG x, LONG y, LONG width, LONG height, LONG strength) override;
    HRESULT STDMETHODCALLTYPE GrayToneRect(LONG x, LONG y, LONG width, LONG height, LONG strength,
                                           PixelARGB tone) override;
    HRESULT STDMETHODCALLTYPE BrightnessRect(LONG x, LONG y, LONG width, LONG height, LONG delta) override;
};
// Compiled once each, in SDib32GLX86.cpp and SDib32GLPMMX.cpp.
extern template class CSDib32GLVariant<sdib::X86Arith>;
extern template class CSDib32GLVariant<sdib::PmmxArith>;

// Plain 32-bit integer blend arithmetic.
class CSDib32GLX86 final : public CSDib32GLVariant<sdib::X86Arith> {
  public:
    ~CSDib32GLX86() override;
};

// Saturating blend arithmetic with mixed alpha, reached with SIMD where the
// processor has it.
class CSDib32GLPMMX final : public CSDib32GLVariant<sdib::PmmxArith> {
  public:
    ~CSDib32GLPMMX() override;
};
