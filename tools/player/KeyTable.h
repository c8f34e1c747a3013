// The window's keys and what each does.
#pragma once

#include <SDL.h>

namespace tvlplayer {

enum class WindowAction { None, Preset, Look, Fullscreen, Screenshot, Quit, PauseResume, Stop, SeekBack, SeekForward };

struct WindowCommand {
    WindowAction action = WindowAction::None;
    int preset = -1;  // for Preset: 0..4
};

// 1-5 preset, L look (proportional or classic), F or Alt+Enter fullscreen, Ctrl+S screenshot, Q or Esc quit;
// with a file also Space pause/resume, S stop, Left/Right seek (live input
// cannot pause, stop or seek).
WindowCommand KeyCommand(SDL_Keycode key, Uint16 mod, bool live);

}  // namespace tvlplayer
