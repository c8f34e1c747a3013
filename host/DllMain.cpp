// The module's entry point, run by the loader's constructor and destructor
// hooks as the platform runs a DLL's entry point.
#include <windows.h>

#include <cstdlib>

#include "host/Module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        ModuleProcessAttach(instance);
    else if (reason == DLL_PROCESS_DETACH)
        ModuleProcessDetach();
    return TRUE;
}

namespace {
void ModuleUnloaded()
{
    DllMain(PlatformModuleFromAddress(reinterpret_cast<const void*>(&DllMain)), DLL_PROCESS_DETACH, nullptr);
}

__attribute__((constructor)) void ModuleLoaded()
{
    DllMain(PlatformModuleFromAddress(reinterpret_cast<const void*>(&DllMain)), DLL_PROCESS_ATTACH, nullptr);
    // Registered now, the detach runs before the destructors of everything
    // built before the attach (the timer object among them), both when the
    // module is unloaded and when the process exits with it still loaded.
    std::atexit(ModuleUnloaded);
}
}  // namespace
