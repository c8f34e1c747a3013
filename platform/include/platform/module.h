// Modules: loading shared objects, their file names, entry points.
#pragma once

#include "platform/base.h"
