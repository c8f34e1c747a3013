// Loading and saving surfaces through the image library, and the creation
// functions that load a file.
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "graphic/GraphicLoader.h"
#include "graphic/GraphicSaver.h"
#include "graphic/WidePath.h"
#include "sdib32gl/SDib32GLBase.h"

namespace {

// The reader's own message inside its "ErrorMsg=%s\nFile=%s\nOffset=%d" frame.
std::string UnderlyingMessage(const char* text)
{
    static const char frame[] = "ErrorMsg=";
    // The length leaves out the terminating null that sizeof counts, so only the nine visible
    // characters of the prefix are compared. Text without the prefix comes back whole.
    if (std::strncmp(text, frame, sizeof frame - 1) != 0) return text;
    const char* inner = text + sizeof frame - 1;
    const char* end = std::strstr(inner, "\nFile=");
    // "ErrorMsg=File Not Found\nFile=a.bmp\nOffset=0" yields "File Not Found"; without a file
    // part, everything after the prefix is the message.
    return end ? std::string(inner, end) : std::string(inner);
}

// Matches the whole message exactly, and any other text counts as a format error. Building the
// string can itself throw; LoadSurface calls this from its inner handler, so its outer handlers
// catch that.
HRESULT ClassifyLoadFailure(const char* text)
{
    const std::string message = UnderlyingMessage(text);
    if (message == "File Not Found") return SDIB_E_FILENOTFOUND;
    if (message == "bad allocation") return E_OUTOFMEMORY;
    return SDIB_E_FORMAT;
}

// Keeps only the low 32 bits of the pointer in a 64-bit build, enough for the %08X of the trace
// lines but not to be turned back into a pointer.
unsigned AddressOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(p)); }

}  // namespace

namespace {

// Shared body of both load methods. The inner try turns loader exceptions into specific codes; the
// outer one keeps exceptions from the later steps from leaving the function.
HRESULT LoadSurface(CSDib32GLBase& surface, LPCSTR name, LONG offset, LPCSTR pluginDir, PixelARGB key, HDC dc,
                    const char* traceFormat)
{
    if (surface.HasBuffer()) return SDIB_E_BUFFEREXISTS;
    if (!name) return E_POINTER;
    try {
        CGraphicLoader loader;
        try {
            loader.Load(name, offset, pluginDir);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception& e) {
            return ClassifyLoadFailure(e.what());
        }
        const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(loader.infoBlock));
        if (!header) return E_OUTOFMEMORY;
        // The size is checked before the header field is read. A block too short for a header
        // gives 0, which the depth test below rejects.
        const WORD bitCount = LocalSize(loader.infoBlock) >= sizeof(BITMAPINFOHEADER) ? header->biBitCount : 0;
        LocalUnlock(loader.infoBlock);
        if (bitCount != 8 && bitCount != 24 && bitCount != 32) return SDIB_E_BITDEPTH;
        // Blocks that disagree with their own header (a plug-in's) are refused
        // before the buffer exists, so a failed load leaves the surface empty.
        LONG size[2] = {0, 0};
        // The layout value 21 must be the same here and in CopyPixelsTo, since this check vouches
        // for that copy.
        if (!loader.GetImageSize(size) || !loader.CanCopyPixels(21)) return SDIB_E_FORMAT;
        const HRESULT hr = surface.CreateBuffer(size[0], size[1], 0xFF000000u, dc);
        if (FAILED(hr)) return hr;
        loader.CopyPixelsTo(surface.bits, surface.width * 4, 21);
        // The name is kept as UTF-8, found through the wide call like every
        // other path, so a folder outside the code page is recorded as it is.
        WCHAR full[MAX_PATH];
        const WidePathText wide = WidePath(name);
        // With a buffer that is too small, the call returns the size it needs, so a result of
        // MAX_PATH or more means full holds no usable path; 0 means failure.
        const DWORD units = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
        const std::string text =
            units > 0 && units < MAX_PATH ? Utf8Path(full, static_cast<int>(units)) : std::string();
        // At most 255 bytes plus the terminator are stored. UTF-8 can take three bytes per UTF-16
        // unit, so a path of 100 kana needs 300 bytes: the name is then left empty, not cut, and
        // the load still succeeds.
        if (!text.empty() && text.size() < 256)
            std::memcpy(surface.fileName, text.c_str(), text.size() + 1);
        else
            surface.fileName[0] = 0;
        surface.colorKey = key;
        CSDib32GLBase::Trace(traceFormat, AddressOf(&surface), name);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return SDIB_E_UNEXPECTED;
    }
}

}  // namespace

