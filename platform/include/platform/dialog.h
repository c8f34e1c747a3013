// Window manager and dialogs: positions, the work area, messages, modal dialogs.
#pragma once

#include "platform/user.h"
