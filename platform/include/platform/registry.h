// The registry: HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE, persisted to one file.
#pragma once

#include "platform/base.h"
