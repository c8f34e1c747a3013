// A surface that records the blits made onto it, for checking where and how
// the stage draws without depending on pixels. Records into a fixed array, so
// drawing onto it allocates nothing.
#pragma once

#include <memory>

#include "sdib32gl/ISDib32GL.h"

// Stands in for a real drawing surface so a test can inspect blits as data instead of as pixels.
// The blt, key, add and smooth entry points that the stage calls all pass their arguments to
// Record, which resolves omitted sizes and positions and appends one BlitCall to the calls array.
// A test then reads calls and callCount directly, or asks Count for the total of one BlitOp, and
// uses ClearCalls to start a new measurement. The same type also plays the source of a blit, where
// its size and colour key are what Record reads back. Operations without a recorder return
// E_NOTIMPL, null or zero and leave no trace in the array.
enum class BlitOp { blt, key, keyAlpha, add, addAlpha, smooth };

// One blit with its optional arguments already resolved, so a test can compare plain values
// without checking for null. Sizes and positions are copied because the caller's SIZE and POINT
// may be temporaries that are gone by the time the test looks.
struct BlitCall {
    BlitOp op;
    // Borrowed without AddRef and meant for identity checks: a test compares it with the address
    // of the surface it expects to have been drawn.
    ISDib32GL* src;
    LONG x, y;
    SIZE dstSize;
    // Tells a blit of an explicit source area from a blit of the whole source, which srcPos and
    // srcSize alone cannot do once their defaults are filled in.
    bool hasSrcRect;
    POINT srcPos;
    SIZE srcSize;
    LONG opacity;
    PixelARGB keyAtCall;  // the source's colour key when the blit was made
};

// Everything is public so that tests can set the size or key and read the records directly. The
// object holds no pixel memory, so width and height are only the numbers it reports, and a 3840 by
// 2160 surface costs the same as an empty one.
struct FakeSurface : ISDib32GL {
    // The records live on the heap because 65536 of them, at over 50 bytes each, take more than 3
    // MB, too much for surfaces that tests declare as locals. The new expression leaves them
    // uninitialised, so an entry at or beyond callCount holds no meaningful value until Record
    // fills it.
    FakeSurface(LONG w = 0, LONG h = 0) : width(w), height(h), calls(new BlitCall[capacity]) {}
    virtual ~FakeSurface() = default;

    LONG width, height;
    PixelARGB colorKey = 0;
    // Starts at one for the test's own reference. The count is bookkeeping only: no method here
    // acts on its value.
    ULONG refs = 1;
    static constexpr size_t capacity = 1 << 16;
    std::unique_ptr<BlitCall[]> calls;
    // Counts every recorded call, including those that came after the array was full, so it can
    // exceed capacity. Code that walks calls must therefore stop at the smaller of the two, as
    // Count does.
    size_t callCount = 0;

    // Only the count is reset. Old entries stay in the array until new blits overwrite them, so
    // read no further than callCount afterwards.
    void ClearCalls() { callCount = 0; }
    size_t Count(BlitOp op) const
    {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise. The second bound matters once
        // callCount has passed capacity: with 70000 calls made, only the first 65536 are stored
        // and examined.
        for (size_t i = 0; i < callCount && i < capacity; ++i) n += calls[i].op == op;
        return n;
    }

