// Local memory: fixed and movable blocks (LocalAlloc and friends).
#pragma once

#include "platform/base.h"
