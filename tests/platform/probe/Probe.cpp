// A small module for the platform tests: it registers the module's resource
// table at load, as the real module does, and exports a few probes.
#include <windows.h>

#include "resources/Resources.h"

namespace {
int attachCount = 0;
}

extern "C" __attribute__((visibility("default"))) int ProbeAnswer() { return 42; }

extern "C" __attribute__((visibility("default"))) HMODULE ProbeModule()
{
    return PlatformModuleFromAddress(reinterpret_cast<const void*>(&ProbeAnswer));
}

extern "C" __attribute__((visibility("default"))) int ProbeAttachCount() { return attachCount; }

__attribute__((constructor)) static void probeAttach()
{
    UINT count = 0;
    const PLATFORM_RESOURCE* table = TovaluneResources(&count);
    PlatformRegisterResources(ProbeModule(), table, count);
    ++attachCount;
}

__attribute__((destructor)) static void probeDetach() { PlatformUnregisterResources(ProbeModule()); }
