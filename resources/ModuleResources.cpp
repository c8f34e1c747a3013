// Our platform keeps a module's resources in a table the module registers.
#include "resources/ModuleResources.h"

#include "resources/Resources.h"

void AttachModuleResources(HINSTANCE instance)
{
    UINT count = 0;
    const PLATFORM_RESOURCE* table = TovaluneResources(&count);
    PlatformRegisterResources(instance, table, count);
}

void DetachModuleResources(HINSTANCE instance) { PlatformUnregisterResources(instance); }
