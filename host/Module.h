// Module-wide state of the plug-in: lock count, instance handle, class
// table, class-object and type-information caches.
#pragma once

#include <windows.h>

// The four exports of the module (exported by the module's .def file or
// version script, nothing else).
extern "C" {
HRESULT STDAPICALLTYPE DllCanUnloadNow(void);
HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT STDAPICALLTYPE DllRegisterServer(void);
HRESULT STDAPICALLTYPE DllUnregisterServer(void);
}

// Reasons to stay loaded: living objects, client references to the class
// object, LockServer(TRUE) calls. Changed only by interlocked operations.
extern LONG volatile moduleLockCount;
// The module's own handle (its load base), set at process attach.
extern HINSTANCE moduleInstance;

void ModuleLock();
void ModuleUnlock();

// Process attach and detach, as the module's entry point runs them. Hosts
// that link the module's code statically call them with their own handle.
void ModuleProcessAttach(HINSTANCE instance);
void ModuleProcessDetach();

// The type information of the dual interface, loaded from the registered
// type library on first use and cached until detach. Adds a reference;
// *info is written only on success.
HRESULT ModuleGetTypeInfo(LCID lcid, ITypeInfo** info);

// One class the module serves: its registration, class object and creation.
struct ModuleClassEntry {
    const CLSID* clsid;
    HRESULT (*updateRegistry)(BOOL registering);
    HRESULT (*createClassObject)(IClassFactory** out);
    HRESULT (*createInstance)(IUnknown* outer, REFIID iid, void** out);
    IClassFactory* cachedClassObject;
};
