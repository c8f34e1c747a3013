// Moved to drive/; kept for the GStreamer element until it calls drive/ itself.
#pragma once

#include "drive/FrameTarget.h"

namespace tvlplayer {
using tvldrive::FrameTarget;
}  // namespace tvlplayer
