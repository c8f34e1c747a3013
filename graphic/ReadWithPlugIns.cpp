// Reading through the Susie import plug-ins of the folder the caller names.
// Only that folder is searched; nothing is loaded from anywhere else.
#include <cstdio>
#include <string>

#include "graphic/CFile.h"
#include "graphic/ExceptionEx.h"
#include "graphic/GraphicLoader.h"
#include "graphic/SusiePlugin.h"
#include "graphic/WidePath.h"

namespace {

// Exports are looked up untyped; void (*)() is the neutral function type.
template <typename Proc> Proc EntryPoint(HMODULE module, const char* name)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

bool CGraphicLoader::ReadWithPlugIns(CFile& file, const char* plugInDirectory)
{
    const long position = std::ftell(file.handle);
    const LONG offset = position < 0 ? 0 : static_cast<LONG>(position);
    // The full path finds the file whatever the current directory is.
    const std::string imageName = file.fullPath;
    file.Close();

    // The folder, the plug-ins and the image by their wide names (the
    // library's paths are UTF-8); the plug-ins' own calls take the text.
    const WidePathText folder = WidePath(plugInDirectory);
    const WidePathText pattern = folder + WidePath("\\*.spi");
    WIN32_FIND_DATAW found;
    HANDLE search = folder.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) throw ExceptionEx("SPI No DLL");

    HMODULE module = nullptr;
    try {
        do {
            const WidePathText dllPath = folder + WidePath("\\") + found.cFileName;
            module = LoadLibraryW(dllPath.c_str());
            if (!module) continue;

            bool supported = false;
            HANDLE image = CreateFileW(WidePath(imageName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (image != INVALID_HANDLE_VALUE) {
                SetFilePointer(image, offset, nullptr, FILE_BEGIN);
                auto isSupported = EntryPoint<IsSupportedProc>(module, "IsSupported");
                // The handle value fits the low word, which tells the plug-in it is a handle.
                if (isSupported)
                    supported =
                        isSupported(imageName.c_str(), static_cast<DWORD>(reinterpret_cast<UINT_PTR>(image))) != 0;
                CloseHandle(image);
            }
            if (supported) {
                auto getPicture = EntryPoint<GetPictureProc>(module, "GetPicture");
                if (!getPicture) throw ExceptionEx("SPI DLL Error");
                if (getPicture(imageName.c_str(), offset, 0, &infoBlock, &bitsBlock, nullptr, 0) != 0)
                    throw ExceptionEx("SPI GetPicture Error");
            }
            FreeLibrary(module);
            module = nullptr;
            if (infoBlock) break;
        } while (FindNextFileW(search, &found));
    } catch (...) {
        if (module) FreeLibrary(module);
        FindClose(search);
        throw;
    }
    FindClose(search);
    return infoBlock != nullptr;
}
