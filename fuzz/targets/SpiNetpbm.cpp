// The Netpbm import plug-in, loaded from the build's plugins folder as any
// Susie plug-in is: GetPicture on the input in memory and as a file, and the
// image loader's plug-in path over the same file. Blocks the plug-in hands
// back must be as large as their header says.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "fuzz/targets/DecodeCheck.h"
#include "graphic/SusiePlugin.h"

namespace {

struct PlugIn {
    HMODULE module = nullptr;
    IsSupportedProc isSupported = nullptr;
    GetPictureProc getPicture = nullptr;
};

std::string PlugInFolder()
{
    const char* env = std::getenv("TOVALUNE_FUZZ_PLUGINS");
    return env && *env ? env : TVL_BIN_DIR "/plugins";
}

template <typename T> T Entry(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const std::vector<PlugIn>& PlugIns()
{
    static const std::vector<PlugIn> list = [] {
        std::vector<PlugIn> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(PlugInFolder(), ec)) {
            if (e.path().extension() != ".spi") continue;
            PlugIn p;
            p.module = LoadLibraryA(e.path().c_str());
            if (p.module == nullptr) continue;
            p.isSupported = Entry<IsSupportedProc>(p.module, "IsSupported");
            p.getPicture = Entry<GetPictureProc>(p.module, "GetPicture");
            found.push_back(p);
        }
        if (found.empty()) fuzz::Fail("no .spi plug-in in the plugins folder");
        return found;
    }();
    return list;
}

// A plug-in's blocks must hold what their header promises; frees them.
bool CheckBlocks(HLOCAL info, HLOCAL bits)
{
    if (info == nullptr || bits == nullptr) fuzz::Fail("GetPicture succeeded without both blocks");
    bool ok = false;
    if (LocalSize(info) < sizeof(BITMAPINFOHEADER)) fuzz::Fail("info block shorter than a header");
    const auto* h = static_cast<const BITMAPINFOHEADER*>(LocalLock(info));
    if (h == nullptr) fuzz::Fail("info block cannot be locked");
    std::int64_t height = h->biHeight < 0 ? -std::int64_t{h->biHeight} : h->biHeight;
    if (h->biWidth <= 0 || height == 0) fuzz::Fail("plug-in image without a size");
    std::int64_t stride = RowStride(h->biWidth, h->biBitCount);
    if (static_cast<std::int64_t>(LocalSize(bits)) < stride * height) fuzz::Fail("bits block shorter than its rows");
    if (h->biBitCount <= 8) {
        std::int64_t colours = h->biClrUsed ? h->biClrUsed : (std::int64_t{1} << h->biBitCount);
        if (static_cast<std::int64_t>(LocalSize(info)) < h->biSize + colours * 4)
            fuzz::Fail("colour table shorter than the header says");
    }
    ok = true;
    LocalUnlock(info);
    LocalFree(info);
    LocalFree(bits);
    return ok;
}

constexpr LONG containerOffset = 29;

fuzz::Decoded LoadThroughPlugIns(const std::string& file, LONG offset, size_t variant)
{
    fuzz::Decoded result;
    CGraphicLoader loader;
    try {
        loader.Load(file.c_str(), offset, PlugInFolder().c_str());
    } catch (const std::exception& e) {
        if (std::strncmp(e.what(), "ErrorMsg=", 9) != 0) fuzz::Fail("failure not wrapped by Load");
        return result;
    }
    fuzz::ReadBack(loader, variant, result);
    return result;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::ScratchDir() + "picture.pnm";
    static const std::string boxed = fuzz::ScratchDir() + "container.bin";
    if (!fuzz::WriteFile(path, data, size)) fuzz::Fail("cannot write the scratch file");
    bool accepted = false;

    for (const PlugIn& p : PlugIns()) {
        if (p.getPicture == nullptr) continue;
        // From memory (flags 1: buf is the data, len its size).
        HLOCAL info = nullptr, bits = nullptr;
        if (p.getPicture(reinterpret_cast<LPCSTR>(data), static_cast<LONG_PTR>(size), 1, &info, &bits, nullptr, 0) ==
            SPI_SUCCESS)
            accepted = CheckBlocks(info, bits) || accepted;
        // From the file, at offset 0, as the loader calls it.
        info = bits = nullptr;
        if (p.isSupported != nullptr) {
            HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                p.isSupported(path.c_str(), static_cast<DWORD>(reinterpret_cast<uintptr_t>(file)));
                CloseHandle(file);
            }
        }
        if (p.getPicture(path.c_str(), 0, 0, &info, &bits, nullptr, 0) == SPI_SUCCESS)
            accepted = CheckBlocks(info, bits) || accepted;
    }

    // The whole plug-in path of the loader, blocks converted by the library,
    // on the file and on a container holding it at an offset: the plug-in
    // gets the offset and must give the same picture.
    std::string container(size_t(containerOffset), '\x5A');
    container.append(reinterpret_cast<const char*>(data), size);
    if (!fuzz::WriteFile(boxed, container.data(), container.size())) fuzz::Fail("cannot write the container");
    fuzz::Decoded atStart = LoadThroughPlugIns(path, 0, size);
    fuzz::Decoded inside = LoadThroughPlugIns(boxed, containerOffset, size);
    if (atStart.ok != inside.ok) fuzz::Fail("an offset inside a container changes whether the plug-in reads it");
    if (atStart.ok && (atStart.width != inside.width || atStart.height != inside.height || atStart.argb != inside.argb))
        fuzz::Fail("an offset inside a container changes the plug-in's picture");
    fuzz::NoteOutcome(accepted);
    return 0;
}
