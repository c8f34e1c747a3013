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

const char kUsage[] =
    "usage: tovalune-image convert IN OUT [--offset N] [--plugins DIR] | tovalune-image info IN [--offset N]\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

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

// The loader's own report for a file, one line per field; empty when it loads.
std::string LoaderMessage(const char* path, LONG offset, const char* plugins, HRESULT* code, int* bits, LONG* size)
{
    CGraphicLoader loader;
    try {
        loader.Load(path, offset, plugins);
    } catch (const std::bad_alloc&) {
        *code = E_OUTOFMEMORY;
        return "bad allocation";
    } catch (const std::exception& e) {
        std::string text = e.what();
        *code = text.rfind("ErrorMsg=File Not Found\n", 0) == 0   ? SDIB_E_FILENOTFOUND
                : text.rfind("ErrorMsg=bad allocation\n", 0) == 0 ? E_OUTOFMEMORY
                                                                  : SDIB_E_FORMAT;
        return text;
    }
    *code = S_OK;
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(loader.infoBlock));
    if (header) {
        *bits = header->biBitCount;
        LocalUnlock(loader.infoBlock);
    }
    if (!loader.GetImageSize(size)) size[0] = size[1] = 0;
    return std::string();
}

void ReportFailure(HRESULT hr, const std::string& message)
{
    std::string oneLine = message;
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "tovalune-image: %s (0x%08X)%s%s\n", CodeName(hr), static_cast<unsigned>(hr),
                 oneLine.empty() ? "" : ": ", oneLine.c_str());
}

bool ParseOffset(const char* text, LONG* out)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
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
    const int positional = convert ? 2 : 1;
    if (argc < 2 + positional) return Usage();
    const char* in = argv[2];
    const char* out = convert ? argv[3] : nullptr;
    LONG offset = 0;
    const char* plugins = nullptr;
    for (int i = 2 + positional; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--offset" && i + 1 < argc) {
            if (!ParseOffset(argv[++i], &offset)) return Usage();
        } else if (option == "--plugins" && convert && i + 1 < argc) {
            plugins = argv[++i];
        } else {
            return Usage();
        }
    }

    if (!convert) {
        HRESULT code = S_OK;
        int bits = 0;
        LONG size[2] = {0, 0};
        const std::string message = LoaderMessage(in, offset, nullptr, &code, &bits, size);
        if (FAILED(code)) {
            ReportFailure(code, message);
            return 1;
        }
        std::printf("width %d\nheight %d\nbits %d\n", static_cast<int>(size[0]), static_cast<int>(size[1]), bits);
        return 0;
    }

    ISDib32GL* surface = nullptr;
    HRESULT hr = CreateSurfaceFromFileEx(in, offset, plugins, 0, nullptr, CLSID_SDib32GLX86, IID_ISDib32GL,
                                         reinterpret_cast<void**>(&surface));
    if (FAILED(hr)) {
        HRESULT ignored;
        int bits;
        LONG size[2];
        ReportFailure(hr, LoaderMessage(in, offset, plugins, &ignored, &bits, size));
        return 1;
    }
    hr = surface->SaveAsFile(out);
    surface->Release();
    if (FAILED(hr)) {
        ReportFailure(hr, hr == SDIB_E_FORMAT ? "the output name has no known extension (.bmp .jpg .jpeg .png .tga)"
                                              : "the image could not be written");
        return 1;
    }
    return 0;
}
