// The play state, in the level record's own values (TimedLevel::state); the
// PlayStateChange notification carries the same state in the player's
// numbering (EventState).
#pragma once

#include <effects.h>
#include <wmp.h>

namespace tvldrive {

enum class PlayState : int { Stopped = stop_state, Paused = pause_state, Playing = play_state };

WMPPlayState EventState(PlayState state);

}  // namespace tvldrive
