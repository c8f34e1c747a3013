// Type libraries and type information (LoadRegTypeLib, ITypeInfo).
#pragma once

#include "platform/com.h"
