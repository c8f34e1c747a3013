// Making the module's resources available to the system for the module's
// handle, at process attach, and withdrawing them at detach.
#pragma once

#include <windows.h>

void AttachModuleResources(HINSTANCE instance);
void DetachModuleResources(HINSTANCE instance);