HRESULT CSDib32GLBase::LoadFromFile(LPCSTR name, PixelARGB key, HDC dc)
{
    return LoadSurface(*this, name, 0, nullptr, key, dc, " +- LoadFromFile    : Adr=0x%08X, File=\"%s\";\n");
}

HRESULT CSDib32GLBase::LoadFromFileEx(LPCSTR name, LONG offset, LPCSTR pluginDir, PixelARGB key, HDC dc)
{
    return LoadSurface(*this, name, offset, pluginDir, key, dc, " +- LoadFromFileEx  : Adr=0x%08X, File=\"%s\";\n");
}

namespace {

// Trace format of a save; the second character is the code page's ideographic space.
const char saveTrace[] = " \x81\x40 SaveAsFile   : Adr=0x%08X, File=\"%s\", Size=%dbyte;\n";

GraphicImage DescribeSurface(const CSDib32GLBase& surface)
{
    // The image points at the surface's own pixels, so the buffer must stay alive until the save
    // returns.
    return GraphicImage{surface.bits,      static_cast<LONG>(surface.byteSize),
                        surface.width * 4, surface.width,
                        surface.height,    21,
                        nullptr,           1};
}

}  // namespace

HRESULT CSDib32GLBase::SaveAsFile(LPCSTR name)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    if (!name) return E_POINTER;
    char ext[_MAX_EXT];
    _splitpath(name, nullptr, nullptr, nullptr, ext);
    // The extension, dot included, is upper-cased in place, so "a.png" and "a.PNG" choose the same
    // format.
    CharUpperA(ext);
    LONG format;
    if (std::strcmp(ext, ".BMP") == 0)
        format = GRAPHIC_FORMAT_BMP;
    else if (std::strcmp(ext, ".JPG") == 0 || std::strcmp(ext, ".JPEG") == 0)
        format = GRAPHIC_FORMAT_JPEG;
    else if (std::strcmp(ext, ".PNG") == 0)
        format = GRAPHIC_FORMAT_PNG;
    else if (std::strcmp(ext, ".TGA") == 0)
        format = GRAPHIC_FORMAT_TGA;
    else
        return SDIB_E_FORMAT;
    const GraphicSaveOptions options{format, GRAPHIC_DEPTH_24, 0, 85};
    const GraphicImage image = DescribeSurface(*this);
    CGraphicSaver saver;
    const LONG written = saver.Save(name, &options, &image);
    if (written == 0) return SDIB_E_SAVEFAILED;
    Trace(saveTrace, AddressOf(this), name, static_cast<int>(written));
    return S_OK;
}

HRESULT CSDib32GLBase::SaveAsFileEx(LPCSTR name, const GraphicSaveOptions* options, LONG* written)
{
    if (!HasBuffer()) return SDIB_E_NOBUFFER;
    const GraphicImage image = DescribeSurface(*this);
    CGraphicSaver saver;
    const LONG count = saver.Save(name, options, &image);
    // Stored before the failure test, so a failed save reports 0; without a buffer the early
    // return leaves the caller's value untouched.
    if (written) *written = count;
    if (count == 0) return SDIB_E_SAVEFAILED;
    Trace(saveTrace, AddressOf(this), name, static_cast<int>(count));
    return S_OK;
}

HRESULT CreateSurfaceFromFile(LPCSTR fileName, PixelARGB colorKey, HDC referenceDC, REFCLSID clsid, REFIID iid,
                              void** out)
{
    HRESULT hr = CreateSDib32GL(clsid, iid, out);
    if (FAILED(hr)) return hr;
    ISDib32GL* surface = static_cast<ISDib32GL*>(*out);
    hr = surface->LoadFromFile(fileName, colorKey, referenceDC);
    if (FAILED(hr)) {
        // A failed load gives up the new object's reference and clears the output, so the caller
        // gets no dangling pointer and has nothing to release.
        surface->Release();
        *out = nullptr;
        return hr;
    }
    return S_OK;
}

HRESULT CreateSurfaceFromFileEx(LPCSTR fileName, LONG offset, LPCSTR pluginDir, PixelARGB colorKey, HDC referenceDC,
                                REFCLSID clsid, REFIID iid, void** out)
{
    HRESULT hr = CreateSDib32GL(clsid, iid, out);
    if (FAILED(hr)) return hr;
    ISDib32GL* surface = static_cast<ISDib32GL*>(*out);
    hr = surface->LoadFromFileEx(fileName, offset, pluginDir, colorKey, referenceDC);
    if (FAILED(hr)) {
        surface->Release();
        *out = nullptr;
        return hr;
    }
    return S_OK;
}
