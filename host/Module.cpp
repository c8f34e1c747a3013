/*
 * Serves the plug-in's COM class from one table, classTable: DllGetClassObject finds the entry by
 * its CLSID, and the two register exports walk the same entries to run the registry script held in
 * the module's resources. ModuleProcessAttach has to run first, because it sets up the critical
 * section, the instance handle and the type library id that later calls use. Class objects and
 * type information are made on first demand under moduleLock and released by ModuleProcessDetach.
 * The lock count stands apart and alone decides whether DllCanUnloadNow agrees to an unload.
 */
#include "host/Module.h"

#include <atomic>
#include <string>

#include "graphic/WidePath.h"
#include "host/ClassFactory.h"
#include "host/ITovalune_Download.h"
#include "host/Registrar.h"
#include "host/Tovalune_Download.h"
#include "resources/ModuleResources.h"
#include "resources/resource.h"
#include "stage/Assets.h"

LONG volatile moduleLockCount = 0;
HINSTANCE moduleInstance = nullptr;

namespace {
constexpr UINT registryScriptId = IDR_TOVALUNE_DOWNLOAD;
constexpr char pluginAddRemoveMessage[] = "WMPlayer_PluginAddRemove";

// Guards the filling of cachedTypeInfo and of the table's cachedClassObject slots; it exists only
// while moduleAttached is true.
CRITICAL_SECTION moduleLock;
bool moduleAttached = false;
const GUID* typeLibraryId = nullptr;
ITypeInfo* cachedTypeInfo = nullptr;

HRESULT UpdateTovaluneRegistry(BOOL registering);
HRESULT CreateTovaluneClassObject(IClassFactory** out) { return CTovalune_DownloadFactory::Create(out); }

ModuleClassEntry classTable[] = {
    {&CLSID_Tovalune_Download, UpdateTovaluneRegistry, CreateTovaluneClassObject, CTovalune_Download::CreateInstance,
     nullptr},
};

// The module's full file name in UTF-8, from the wide name (the ANSI one
// spells a folder outside the code page with question marks), failing when
// it does not fit the buffer.
HRESULT ModuleFileName(std::string* path)
{
    WCHAR wide[MAX_PATH];
    DWORD length = GetModuleFileNameW(moduleInstance, wide, MAX_PATH);
    if (length == 0) {
        DWORD error = GetLastError();
        // HRESULT_FROM_WIN32(0) is S_OK, so a failure without a last error has to be turned into
        // E_FAIL.
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // A name that was cut short is reported as the full buffer size: 260 means truncated, and 259
    // is the longest name that fits with its NUL.
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    *path = Utf8Path(wide, static_cast<int>(length));
    return path->empty() ? E_FAIL : S_OK;
}

HRESULT UpdateTovaluneRegistry(BOOL registering)
{
    std::string path;
    HRESULT hr = ModuleFileName(&path);
    if (FAILED(hr)) return hr;
    std::string script;
    hr = LoadRegistryScript(moduleInstance, registryScriptId, &script);
    if (FAILED(hr)) return hr;
    return RunRegistryScript(script, path.c_str(), registering);
}

// Tells running players that the set of plug-ins changed.
void BroadcastPluginChange()
{
    UINT message = RegisterWindowMessageA(pluginAddRemoveMessage);
    // Posted rather than sent, so a window that does not answer cannot hold up the registration.
    if (message != 0) PostMessageA(HWND_BROADCAST, message, 0, 0);
}

HRESULT UpdateAllRegistry(BOOL registering)
{
    HRESULT hr = S_OK;
    for (ModuleClassEntry& entry : classTable) {
        hr = entry.updateRegistry(registering);
        // The first failing entry ends the loop; the players are still told, and the caller gets
        // that entry's error.
        if (FAILED(hr)) break;
    }
    // The type library is left alone: it is registered by other means.
    BroadcastPluginChange();
    return hr;
}
}  // namespace

void ModuleLock() { InterlockedIncrement(&moduleLockCount); }

void ModuleUnlock() { InterlockedDecrement(&moduleLockCount); }

void ModuleProcessAttach(HINSTANCE instance)
{
    moduleInstance = instance;
    InitializeCriticalSection(&moduleLock);
    // Set only once the critical section exists, since other functions take this flag as leave to
    // enter it.
    moduleAttached = true;
    AttachModuleResources(instance);
    // The stage finds its artwork beside the module.
    RecordModuleDirectory(instance);
    typeLibraryId = &LIBID_TOVALUNE_DOWNLOADLib;
    DisableThreadLibraryCalls(instance);
}

void ModuleProcessDetach()
{
    // Without an attach, or after an earlier detach, there is no critical section to delete.
    if (!moduleAttached) return;
    for (ModuleClassEntry& entry : classTable) {
        if (entry.cachedClassObject) {
            IClassFactory* factory = entry.cachedClassObject;
            entry.cachedClassObject = nullptr;
            factory->Release();
        }
    }
    if (cachedTypeInfo) {
        ITypeInfo* info = cachedTypeInfo;
        cachedTypeInfo = nullptr;
        info->Release();
    }
    DetachModuleResources(moduleInstance);
    DeleteCriticalSection(&moduleLock);
    moduleAttached = false;
}

// The first call that succeeds picks the type information, so the lcid of later calls has no
// effect. A failed load caches nothing, and the next call tries again.
HRESULT ModuleGetTypeInfo(LCID lcid, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    if (!moduleAttached) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    EnterCriticalSection(&moduleLock);
    if (!cachedTypeInfo) {
        ITypeLib* library = nullptr;
        hr = LoadRegTypeLib(*typeLibraryId, 1, 0, lcid, &library);
        if (SUCCEEDED(hr)) {
            ITypeInfo* loaded = nullptr;
            hr = library->GetTypeInfoOfGuid(IID_ITovalune_Download, &loaded);
            library->Release();
            if (SUCCEEDED(hr) && !loaded) hr = E_FAIL;
            if (SUCCEEDED(hr)) cachedTypeInfo = loaded;
        }
    }
    if (cachedTypeInfo) {
        // This reference is the caller's; the cache keeps its own until detach.
        cachedTypeInfo->AddRef();
        *info = cachedTypeInfo;
    }
    LeaveCriticalSection(&moduleLock);
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow(void) { return moduleLockCount == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    for (ModuleClassEntry& entry : classTable) {
        if (clsid != *entry.clsid) continue;
        if (!moduleAttached) {
            *out = nullptr;
            return E_UNEXPECTED;
        }
        // Filled once under the module lock, with a second test inside it.
        std::atomic_ref<IClassFactory*> cached(entry.cachedClassObject);
        // The acquire pairs with the release store below: a thread that sees the pointer also sees
        // the finished factory, and needs no lock.
        IClassFactory* factory = cached.load(std::memory_order_acquire);
        if (!factory) {
            EnterCriticalSection(&moduleLock);
            HRESULT hr = S_OK;
            // Another thread may have filled the slot while this one waited for the lock; hr then
            // stays S_OK and that factory is used.
            factory = entry.cachedClassObject;
            if (!factory) {
                hr = entry.createClassObject(&factory);
                if (SUCCEEDED(hr)) cached.store(factory, std::memory_order_release);
            }
            LeaveCriticalSection(&moduleLock);
            if (FAILED(hr)) {
                *out = nullptr;
                return hr;
            }
        }
        // The reference from creation stays with the table; the caller gets one of its own here.
        return factory->QueryInterface(iid, out);
    }
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer(void) { return UpdateAllRegistry(TRUE); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer(void) { return UpdateAllRegistry(FALSE); }
