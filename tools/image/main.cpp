// tovalune-image: converts image files through a surface and reports their size.
//   tovalune-image convert IN OUT [--offset N] [--plugins DIR]
//   tovalune-image info IN [--offset N]
// Exit 0 on success, 1 when loading or saving fails, 2 for bad arguments.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "graphic/GraphicLoader.h"
#include "sdib32gl/ISDib32GL.h"

namespace {

// Kept on one line for both commands, so every bad-argument path prints the same text.
const char usageText[] =
    "usage: tovalune-image convert IN OUT [--offset N] [--plugins DIR] | tovalune-image info IN [--offset N]\n";

int Usage()
{
    std::fputs(usageText, stderr);
    return 2;
}

// Gives a result code its symbolic name for ReportFailure. A code outside the list becomes
// "unknown result", and the hex value printed beside it still identifies it.
const char* CodeName(HRESULT hr)
{
    switch (hr) {
    case S_OK: return "S_OK";
    case SDIB_E_BUFFEREXISTS: return "SDIB_E_BUFFEREXISTS";
    case SDIB_E_CREATEBITMAP: return "SDIB_E_CREATEBITMAP";
    case SDIB_E_CREATEDC: return "SDIB_E_CREATEDC";
    case SDIB_E_FILENOTFOUND: return "SDIB_E_FILENOTFOUND";
    case SDIB_E_SAVEFAILED: return "SDIB_E_SAVEFAILED";
    case SDIB_E_NOBUFFER: return "SDIB_E_NOBUFFER";
    case SDIB_E_CLIPPED: return "SDIB_E_CLIPPED";
    case SDIB_E_FOREIGNSURFACE: return "SDIB_E_FOREIGNSURFACE";
    case SDIB_E_BADRECT: return "SDIB_E_BADRECT";
    case SDIB_E_FORMAT: return "SDIB_E_FORMAT";
    case SDIB_E_BITDEPTH: return "SDIB_E_BITDEPTH";
    case SDIB_E_UNEXPECTED: return "SDIB_E_UNEXPECTED";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_POINTER: return "E_POINTER";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    default: return "unknown result";
    }
}

// Loads the file once; on failure the loader's own report, one line per field,
// and the result code a surface would give for it; empty on success.
std::string LoadImage(CGraphicLoader& loader, const char* path, LONG offset, const char* plugins, HRESULT* code)
{
    try {
        loader.Load(path, offset, plugins);
    } catch (const std::bad_alloc&) {
        *code = E_OUTOFMEMORY;
        return "bad allocation";
    } catch (const std::exception& e) {
        // The loader reports its failures as text, so the code is chosen by how that text begins;
        // rfind with position 0 is a starts-with test. A report beginning "ErrorMsg=File Not
        // Found" gives SDIB_E_FILENOTFOUND, and one with no known beginning gives SDIB_E_FORMAT.
        std::string text = e.what();
        *code = text.rfind("ErrorMsg=File Not Found\n", 0) == 0   ? SDIB_E_FILENOTFOUND
                : text.rfind("ErrorMsg=bad allocation\n", 0) == 0 ? E_OUTOFMEMORY
                                                                  : SDIB_E_FORMAT;
        return text;
    }
    *code = S_OK;
    return std::string();
}

// Reads the depth from the loader's bitmap header. Returns 0 when the block cannot be locked or is
// smaller than a BITMAPINFOHEADER; SurfaceFrom turns that 0 into SDIB_E_BITDEPTH, while info
// prints it as it is.
int BitCount(CGraphicLoader& loader)
{
    int bits = 0;
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(loader.infoBlock));
    if (header) {
        // The size is checked before the field is read, so a short block is never read past its
        // end.
        if (LocalSize(loader.infoBlock) >= sizeof(BITMAPINFOHEADER)) bits = header->biBitCount;
        LocalUnlock(loader.infoBlock);
    }
    return bits;
}

