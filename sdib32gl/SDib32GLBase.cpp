/*
 * Holds the part of a 32-bit pixel surface that both surface classes share: the buffer and its row
 * table, reference counting, clipping, blit geometry and plain drawing. An empty surface gets its
 * pixels once, from CreateBuffer as its own or from ViewRows as rows borrowed from another
 * surface. A blit passes through ResolveExtents, which settles sizes and source area, then
 * MakeAxis for columns and for rows, and the resulting Plan goes to a pixel loop. Rectangle calls
 * cut their arguments with ClipRectArgs instead. Both ways rely on the clip lying within the
 * surface; Clear and ColorKeyToAlpha ignore the clip.
 */
#include "sdib32gl/SDib32GLBase.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "sdib32gl/SDib32GLBlit.h"
#include "sdib32gl/SDib32GLPrim.h"

using sdib::Plan;

namespace {
// Lifecycle formats, code page 932 ("\x81\x9C" black circle, "\x81\x9B" white circle).
constexpr char traceNew[] = " \x81\x9C new     : Adr=0x%08X, Ref=%d;\n";
constexpr char traceDelete[] = " \x81\x9C del     : Adr=0x%08X, Ref=%d;\n";
constexpr char traceAddRef[] = " \x81\x9B AddRef  : Adr=0x%08X, Ref=%d;\n";
constexpr char traceRelease[] = " \x81\x9B Release : Adr=0x%08X, Ref=%d;\n";
constexpr char traceCreateBuffer[] = " |- CreateBuffer    : Adr=0x%08X, Width=%d, Height=%d;\n";
constexpr char traceDuplicate[] = " +- DuplicateBuffer : Adr=0x%08X, Original=0x%08X;\n";

// The trace formats print eight hex digits, so a 64-bit address is cut to its low 32 bits; the
// value serves as a label and cannot be turned back into a pointer.
unsigned TraceAddress(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// Brings a 64-bit sum back into LONG range by stopping at the limits rather than wrapping: left
// edge 10 plus width 2147483647 gives 2147483657, which becomes 2147483647 and still lies to the
// right of 10.
LONG ClampLong(std::int64_t v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<LONG>(v);
}

// Widens before negating, because -2147483648 has no positive counterpart in a LONG; here it gives
// 2147483648.
std::int64_t Abs64(LONG v) { return v < 0 ? -std::int64_t(v) : std::int64_t(v); }

// Destination run [pos, pos + len) against the clip [lo, hi), mapped onto
// source length m; fails when nothing is left.
bool MakeAxis(std::int64_t pos, std::int64_t len, std::int64_t lo, std::int64_t hi, std::int64_t srcStart,
              std::int64_t m, bool reverse, sdib::Axis& a)
{
    // Both ranges are half open, so a run that ends exactly at lo or starts exactly at hi shows no
    // pixel.
    if (pos >= hi || pos + len <= lo) return false;
    // k counts the destination pixels cut off on the low side. The source start has to move on by
    // the matching amount, or a picture partly left of the clip would slide instead of being cut.
    const std::int64_t k = pos < lo ? lo - pos : 0;
    const std::int64_t end = std::min(pos + len, hi);
    a.dst0 = pos + k;
    a.count = end - a.dst0;
    a.n = len;
    std::int64_t first;
    if (m == len) {  // unscaled: no division
        a.q = 1;
        a.r = 0;
        first = k;
        a.err0 = -len;
    } else {
        // Destination pixel i shows source pixel floor(i * m / len), expressed as a whole step q
        // and a remainder r. Example: m = 3, len = 5, pos = -2, lo = 0 gives k = 2, q = 0, r = 3,
        // km = 6, first = 1 and err0 = 1 - 5 = -4. Adding r for each pixel gives -1, then 2: the
        // sum reaches zero or more just when one more source pixel is due, so pixels 2, 3 and 4
        // show source pixels 1, 1 and 2.
        a.q = m / len;
        a.r = m % len;
        const std::int64_t km = k * m;  // exact: both factors are below 2^32
        first = km / len;
        a.err0 = km % len - len;
    }
    a.dir = reverse ? -1 : 1;
    // A mirrored run starts at the far end of the source area and walks back. With srcStart = 10,
    // m = 4 and first = 1 it starts at 12, against 11 unmirrored. The cut is counted from the
    // destination's low edge in both cases, so clipping the left of a mirrored picture hides the
    // right of the source.
    a.src0 = reverse ? srcStart + m - 1 - first : srcStart + first;
    return true;
}
// Whether the source pixels that an axis's drawn pixels show, from the
// first to the last, all lie within the source's size.
bool ReadsInside(const sdib::Axis& a, std::int64_t pos, std::int64_t len, std::int64_t srcStart, std::int64_t m,
                 std::int64_t size)
{
    // ResolveExtents has already cut the area at the source's right and bottom edges, so only a
    // negative origin can still lead outside.
    if (srcStart >= 0) return true;  // the area lies within the source
    // Only pixels that survive the clip count. With srcStart = -2, m = len = 4 and pos = 0, a clip
    // starting at 2 draws pixels 2 and 3, which read source pixels 0 and 1 and are accepted; a
    // clip starting at 0 would read from -2 and is refused.
    const std::int64_t first = a.dst0 - pos, last = first + a.count - 1;
    const std::int64_t lo = first * m / len, hi = last * m / len;  // exact: below 2^63
    const std::int64_t min = a.dir < 0 ? srcStart + m - 1 - hi : srcStart + lo;
    const std::int64_t max = a.dir < 0 ? srcStart + m - 1 - lo : srcStart + hi;
    return min >= 0 && max < size;
}
}  // namespace

void CSDib32GLBase::Trace(const char* format, ...)
{
    // Release builds drop every trace line without formatting it.
    (void)format;
}

// The count starts at 1 for whoever creates the object, and a QueryInterface on top of that adds a
// second reference. The key starts as opaque black, and the empty clip keeps pixels from being
// drawn until a buffer sets it.
CSDib32GLBase::CSDib32GLBase()
    : referenceDC(nullptr),
      bitmap(nullptr),
      memoryDC(nullptr),
      bits(nullptr),
      lineTable(nullptr),
      colorKey(0xFF000000),
      pixelCount(0),
      byteSize(0),
      width(0),
      height(0),
      fileName{},
      clipLeft(0),
      clipTop(0),
      clipRight(0),
      clipBottom(0),
      refCount(1),
      viewOf(nullptr)
{
    Trace(traceNew, TraceAddress(this), refCount);
}

CSDib32GLBase::~CSDib32GLBase()
{
    // This frees only the row pointers; the pixels belong to the bitmap, or to the source of a
    // view.
    std::free(lineTable);
    lineTable = nullptr;
    // The DC goes before the bitmap, because GDI does not delete a bitmap that is still selected
    // into a DC. A view has neither, so both steps are skipped for it.
    if (memoryDC) {
        DeleteDC(memoryDC);
        memoryDC = nullptr;
    }
    if (bitmap) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    // A view gives up its source last, since its bits and row pointers lead into the source's
    // pixels. This may be the source's final reference and delete it as well.
    if (viewOf) viewOf->Release();
    viewOf = nullptr;
    Trace(traceDelete, TraceAddress(this), refCount);
}

HRESULT CSDib32GLBase::QueryInterface(REFIID iid, void** out)
{
    // Both ids get the same pointer, so callers can compare IUnknown pointers to tell whether two
    // interfaces belong to one object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISDib32GL)) {
        *out = static_cast<ISDib32GL*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CSDib32GLBase::AddRef()
{
    ++refCount;
    Trace(traceAddRef, TraceAddress(this), refCount);
    return static_cast<ULONG>(refCount);
}

ULONG CSDib32GLBase::Release()
{
    // After the delete no member may be touched, which is why this branch returns a literal 0 and
    // the trace below runs only for a living object.
    if (--refCount == 0) {
        delete this;
        return 0;
    }
    Trace(traceRelease, TraceAddress(this), refCount);
    return static_cast<ULONG>(refCount);
}

// Finds the implementation behind an interface pointer, or null for a surface of another make. The
// two typeid comparisons settle the usual cases without a search through the class hierarchy;
// dynamic_cast catches classes derived from them. typeid on a null pointer throws, so callers test
// for null first, as ResolveExtents and DuplicateBuffer do.
CSDib32GLBase* CSDib32GLBase::FromInterface(ISDib32GL* surface)
{
    // Our own two classes are recognised by their type alone.
    const std::type_info& t = typeid(*surface);
    if (t == typeid(CSDib32GLPMMX)) return static_cast<CSDib32GLPMMX*>(surface);
    if (t == typeid(CSDib32GLX86)) return static_cast<CSDib32GLX86*>(surface);
    return dynamic_cast<CSDib32GLBase*>(surface);
}

// Compares the exact run-time types: a class derived from one of the two would count as different
// from its parent.
bool CSDib32GLBase::SameClass(const CSDib32GLBase* a, const CSDib32GLBase* b) { return typeid(*a) == typeid(*b); }

HRESULT CSDib32GLBase::CreateBuffer(LONG w, LONG h, PixelARGB fillColor, HDC refDC)
{
    // The buffer is never replaced, so pointers handed out by GetBits, GetLine and GetLineTable
    // stay good until the surface is deleted. The failure paths below undo what was made before
    // them and leave the surface empty.
    if (HasBuffer()) return SDIB_E_BUFFEREXISTS;
    // A buffer must hold at least one pixel and its byte size must fit the
    // 32-bit size field.
    if (w <= 0 || h <= 0 || std::int64_t(w) * h > INT32_MAX / 4) return SDIB_E_CREATEBITMAP;

    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    // A negative height asks for a top-down bitmap, so row 0 comes first in memory. The row table
    // below depends on this, and on 32-bit rows needing no padding: with w = 640, row 2 starts
    // 1280 pixels after bits.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
    void* pixels = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!bitmap || !pixels) {
        if (bitmap) DeleteObject(bitmap);
        bitmap = nullptr;
        return SDIB_E_CREATEBITMAP;
    }
    bits = static_cast<PixelARGB*>(pixels);
    memoryDC = CreateCompatibleDC(refDC);
    if (!memoryDC) {
        DeleteObject(bitmap);
        bitmap = nullptr;
        bits = nullptr;
        return SDIB_E_CREATEDC;
    }
    // With the bitmap selected, GDI drawing through GetSurfaceDC lands in the same memory that
    // GetBits exposes.
    SelectObject(memoryDC, bitmap);
    lineTable = static_cast<PixelARGB**>(std::malloc(sizeof(PixelARGB*) * static_cast<size_t>(h)));
    if (!lineTable) {
        DeleteDC(memoryDC);
        DeleteObject(bitmap);
        memoryDC = nullptr;
        bitmap = nullptr;
        bits = nullptr;
        return E_OUTOFMEMORY;
    }
    for (LONG y = 0; y < h; ++y) lineTable[y] = bits + static_cast<size_t>(y) * static_cast<size_t>(w);
    referenceDC = refDC;
    byteSize = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
    pixelCount = w * h;
    width = w;
    height = h;
    // SetClip cuts to width and height and Clear fills pixelCount pixels, so these fields must be
    // set first. With width still 0 the clip would be refused and stay empty.
    SetClip(0, 0, w, h);
    Clear(fillColor);
    Trace(traceCreateBuffer, TraceAddress(this), w, h);
    return S_OK;
}

HRESULT CSDib32GLBase::ViewRows(CSDib32GLBase* source, LONG top, LONG rows)
{
    if (HasBuffer()) return SDIB_E_BUFFEREXISTS;
    if (!source->HasBuffer()) return SDIB_E_NOBUFFER;
    // Subtracting avoids the overflow that top + rows could have. For a source of 100 rows and a
    // view of 30, top may be 0 to 70.
    if (top < 0 || rows <= 0 || top > source->height - rows) return E_INVALIDARG;
    lineTable = static_cast<PixelARGB**>(std::malloc(sizeof(PixelARGB*) * static_cast<size_t>(rows)));
    if (!lineTable) return E_OUTOFMEMORY;
    // Row 0 of the view is row top of the source. Only pointers are copied, so what is drawn
    // through one shows in the other.
    for (LONG y = 0; y < rows; ++y) lineTable[y] = source->lineTable[top + y];
    // Whole rows of the source lie one after another: so do the view's.
    bits = source->bits + static_cast<size_t>(top) * static_cast<size_t>(source->width);
    // The reference keeps the source's pixels alive for as long as the view exists, even if the
    // caller releases the source first.
    viewOf = source;
    source->AddRef();
    referenceDC = source->referenceDC;
    // The key is a copy, so a later SetColorKey on either surface leaves the other's alone. The
    // clip is not taken over: it starts as the whole view.
    colorKey = source->colorKey;
    width = source->width;
    height = rows;
    pixelCount = width * rows;
    byteSize = static_cast<DWORD>(pixelCount) * 4;
    SetClip(0, 0, width, rows);
    return S_OK;
}

HRESULT CSDib32GLBase::DuplicateBuffer(ISDib32GL* source)
{
    if (!source) return E_POINTER;
    CSDib32GLBase* s = FromInterface(source);
    if (!s) return SDIB_E_FOREIGNSURFACE;
    // One code covers two cases: this surface already has a buffer, or the source has none to
    // copy.
    if (HasBuffer() || !s->HasBuffer()) return SDIB_E_BUFFEREXISTS;
    HRESULT hr = CreateBuffer(s->width, s->height, 0xFF000000, s->referenceDC);
    if (FAILED(hr)) return hr;
    // Both buffers have the same size, so this overwrites the whole fill of CreateBuffer. A view's
    // rows also lie in one block, so a view can be duplicated and yields a surface with pixels of
    // its own.
    std::memcpy(bits, s->bits, byteSize);
    std::memcpy(fileName, s->fileName, sizeof(fileName));
    colorKey = s->colorKey;
    // The clip can be copied unchecked, because it was valid for a surface of the same size.
    clipLeft = s->clipLeft;
    clipTop = s->clipTop;
    clipRight = s->clipRight;
    clipBottom = s->clipBottom;
    Trace(traceDuplicate, TraceAddress(this), TraceAddress(s));
    return S_OK;
}

// Turns the optional size and position arguments into one destination size and one source area,
// leaving the clip out of account. The extents are written only on success. Widths and heights are
// handled separately by the same rules, so one direction may be scaled while the other is not.
HRESULT sdib::ResolveExtents(CSDib32GLBase* dst, ISDib32GL* src, bool sameClassOnly, const SIZE* dstSize,
                             const POINT* srcPos, const SIZE* srcSize, Extents* e)
{
    if (!src) return E_POINTER;
    CSDib32GLBase* s = CSDib32GLBase::FromInterface(src);
    if (!s || (sameClassOnly && !CSDib32GLBase::SameClass(dst, s))) return SDIB_E_FOREIGNSURFACE;
    if (!dst->HasBuffer() || !s->HasBuffer()) return SDIB_E_NOBUFFER;

    // Without dstSize the destination is as large as the whole target surface, not the source: a
    // 320 x 240 source on a 640 x 480 surface is drawn at twice its size.
    std::int64_t W = dst->width, H = dst->height;
    bool mirror = false, flip = false;
    if (dstSize) {
        W = Abs64(dstSize->cx);
        H = Abs64(dstSize->cy);
        // A negative size turns the picture round within the same place; x and y remain the left
        // and top edge.
        mirror = dstSize->cx < 0;
        flip = dstSize->cy < 0;
        if (W == 0 || H == 0) return SDIB_E_CLIPPED;
    }
    std::int64_t sW = s->width, sH = s->height;
    if (srcSize) {
        std::int64_t r = Abs64(srcSize->cx);
        // A width larger than the source means the whole source. If the destination asked for the
        // same width, it shrinks too, so an unscaled copy stays unscaled: with a source 100 wide
        // and 150 asked for on both sides, both become 100. With a destination of 300, the 100
        // pixels are stretched over 300. The sign of srcSize does not matter.
        if (r <= s->width) {
            if (r == 0) return SDIB_E_CLIPPED;
            sW = r;
        } else if (W == r) {
            W = s->width;
        }
        r = Abs64(srcSize->cy);
        if (r <= s->height) {
            if (r == 0) return SDIB_E_CLIPPED;
            sH = r;
        } else if (H == r) {
            H = s->height;
        }
    }
    std::int64_t sx = 0, sy = 0;
    if (srcPos) {
        sx = srcPos->x;
        sy = srcPos->y;
    }
    // An area reaching past the right edge is cut, again keeping an unscaled copy unscaled. With a
    // source 100 wide, sx = 80 and sW = 50, sW becomes 20; W = 50 also becomes 20, while W = 100
    // stays and the 20 pixels are stretched over it.
    if (sx + sW > s->width) {
        std::int64_t old = sW;
        sW = s->width - sx;
        if (W == old) W = sW;
    }
    if (sy + sH > s->height) {
        std::int64_t old = sH;
        sH = s->height - sy;
        if (H == old) H = sH;
    }
    // An origin at or beyond the source's right or bottom edge leaves no
    // source area at all. One left of or above the source is refused later,
    // and only when a pixel that is drawn would read outside the source.
    if (sW <= 0 || sH <= 0) return E_INVALIDARG;
    e->src = s;
    e->W = W;
    e->H = H;
    e->sW = sW;
    e->sH = sH;
    e->sx = sx;
    e->sy = sy;
    e->mirror = mirror;
    e->flip = flip;
    return S_OK;
}

// Fills the plan that the straight blits run from. Its contents may be used only when it succeeds,
// since a failure can leave it partly filled.
HRESULT CSDib32GLBase::PrepareStraight(ISDib32GL* src, bool sameClassOnly, LONG x, LONG y, const SIZE* dstSize,
                                       const POINT* srcPos, const SIZE* srcSize, Plan* plan)
{
    sdib::Extents e;
    HRESULT hr = sdib::ResolveExtents(this, src, sameClassOnly, dstSize, srcPos, srcSize, &e);
    if (FAILED(hr)) return hr;
    if (x >= clipRight || y >= clipBottom) return SDIB_E_CLIPPED;
    plan->dst = this;
    plan->src = e.src;
    plan->self = e.src == this;
    if (!MakeAxis(x, e.W, clipLeft, clipRight, e.sx, e.sW, e.mirror, plan->col)) return SDIB_E_CLIPPED;
    if (!MakeAxis(y, e.H, clipTop, clipBottom, e.sy, e.sH, e.flip, plan->row)) return SDIB_E_CLIPPED;
    // This has to come after MakeAxis, as it looks at the pixels left after clipping. A blit
    // wholly outside the clip therefore reports SDIB_E_CLIPPED even if its source origin is
    // negative.
    if (!ReadsInside(plan->col, x, e.W, e.sx, e.sW, e.src->width) ||
        !ReadsInside(plan->row, y, e.H, e.sy, e.sH, e.src->height))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CSDib32GLBase::Blt(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                           const SIZE* srcSize)
{
    Plan p;
    // The false lets the source be of either class, as copying needs no arithmetic that could
    // differ between them.
    HRESULT hr = PrepareStraight(src, false, x, y, dstSize, srcPos, srcSize, &p);
    if (FAILED(hr)) return hr;
    // a copy is the same in both classes
    sdib::RunCopy(p, sdib::ActiveKernelsOf<sdib::PmmxArith>());
    return S_OK;
}

HRESULT CSDib32GLBase::ColorKeyToAlpha()
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    const PixelARGB key = colorKey;
    // Covers the whole buffer whatever the clip is.
    for (LONG i = 0; i < pixelCount; ++i) {
        PixelARGB d = bits[i];
        // The key is compared with its alpha byte. With key 0xFF000000, pixel 0xFF000000 becomes
        // 0x00000000, while 0xFF102030 stays as it is. A second call would find 0x00000000
        // different from the key and make it opaque again, so the conversion belongs once after
        // the pixels are filled.
        bits[i] = (d & 0x00FFFFFF) | (d == key ? 0u : 0xFF000000u);
    }
    return S_OK;
}

// The alpha-channel transfers of the list.
#define SDIB32GL_DEFINE_TRANSFER(Name, PixelOp)                                                                        \
    HRESULT CSDib32GLBase::Name(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,              \
                                const SIZE* srcSize)                                                                   \
    {                                                                                                                  \
        Plan p;                                                                                                        \
        HRESULT hr = PrepareStraight(src, false, x, y, dstSize, srcPos, srcSize, &p);                                  \
        if (FAILED(hr)) return hr;                                                                                     \
        sdib::RunScalar(p, sdib::PixelOp{});                                                                           \
        return S_OK;                                                                                                   \
    }
// The list hands its entries to four macros by kind; three are skipped here and the fourth defines
// one method for each transfer. A transfer added to the list gets its body here and needs a pixel
// operation of the given name in sdib.
SDIB32GL_OPERATIONS(SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_DEFINE_TRANSFER)
#undef SDIB32GL_DEFINE_TRANSFER

HRESULT CSDib32GLBase::BltKeyFill(ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                                  const SIZE* srcSize, PixelARGB color)
{
    Plan p;
    HRESULT hr = PrepareStraight(src, false, x, y, dstSize, srcPos, srcSize, &p);
    if (FAILED(hr)) return hr;
    // The key is the source surface's own, not the one set on this surface. It is read through the
    // plan, which holds the source only after PrepareStraight has succeeded.
    sdib::RunScalar(p, sdib::OpKeyFill{p.src->colorKey, color});
    return S_OK;
}

HRESULT CSDib32GLBase::SetColorKey(PixelARGB color)
{
    colorKey = color;
    return S_OK;
}

HRESULT CSDib32GLBase::SetClip(LONG x, LONG y, LONG w, LONG h)
{
    // A negative width or height puts the right or bottom edge before the left or top one, and
    // SetClipRect refuses it; it is not turned round as in the fill calls.
    RECT r{x, y, ClampLong(std::int64_t(x) + w), ClampLong(std::int64_t(y) + h)};
    return SetClipRect(&r);
}

HRESULT CSDib32GLBase::SetClipRect(const RECT* rect)
{
    if (!rect) return E_POINTER;
    if (!HasBuffer()) return SDIB_E_BADRECT;
    if (rect->right <= rect->left || rect->bottom <= rect->top) return SDIB_E_BADRECT;
    // Cuts the rectangle to the surface: on 100 x 100, (-10, 20, 50, 500) becomes (0, 20, 50,
    // 100). The fields are written only after the last check, so 0 <= left < right <= width, and
    // the same for rows, holds whenever a clip has been set. The pixel loops index the row table
    // on the strength of this.
    LONG l = std::max<LONG>(rect->left, 0), t = std::max<LONG>(rect->top, 0);
    LONG r = std::min<LONG>(rect->right, width), b = std::min<LONG>(rect->bottom, height);
    if (r <= l || b <= t) return SDIB_E_BADRECT;
    clipLeft = l;
    clipTop = t;
    clipRight = r;
    clipBottom = b;
    return S_OK;
}

// An empty surface also succeeds and reports 0, 0, 0, 0.
HRESULT CSDib32GLBase::GetClipRect(RECT* rect)
{
    if (!rect) return E_POINTER;
    rect->left = clipLeft;
    rect->top = clipTop;
    rect->right = clipRight;
    rect->bottom = clipBottom;
    return S_OK;
}

HRESULT CSDib32GLBase::GetSize(SIZE* size)
{
    if (!size) return E_POINTER;
    size->cx = width;
    size->cy = height;
    return S_OK;
}

LONG CSDib32GLBase::GetWidth() { return width; }
LONG CSDib32GLBase::GetHeight() { return height; }
// Null for an empty surface and for a view. The surface deletes this DC itself, so a caller must
// not.
HDC CSDib32GLBase::GetSurfaceDC() { return memoryDC; }
HBITMAP CSDib32GLBase::GetBitmap() { return bitmap; }
PixelARGB* CSDib32GLBase::GetBits() { return bits; }
// A row outside the surface has no pointer (rather than one read from
// beyond the row table).
PixelARGB* CSDib32GLBase::GetLine(LONG y) { return lineTable && y >= 0 && y < height ? lineTable[y] : nullptr; }
PixelARGB** CSDib32GLBase::GetLineTable() { return lineTable; }
PixelARGB CSDib32GLBase::GetColorKey() { return colorKey; }
LONG CSDib32GLBase::GetPixelCount() { return pixelCount; }
DWORD CSDib32GLBase::GetBufferSize() { return byteSize; }

HRESULT CSDib32GLBase::GetFileName(LPSTR buffer)
{
    if (!buffer) return E_POINTER;
    // Copies the name with its terminator. No buffer size is passed, so the caller has to provide
    // room for the longest name the field can hold; a surface without a name writes just the
    // terminator.
    std::memcpy(buffer, fileName, std::strlen(fileName) + 1);
    return S_OK;
}

// Cuts a rectangle to the clip in place. On success at least one pixel is left and the values can
// index the row table directly; on failure the arguments keep their old values. Example: x = -5
// and w = 20 against a clip from 0 to 10 first become x = 0 and w = 15, then w = 10. A negative
// size counts as its absolute value, with x and y still the left and top edge.
HRESULT CSDib32GLBase::ClipRectArgs(LONG& x, LONG& y, LONG& w, LONG& h) const
{
    std::int64_t W = Abs64(w), H = Abs64(h);
    if (W == 0 || H == 0) return SDIB_E_CLIPPED;
    std::int64_t X = x, Y = y;
    if (X >= clipRight || Y >= clipBottom) return SDIB_E_CLIPPED;
    if (X < clipLeft) {
        W -= clipLeft - X;
        X = clipLeft;
        if (W < 1) return SDIB_E_CLIPPED;
    }
    if (Y < clipTop) {
        H -= clipTop - Y;
        Y = clipTop;
        if (H < 1) return SDIB_E_CLIPPED;
    }
    if (X + W > clipRight) W = clipRight - X;
    if (Y + H > clipBottom) H = clipBottom - Y;
    x = static_cast<LONG>(X);
    y = static_cast<LONG>(Y);
    w = static_cast<LONG>(W);
    h = static_cast<LONG>(H);
    return S_OK;
}

HRESULT CSDib32GLBase::SetPixel(LONG x, LONG y, PixelARGB color)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    // The clip lies within the surface, so this test also guards the row table access below.
    if (x < clipLeft || x >= clipRight || y < clipTop || y >= clipBottom) return SDIB_E_CLIPPED;
    lineTable[y][x] = color;
    return S_OK;
}