    // Shared by all the recording overrides. The source must be a live surface, because its size
    // and colour key are read here, while the three pointers may each be null. For a 10 by 8
    // source with all three null, the entry gets a destination of 10 by 8, position 0, 0, a source
    // size of 10 by 8 and hasSrcRect false.
    HRESULT Record(BlitOp op, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                   const SIZE* srcSize, LONG opacity)
    {
        // Once the array is full, further blits are counted but not stored, which keeps the
        // earliest records intact and never writes past the end.
        if (callCount < capacity) {
            BlitCall& c = calls[callCount];
            c.op = op;
            c.src = src;
            c.x = x;
            c.y = y;
            // A given size is stored exactly as passed, so a negative width or height keeps its
            // sign. The fallback is the source's whole size, even if a smaller source area was
            // passed.
            c.dstSize = dstSize ? *dstSize : SIZE{src->GetWidth(), src->GetHeight()};
            // Both pointers are needed for a source area. If only one is passed, its value is
            // still stored below, but the flag stays false.
            c.hasSrcRect = srcPos && srcSize;
            c.srcPos = srcPos ? *srcPos : POINT{0, 0};
            c.srcSize = srcSize ? *srcSize : SIZE{src->GetWidth(), src->GetHeight()};
            c.opacity = opacity;
            // Taken now rather than looked up later through src, since the key of a source can be
            // changed between two blits and the test would then see only the last one.
            c.keyAtCall = src->GetColorKey();
        }
        // Outside the capacity check on purpose of the count: a test that compares callCount still
        // gets the true number of calls after storage has run out.
        ++callCount;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = this;
        // The interface asked for is not examined; any request gets this same object with one more
        // reference, as COM expects of a successful query.
        ++refs;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero does not delete the object, so surfaces can be locals or members of a test
    // fixture and remain readable after the stage has released them.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by the test

    // This and the other kinds without an opacity argument record 255, so the opacity field is set
    // for every entry and a test can compare it whatever the operation.
    HRESULT STDMETHODCALLTYPE Blt(ISDib32GL* s, LONG x, LONG y, const SIZE* d, const POINT* p, const SIZE* z) override
    {
        return Record(BlitOp::blt, s, x, y, d, p, z, 255);
    }
    HRESULT STDMETHODCALLTYPE BltKey(ISDib32GL* s, LONG x, LONG y, const SIZE* d, const POINT* p,
                                     const SIZE* z) override
    {
        return Record(BlitOp::key, s, x, y, d, p, z, 255);
    }
    // The opacity is stored as passed, with no clamping, so a test sees exactly what the caller
    // computed.
    HRESULT STDMETHODCALLTYPE BltKeyAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* d, const POINT* p, const SIZE* z,
                                          LONG o) override
    {
        return Record(BlitOp::keyAlpha, s, x, y, d, p, z, o);
    }
    HRESULT STDMETHODCALLTYPE BltAdd(ISDib32GL* s, LONG x, LONG y, const SIZE* d, const POINT* p,
                                     const SIZE* z) override
    {
        return Record(BlitOp::add, s, x, y, d, p, z, 255);
    }
    HRESULT STDMETHODCALLTYPE BltAddAlpha(ISDib32GL* s, LONG x, LONG y, const SIZE* d, const POINT* p, const SIZE* z,
                                          LONG o) override
    {
        return Record(BlitOp::addAlpha, s, x, y, d, p, z, o);
    }
    // Affects later records only: entries already made from this surface keep the key they copied.
    HRESULT STDMETHODCALLTYPE SetColorKey(PixelARGB c) override
    {
        colorKey = c;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetWidth() override { return width; }
    LONG STDMETHODCALLTYPE GetHeight() override { return height; }
    // There is no device context behind this surface, so GDI drawing onto it cannot be observed
    // here.
    HDC STDMETHODCALLTYPE GetSurfaceDC() override { return nullptr; }
    PixelARGB STDMETHODCALLTYPE GetColorKey() override { return colorKey; }

    // The rest is not used by the stage.
    HRESULT STDMETHODCALLTYPE LoadFromFile(LPCSTR, PixelARGB, HDC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LoadFromFileEx(LPCSTR, LONG, LPCSTR, PixelARGB, HDC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateBuffer(LONG, LONG, PixelARGB, HDC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DuplicateBuffer(ISDib32GL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveAsFile(LPCSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveAsFileEx(LPCSTR, const GraphicSaveOptions*, LONG*) override { return E_NOTIMPL; }
    // Like the other operations that are not recorded, this returns a failure code and leaves
    // callCount alone. If the stage starts to use one of them, it needs a BlitOp value and a call
    // to Record before a test can see it.
    HRESULT STDMETHODCALLTYPE BltAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltSub(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltSubAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltBlend(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltBlendAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*,
                                            LONG) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltBlendFast(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltBlendFastAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*,
                                                LONG) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotate(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                        const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateKey(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                           const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG, LONG,
                                             const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateKeyAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                                LONG, const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateAdd(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                           const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateAddAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                                LONG, const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateSub(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                           const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateSubAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                                LONG, const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateBlend(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                             const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateBlendAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                                  LONG, const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateBlendFast(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, LONG,
                                                 const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRotateBlendFastAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*,
                                                      LONG, LONG, const POINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRule(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, ISDib32GL*, LONG,
                                      LONG, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRuleKey(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, ISDib32GL*,
                                         LONG, LONG, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltRuleBlend(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*, ISDib32GL*,
                                           LONG, LONG, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ColorKeyToAlpha() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyAlphaFromGray(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyAlphaFromRed(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyAlphaFromGreen(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*,
                                                 const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyAlphaFromBlue(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyAlpha(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BltKeyFill(ISDib32GL*, LONG, LONG, const SIZE*, const POINT*, const SIZE*,
                                         PixelARGB) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetClip(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClipRect(const RECT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipRect(RECT*) override { return E_NOTIMPL; }
    // Fails without writing the output, so the size has to be read through GetWidth and GetHeight.
    HRESULT STDMETHODCALLTYPE GetSize(SIZE*) override { return E_NOTIMPL; }
    HBITMAP STDMETHODCALLTYPE GetBitmap() override { return nullptr; }
    // Null because no pixels exist; code that writes straight into the bits needs a real surface.
    PixelARGB* STDMETHODCALLTYPE GetBits() override { return nullptr; }
    PixelARGB* STDMETHODCALLTYPE GetLine(LONG) override { return nullptr; }
    PixelARGB** STDMETHODCALLTYPE GetLineTable() override { return nullptr; }
    LONG STDMETHODCALLTYPE GetPixelCount() override { return 0; }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetFileName(LPSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPixel(LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    PixelARGB STDMETHODCALLTYPE GetPixel(LONG, LONG) override { return 0; }
    HRESULT STDMETHODCALLTYPE Clear(PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillRect(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillRectAlpha(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillRectAdd(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillRectSub(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrawLine(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrawLineAlpha(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrawLineAdd(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrawLineSub(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillEllipse(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillEllipseAlpha(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillEllipseAdd(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FillEllipseSub(LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InvertRect(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GrayRect(LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GrayToneRect(LONG, LONG, LONG, LONG, LONG, PixelARGB) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BrightnessRect(LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MosaicRect(LONG, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    // The DWORD argument is dropped, so two smooth blits that differ only in it leave identical
    // records.
    HRESULT STDMETHODCALLTYPE BltSmooth(ISDib32GL* s, LONG x, LONG y, const SIZE* d, const POINT* p, const SIZE* z,
                                        DWORD, LONG o) override
    {
        return Record(BlitOp::smooth, s, x, y, d, p, z, o);
    }
};
