// The C runtime of the platform where it differs from glibc: the runtime's
// pseudo-random generator, code-page character helpers.
#pragma once

#include "platform/base.h"
