// The player's modes: listing, offline rendering and the window.
#pragma once

#include "tools/player/StreamFeed.h"
#include "tools/player/PlayerOptions.h"

#include <effects.h>

#include <atomic>
#include <functional>

namespace tvlplayer {

// Set by the interrupt handler; the running mode finishes what it has.
extern std::atomic<bool> gInterrupted;
// The signal that ended an offline render (SIGINT, SIGTERM, SIGHUP, SIGPIPE), or 0.
extern std::atomic<int> gSignal;

// The files in order, or the demo track when none is given, each checked
// and opened once (their rate and length). Returns 0, or 2 with a message
// for a missing or unreadable file, or one with no audio.
int LoadInput(const PlayerOptions& options, PlayerInput& input, std::string& error);

int RunList(const PlayerOptions& options);
int RunListDevices();
// The output checks made before anything is rendered: 0, or 2 (a usage
// error) with one line in `error`.
int CheckOfflineOutput(const PlayerOptions& options, std::string& error);
// 0 done, 1 failed, 2 usage error, 128 + signal when interrupted (the
// shorter output kept).
int RunOffline(const PlayerOptions& options, const PlayerInput& input);

// Called once per window frame with the frame's index (tests push input here).
struct WindowHooks {
    std::function<void(long frame)> onFrame;
    // Each record handed to the visualization.
    std::function<void(const TimedLevel& level)> onLevel;
    // Filled at the end: the preset titles the title bar showed, in order.
    std::vector<int> presetsShown;
    // The look at the start and after each press of L.
    std::vector<int> looksShown;
    long framesShown = 0;
    void* window = nullptr;     // the SDL window while it runs
    int width = 0, height = 0;  // the visualization's window size at the last frame
};
int RunWindow(const PlayerOptions& options, const PlayerInput* input, WindowHooks* hooks);

// The whole program: parse, dispatch, exit code.
int RunPlayer(int argc, const char* const* argv);

}  // namespace tvlplayer
