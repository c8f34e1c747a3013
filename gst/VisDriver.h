// Drives the visualization for the GStreamer element with the player's own
// host code: EffectHost finds and loads the module and makes the calls,
// LevelAnalyzer turns the audio into the TimedLevel record. Nothing here
// knows GStreamer, so the call order is the player's.
#pragma once

#include "gst/SampleHistory.h"
#include "tools/player/EffectHost.h"
#include "tools/player/LevelAnalyzer.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tvlgst {

// The module installed beside the plug-in: lib/tovalune/ next to
// lib/gstreamer-1.0/ once installed, build/bin/ next to build/lib/ in a build.
// Empty when neither exists.
std::string ModuleBesidePlugin();

class VisDriver {
  public:
    VisDriver() = default;
    ~VisDriver();
    VisDriver(const VisDriver&) = delete;
    VisDriver& operator=(const VisDriver&) = delete;

    // Loads the module (the given path, else the registered visualization,
    // else the one beside the plug-in, registering it as the player does),
    // with a hidden window of the given size and the preset.
    bool Open(const std::string& modulePath, int width, int height, int preset, std::string& error);
    bool IsOpen() const { return host != nullptr; }
    void Resize(int width, int height);
    bool SetPreset(int preset);
    void SetGainDb(float db) { analyzer.SetGainDb(db); }

    // A new stream: MediaInfo and NotifyNewMedia, then the play state.
    void NewMedia(int channels, int sampleRate, const std::string& title);
    void SetPlaying(bool playing);

    // One frame at `clockMs` on the module's clock, analysed from the
    // history just before frame position `endFrame`, drawn into dc/rect.
    HRESULT Render(const SampleHistory& history, std::int64_t endFrame, std::uint32_t clockMs,
                   std::int64_t timeStamp100ns, HDC dc, RECT* rect);

    // The orderly end; the report says whether the object let go.
    struct CloseResult {
        tvlplayer::EffectHost::CloseReport report;
        // Other elements of this process still hold objects of the module,
        // so DllCanUnloadNow rightly answers S_FALSE.
        bool othersOpen = false;
    };
    CloseResult Close();

  private:
    std::unique_ptr<tvlplayer::EffectHost> host;
    tvlplayer::LevelAnalyzer analyzer;
    std::unique_ptr<TimedLevel> level = std::make_unique<TimedLevel>();
    HWND window = nullptr;
    bool playing = false;
};

}  // namespace tvlgst
