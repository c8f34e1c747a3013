// The platform's services as this system uses them, declared for POSIX.
#pragma once

#include "platform/base.h"
#include "platform/com.h"
#include "platform/crt.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "platform/user.h"
