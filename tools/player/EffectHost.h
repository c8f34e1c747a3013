// Moved to drive/; kept for the GStreamer element until it calls drive/ itself.
#pragma once

#include "drive/EffectHost.h"

namespace tvlplayer {
using tvldrive::EffectHost;
using tvldrive::FindVisualizations;
using tvldrive::VisualizationEntry;
}  // namespace tvlplayer