// A surface holding the loaded image, as LoadFromFileEx would make it.
HRESULT SurfaceFrom(CGraphicLoader& loader, ISDib32GL** surface)
{
    *surface = nullptr;
    const int bits = BitCount(loader);
    // Depths such as 1, 4 or 16 stop here, before a surface is created.
    if (bits != 8 && bits != 24 && bits != 32) return SDIB_E_BITDEPTH;
    LONG size[2] = {0, 0};
    // Both questions are asked before CreateSurface, so a refusal here leaves nothing to release.
    if (!loader.GetImageSize(size) || !loader.CanCopyPixels(PIXEL_A8R8G8B8)) return SDIB_E_FORMAT;
    ISDib32GL* made = nullptr;
    const HRESULT hr = CreateSurface(size[0], size[1], 0xFF000000u, nullptr, CLSID_SDib32GLX86, IID_ISDib32GL,
                                     reinterpret_cast<void**>(&made));
    if (FAILED(hr)) return hr;
    // The row length is in bytes at four per pixel, so an image 100 pixels wide uses 400. If the
    // copy fails the surface is released here, and the caller's pointer stays null.
    if (!loader.CopyPixelsTo(made->GetBits(), size[0] * 4, PIXEL_A8R8G8B8)) {
        made->Release();
        return SDIB_E_FORMAT;
    }
    *surface = made;
    return S_OK;
}

void ReportFailure(HRESULT hr, const std::string& message)
{
    // Loader reports hold one field per line; the breaks become spaces so that each failure takes
    // one line of stderr. With an empty message the colon is left out too.
    std::string oneLine = message;
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "tovalune-image: %s (0x%08X)%s%s\n", CodeName(hr), static_cast<unsigned>(hr),
                 oneLine.empty() ? "" : ": ", oneLine.c_str());
}

// Accepts a whole decimal number from 0 to 2147483647 and leaves `out` untouched otherwise.
bool ParseOffset(const char* text, LONG* out)
{
    // Without this test an empty argument would pass as 0, since strtoll reads no digits and stops
    // at the terminator.
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // value has to be wiped first.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // A character left after the number refuses the argument: "12k" stops at the k.
    if (errno || *end || v < 0 || v > INT32_MAX) return false;
    *out = static_cast<LONG>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    const bool convert = command == "convert";
    if (!convert && command != "info") return Usage();
    // convert takes two file names and info one, so options start at argv[4] or argv[3].
    const int positional = convert ? 2 : 1;
    if (argc < 2 + positional) return Usage();
    const char* in = argv[2];
    const char* out = convert ? argv[3] : nullptr;
    LONG offset = 0;
    const char* plugins = nullptr;
    for (int i = 2 + positional; i < argc; ++i) {
        const std::string option = argv[i];
        // An option given last without its value fails the i + 1 test and ends in the usage
        // message, as does --plugins with info.
        if (option == "--offset" && i + 1 < argc) {
            if (!ParseOffset(argv[++i], &offset)) return Usage();
        } else if (option == "--plugins" && convert && i + 1 < argc) {
            plugins = argv[++i];
            // An empty name would mean the root folder to the loader.
            if (!*plugins) return Usage();
        } else {
            return Usage();
        }
    }

    CGraphicLoader loader;
    HRESULT code = S_OK;
    const std::string message = LoadImage(loader, in, offset, plugins, &code);
    if (FAILED(code)) {
        ReportFailure(code, message);
        return 1;
    }
    if (!convert) {
        LONG size[2] = {0, 0};
        // An image without a known size is reported as 0 by 0, and info still exits with 0.
        if (!loader.GetImageSize(size)) size[0] = size[1] = 0;
        std::printf("width %d\nheight %d\nbits %d\n", static_cast<int>(size[0]), static_cast<int>(size[1]),
                    BitCount(loader));
        return 0;
    }

    ISDib32GL* surface = nullptr;
    HRESULT hr = SurfaceFrom(loader, &surface);
    if (FAILED(hr)) {
        ReportFailure(hr, "the image cannot be held by a surface");
        return 1;
    }
    hr = surface->SaveAsFile(out);
    // Released before the result is looked at, so the success and failure paths both give up the
    // surface.
    surface->Release();
    if (FAILED(hr)) {
        // SDIB_E_FORMAT from saving is reported as a problem with the extension of the output
        // name; other codes are reported as a failed write.
        ReportFailure(hr, hr == SDIB_E_FORMAT
                              ? "the output name has no known extension (.bmp .jpg .jpeg .png .tga)"
                              : std::string("'") + out + "' could not be written; it is left as it was");
        return 1;
    }
    return 0;
}
