// tovalune-regsvr: registers or unregisters a module by calling its own
// registration export, and optionally its type library.
//   tovalune-regsvr [/u] [--typelib] MODULE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using RegistrationEntry = HRESULT(STDAPICALLTYPE*)();

int Usage()
{
    std::fprintf(stderr, "usage: tovalune-regsvr [/u] [--typelib] MODULE\n");
    return 2;
}

// The module's own path in UTF-16, as the type-library calls want it.
std::u16string WidePath(const char* path)
{
    std::u16string out;
    // UTF-8 to UTF-16.
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    while (*p) {
        char32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= (0x3F >> extra);
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

HRESULT UpdateTypeLibrary(const char* modulePath, bool registering)
{
    std::u16string wide = WidePath(modulePath);
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLib(wide.c_str(), &library);
    if (FAILED(hr)) return hr;
    if (registering) {
        hr = RegisterTypeLib(library, wide.c_str(), nullptr);
    } else {
        TLIBATTR* attributes = nullptr;
        hr = library->GetLibAttr(&attributes);
        if (SUCCEEDED(hr)) {
            hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                   attributes->lcid, attributes->syskind);
            library->ReleaseTLibAttr(attributes);
        }
    }
    library->Release();
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool typeLibrary = false;
    const char* modulePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "/u") == 0 || std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (std::strcmp(argv[i], "--typelib") == 0)
            typeLibrary = true;
        else if (!modulePath && argv[i][0] != '\0')
            modulePath = argv[i];
        else
            return Usage();
    }
    if (!modulePath) return Usage();

    HMODULE module = LoadLibraryA(modulePath);
    if (!module) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        std::printf("%s: cannot load the module: 0x%08X\n", modulePath, static_cast<unsigned>(hr));
        return 1;
    }
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<RegistrationEntry>(reinterpret_cast<void (*)()>(GetProcAddress(module, entryName)));
    if (!entry) {
        std::printf("%s: no %s: 0x%08X\n", modulePath, entryName,
                    static_cast<unsigned>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)));
        FreeLibrary(module);
        return 1;
    }

    // The type library is withdrawn first and registered last, so it never
    // points at a class that is not there.
    HRESULT typeLibraryResult = S_OK;
    if (typeLibrary && unregister) {
        typeLibraryResult = UpdateTypeLibrary(modulePath, false);
        std::printf("%s: type library: 0x%08X\n", modulePath, static_cast<unsigned>(typeLibraryResult));
    }
    HRESULT hr = entry();
    std::printf("%s: %s: 0x%08X\n", modulePath, entryName, static_cast<unsigned>(hr));
    if (typeLibrary && !unregister && SUCCEEDED(hr)) {
        typeLibraryResult = UpdateTypeLibrary(modulePath, true);
        std::printf("%s: type library: 0x%08X\n", modulePath, static_cast<unsigned>(typeLibraryResult));
    }
    if (SUCCEEDED(hr)) hr = typeLibraryResult;
    FreeLibrary(module);
    return SUCCEEDED(hr) ? 0 : 1;
}
