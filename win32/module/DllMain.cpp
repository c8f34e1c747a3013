// The module's entry point, called by the system loader.
#include <windows.h>

#include "host/Module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        ModuleProcessAttach(instance);
    else if (reason == DLL_PROCESS_DETACH)
        ModuleProcessDetach();
    return TRUE;
}