PixelARGB CSDib32GLBase::GetPixel(LONG x, LONG y)
{
    if (!HasBuffer()) return static_cast<PixelARGB>(SDIB_E_NOBUFFER);
    // The code comes back in place of a colour and cannot be told from a real pixel of that value.
    // Pixels inside the surface but outside the clip are refused too, so a caller that needs
    // certainty checks the coordinates against GetClipRect first.
    if (x < clipLeft || x >= clipRight || y < clipTop || y >= clipBottom) return static_cast<PixelARGB>(SDIB_E_CLIPPED);
    return lineTable[y][x];
}

HRESULT CSDib32GLBase::Clear(PixelARGB color)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    // Fills the buffer as one block without regard to the clip; on a view this reaches only the
    // view's own rows.
    std::fill(bits, bits + pixelCount, color);
    return S_OK;
}

HRESULT CSDib32GLBase::FillRect(LONG x, LONG y, LONG w, LONG h, PixelARGB color)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    HRESULT hr = ClipRectArgs(x, y, w, h);
    if (FAILED(hr)) return hr;
    for (LONG j = 0; j < h; ++j) std::fill(lineTable[y + j] + x, lineTable[y + j] + x + w, color);
    return S_OK;
}

HRESULT CSDib32GLBase::DrawLine(LONG x1, LONG y1, LONG x2, LONG y2, PixelARGB color)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    // The result is S_OK no matter how much of the line shows, unlike the rectangle calls, which
    // report SDIB_E_CLIPPED.
    sdib::ForEachOnLine(this, x1, y1, x2, y2, [color](PixelARGB& d) { d = color; });
    return S_OK;
}

