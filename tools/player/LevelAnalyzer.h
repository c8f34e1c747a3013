// Moved to drive/; kept for the GStreamer element until it calls drive/ itself.
#pragma once

#include "drive/LevelAnalyzer.h"

namespace tvlplayer {
using tvldrive::fftSize;
using tvldrive::LevelAnalyzer;
}  // namespace tvlplayer
