// On Windows the resources are part of the module's image (windres), so
// there is nothing to hand the system at attach or to withdraw at detach.
#include "resources/ModuleResources.h"

void AttachModuleResources(HINSTANCE) {}

void DetachModuleResources(HINSTANCE) {}
