/*
 * Gives Windows-style module calls over the ELF dynamic loader. The value handed out as a module
 * handle is the base address of a loaded object, found with dladdr from an address inside it, so
 * the loading, lookup and address-to-module routes agree on one handle per object. Loads made
 * through LoadLibraryA are also entered in a table under moduleMutex, which keeps the dlopen
 * handle needed later by FreeLibrary and GetProcAddress. Objects that came in another way are not
 * in that table and are looked up by asking the loader. The wide-character load converts its name
 * and passes through the narrow one.
 */
#include "services.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace {

// An entry stays in the table while references is above zero. The path is filled in by the first
// load and kept by later ones.
struct LoadedModule {
    void* handle = nullptr;
    std::string path;
    int references = 0;
};

// Created with new and never destroyed, like the table below, so module calls made from exit-time
// destructors still find a live mutex.
std::mutex& moduleMutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

// Objects loaded through LoadLibraryA, by base.
std::map<HMODULE, LoadedModule>& loadedModules()
{
    static std::map<HMODULE, LoadedModule>& modules = *new std::map<HMODULE, LoadedModule>;
    return modules;
}

// Any address inside an object gives the same result, its load base. Null comes back for a null
// address or one that dladdr finds in no loaded object.
HMODULE baseOf(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

// AT_PHDR is the address of the executable's own program headers, which are mapped inside it, so
// dladdr leads from there to its base.
HMODULE mainProgram() { return baseOf(reinterpret_cast<const void*>(getauxval(AT_PHDR))); }

// The path made absolute and tidied, symbolic links kept: the name the
// object was loaded under, as the platform reports it.
std::string absolutePath(const char* name)
{
    if (!name || !*name) return {};
    std::filesystem::path p(name);
    std::error_code error;
    // If the current directory cannot be read the path stays relative. The tidying is purely
    // textual and needs no existing file: "/opt/app/../lib/x.so" becomes "/opt/lib/x.so".
    if (p.is_relative()) {
        const auto here = std::filesystem::current_path(error);
        if (!error) p = here / p;
    }
    return p.lexically_normal().string();
}

std::string mainProgramPath()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// Path of the object whose base is h; empty when none is.
std::string pathOf(HMODULE h)
{
    // A null handle stands for the main program, as in the Windows call.
    if (!h || h == mainProgram()) return mainProgramPath();
    {
        std::lock_guard lock(moduleMutex());
        auto it = loadedModules().find(h);
        if (it != loadedModules().end()) return it->second.path;
    }
    Dl_info info{};
    // An address in the middle of an object is not a handle, so the base dladdr finds must equal h
    // exactly.
    if (dladdr(h, &info) == 0 || info.dli_fbase != h || !info.dli_fname) return {};
    if (!*info.dli_fname) return mainProgramPath();
    return absolutePath(info.dli_fname);
}

std::string withSlashes(LPCSTR path)
{
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Passed through the loader's void pointer to findByName. The wanted text must be folded the same
// way as the candidates, and hold a full path exactly when withDirectory is set.
struct HandleSearch {
    std::string wanted;  // folded
    bool withDirectory = false;
    HMODULE found = nullptr;
};

// Runs once per loaded object; a nonzero return ends the walk at the first match. Objects reported
// without a name are skipped, so GetModuleHandleA tests the main program itself.
int findByName(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<HandleSearch*>(data);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    const std::string path = absolutePath(info->dlpi_name);
    const std::string candidate = platform::foldCase(search->withDirectory ? path : fileNameOf(path));
    if (candidate != search->wanted) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            // Load offset plus the segment's virtual address is a real address in the object.
            // Sending it through baseOf yields the same handle value that LoadLibraryA returns.
            search->found = baseOf(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            break;
        }
    return search->found ? 1 : 0;
}

}  // namespace

extern "C" {

PLATFORM_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = withSlashes(lpLibFileName);
    // The loader would block on a FIFO or read a device without end: only a
    // regular file can be a module.
    struct stat st {};
    // A bare name such as "libfoo.so" is left to the loader's search path, so testing it against
    // the current directory would look at the wrong file.
    if (path.find('/') != std::string::npos && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    link_map* map = nullptr;
    HMODULE base = nullptr;
    // l_ld points at the object's dynamic section, which lies inside its mapping, so it serves to
    // find the base.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) base = baseOf(map->l_ld);
    if (!base) {
        dlclose(handle);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(moduleMutex());
    // A first load creates the entry with zero references, which is how the branch below tells it
    // from a repeated load.
    LoadedModule& entry = loadedModules()[base];
    if (entry.references == 0) {
        entry.handle = handle;
        entry.path = absolutePath(map->l_name && *map->l_name ? map->l_name : path.c_str());
    } else {
        // The loader counts too; one of its references per ours.
        entry.handle = handle;
    }
    ++entry.references;
    return base;
}

PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    void* handle = nullptr;
    {
        std::lock_guard lock(moduleMutex());
        auto it = loadedModules().find(hLibModule);
        if (!hLibModule || it == loadedModules().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle = it->second.handle;
        // Two loads followed by two frees take the count 1, 2, 1, 0; the entry goes at 0. One
        // dlclose per call balances the dlopen of one load.
        if (--it->second.references == 0) loadedModules().erase(it);
    }
    // Outside the lock: the module's detach code may load or free others.
    dlclose(handle);
    return TRUE;
}

PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // Lookup by ordinal, where a small integer is passed in place of the name pointer, has no
    // counterpart in dlsym and is refused.
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* handle = nullptr;
    bool own = false;
    {
        std::lock_guard lock(moduleMutex());
        auto it = loadedModules().find(hModule);
        if (it != loadedModules().end()) handle = it->second.handle;
    }
    if (!handle) {
        // Loaded some other way (linked, or the main program): peek without loading.
        if (!hModule) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        const std::string path = pathOf(hModule);
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // RTLD_NOLOAD yields a handle only if the object is already loaded. Either dlopen here
        // takes a reference, which own marks for release after the lookup.
        handle = hModule == mainProgram() ? dlopen(nullptr, RTLD_NOW) : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        own = true;
    }
    void* symbol = dlsym(handle, lpProcName);
    if (own) dlclose(handle);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    const std::string path = pathOf(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too. A 10-byte path with nSize 10 is cut to 9 bytes plus the NUL
    // and returns 10; with nSize 11 it fits and also returns 10, so the last error tells the two
    // apart.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    const std::string path = pathOf(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::u16string wide = platform::toUtf16(path);
    // Sizes here count UTF-16 units, so the length is tested after conversion and the copies are
    // scaled by sizeof(WCHAR).
    if (wide.size() >= nSize) {
        std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName) return LoadLibraryA(nullptr);
    const std::string name = platform::toUtf8(lpLibFileName);
    return LoadLibraryA(name.c_str());
}

// Finds a module without taking a reference. A name with a slash is compared as a full path, one
// without by file name alone, both after case folding.
PLATFORM_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    if (!lpModuleName) return mainProgram();
    const std::string name = withSlashes(lpModuleName);
    HandleSearch search;
    search.withDirectory = name.find('/') != std::string::npos;
    search.wanted = platform::foldCase(search.withDirectory ? absolutePath(name.c_str()) : name);
    const std::string self = mainProgramPath();
    if (search.wanted == platform::foldCase(search.withDirectory ? self : fileNameOf(self))) return mainProgram();
    dl_iterate_phdr(findByName, &search);
    if (!search.found) SetLastError(ERROR_MOD_NOT_FOUND);
    return search.found;
}

// Accepts the request and changes nothing.
PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }

PLATFORM_API HMODULE WINAPI PlatformModuleFromAddress(const void* address) { return baseOf(address); }

}  // extern "C"
