// tovalune-regsvr: registers or unregisters a module by calling its own
// registration export, and optionally its type library.
//   tovalune-regsvr [/u] [--typelib] [--] MODULE
#include <PlatformHost.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using RegistrationEntry = HRESULT(STDAPICALLTYPE*)();

const char usage[] = "usage: tovalune-regsvr [/u] [--typelib] [--] MODULE\n";

int Usage()
{
    std::fputs(usage, stderr);
    return 2;
}

// The module's own path in UTF-16, as the type-library calls want it; the
// command line is UTF-8 here.
std::u16string WidePath(const char* path)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (units <= 0) return std::u16string();
    std::u16string out(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, out.data(), units);
    out.resize(static_cast<size_t>(units - 1));  // without the NUL
    return out;
}

// Why the registry file failed, if that was the cause ("" otherwise).
std::string RegistryError()
{
    char text[1024];
    return HostRegistryError(text, sizeof text) ? std::string(text) : std::string();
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
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;  // a module whose name begins with "--" follows
        } else if (options && (std::strcmp(arg, "/u") == 0 || std::strcmp(arg, "-u") == 0)) {
            unregister = true;
        } else if (options && std::strcmp(arg, "--typelib") == 0) {
            typeLibrary = true;
        } else if (options && std::strncmp(arg, "--", 2) == 0) {
            // Never loaded as a module: an option we do not know.
            std::fprintf(stderr, "tovalune-regsvr: unknown option %s\n", arg);
            return Usage();
        } else if (!modulePath && arg[0] != '\0') {
            modulePath = arg;
        } else {
            return Usage();
        }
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

    // The whole run is one change of the registry file: another run at the
    // same time sees all of it or none, and a failed run leaves no trace.
    if (LONG status = HostRegistryBeginTransaction(); status != ERROR_SUCCESS) {
        const std::string why = RegistryError();
        std::printf("%s: cannot use the registry file: %s (0x%08X)\n", modulePath,
                    why.empty() ? "unknown error" : why.c_str(), static_cast<unsigned>(HRESULT_FROM_WIN32(status)));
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
    if (FAILED(hr)) {
        if (const std::string why = RegistryError(); !why.empty()) std::printf("%s: %s\n", modulePath, why.c_str());
        HostRegistryEndTransaction(FALSE);
    } else if (LONG status = HostRegistryEndTransaction(TRUE); status != ERROR_SUCCESS) {
        hr = HRESULT_FROM_WIN32(status);
        std::printf("%s: cannot write the registry file: %s (0x%08X)\n", modulePath, RegistryError().c_str(),
                    static_cast<unsigned>(hr));
    }
    FreeLibrary(module);
    return SUCCEEDED(hr) ? 0 : 1;
}
