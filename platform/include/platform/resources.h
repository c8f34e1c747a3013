// Module resources: string tables, dialogs, registry scripts, type library
// and version information embedded in a module.
#pragma once

#include "platform/base.h"
