// The built-in demo track: about 30 s of drums, bass and a melody with a quiet
// opening, loud passages and a pause, synthesized the same way on every run.
#pragma once

#include "drive/AudioTrack.h"

namespace tvldrive {

inline constexpr int demoSampleRate = 44100;
inline constexpr double demoSeconds = 30.0;

// Sections of the track, in seconds.
inline constexpr double demoQuietEnd = 8.0;     // soft melody and pad only
inline constexpr double demoPauseStart = 18.0;  // silence
inline constexpr double demoPauseEnd = 20.0;

AudioTrack MakeDemoTrack();

}  // namespace tvldrive