HRESULT CSDib32GLBase::FillEllipse(LONG cx, LONG cy, LONG rx, LONG ry, PixelARGB color)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    // A zero radius draws nothing and counts as success, whereas a rectangle of zero size fails
    // with SDIB_E_CLIPPED.
    if (rx == 0 || ry == 0) return S_OK;
    sdib::ForEachInEllipse(this, cx, cy, rx, ry, [color](PixelARGB& d) { d = color; });
    return S_OK;
}

HRESULT CSDib32GLBase::InvertRect(LONG x, LONG y, LONG w, LONG h)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    HRESULT hr = ClipRectArgs(x, y, w, h);
    if (FAILED(hr)) return hr;
    // Flips the colour bytes and keeps alpha: 0xFF102030 becomes 0xFFEFDFCF, and a second call
    // over the same area restores it.
    sdib::ForEachInRect(this, x, y, w, h, [](PixelARGB& d) { d ^= 0x00FFFFFF; });
    return S_OK;
}

HRESULT CSDib32GLBase::MosaicRect(LONG x, LONG y, LONG w, LONG h, LONG cellWidth, LONG cellHeight)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    // Besides meaning no change, this keeps the loops below from standing still on a step of 0.
    if (cellWidth == 0 || cellHeight == 0) return S_OK;
    const std::int64_t cw = Abs64(cellWidth), ch = Abs64(cellHeight);
    // The cells are laid out from the corner of the clipped rectangle, so the grid moves with the
    // clip: for x = 0, a clip starting at 3 and cells 8 wide, cells begin at 3, 11 and 19.
    HRESULT hr = ClipRectArgs(x, y, w, h);
    if (FAILED(hr)) return hr;
    for (std::int64_t cy = 0; cy < h; cy += ch) {
        // The last row of cells, like the last column below, is shortened to fit: h = 20 with ch =
        // 8 gives 8, 8 and 4 rows.
        const std::int64_t rows = std::min<std::int64_t>(ch, h - cy);
        for (std::int64_t cx = 0; cx < w; cx += cw) {
            const std::int64_t cols = std::min<std::int64_t>(cw, w - cx);
            // The cell's top left pixel supplies the colour and is read before the cell is
            // overwritten. Its alpha is masked off, because each pixel keeps its own.
            const PixelARGB c = lineTable[y + cy][x + cx] & 0x00FFFFFF;
            for (std::int64_t j = 0; j < rows; ++j) {
                PixelARGB* d = lineTable[y + cy + j] + x + cx;
                for (std::int64_t i = 0; i < cols; ++i) d[i] = (d[i] & 0xFF000000) | c;
            }
        }
    }
    return S_OK;
}
