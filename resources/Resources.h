// The module's resource table: string table, property dialog, registry
// script, type library and version information, in the platform's layouts.
// The module registers it at process attach (PlatformRegisterResources).
#pragma once

#include <windows.h>

#include "resources/resource.h"

// The table stays valid for the life of the process (built on first call).
const PLATFORM_RESOURCE* TovaluneResources(UINT* count);
