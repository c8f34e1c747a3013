// Files: existence tests, handles, directory search and full path names.
#pragma once

#include "platform/base.h"
