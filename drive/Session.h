// One visualization driven as a media player drives it, for any host: the
// module is found (or registered) under the Effects key and loaded, its
// effects object made with a player core and that core's connection point
// (EffectHost), and then each picture is one call here. The session keeps
// the audio it was given (SampleHistory), turns it into the level record
// (LevelAnalyzer) at the picture's media time less the latency, and sets the
// module's clock for its own thread only while it calls into the module, so
// sessions on different threads need no lock between them.
//
// Call order (the same as a media player's):
//   Open
//   SetInputFormat, then PushAudio as audio arrives (any time after Open)
//   NewMedia at each track, SetPlayState at each change of state
//   SetPreset, Resize whenever
//   Render / RenderWindowed / RenderOwnFrame / RenderRecord once per picture
//   Close (or the destructor)
// Every member MUST be called from one thread at a time (a host's streaming
// thread, say); two sessions MAY be used from two threads at once.
#pragma once

#include "drive/EffectHost.h"
#include "drive/FrameTarget.h"
#include "drive/LevelAnalyzer.h"
#include "drive/PlayState.h"
#include "drive/SampleHistory.h"

#include <effects.h>
#include <windows.h>
#include <wmp.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tvldrive {

// Driven: the module's clock is the value each frame names (FrameTime's
// clockMs), so a render gives the same pictures every run. Real: the
// module reads the monotonic clock.
enum class ClockMode { Driven, Real };

enum class Background { Sky, Transparent };

struct SessionOptions {
    // The module to load, as EffectHost::Open takes it: empty, the one
    // beside the program (registered when no entry points at it), else the
    // registered visualization; a path, that file once, the registry left
    // as it was.
    std::string modulePath;
    // With a module path: the class to create from that file as it is,
    // without the registry (a host that knows its module, a test).
    CLSID classId{};
    // The window handed to Create: the caller's (not owned, MUST outlive the
    // session), or null for a window of the session's own of width x height,
    // hidden unless showWindow. A host that renders only into frames of its
    // own (Render, RenderOwnFrame) MAY ask for 0 x 0: the window then holds
    // no pixels (at 7680x4320 they would be 127 MB never drawn).
    HWND window = nullptr;
    int width = 1280, height = 720;
    bool showWindow = false;
    // The preset set right after Create (-1: leave the module's own).
    LONG preset = -1;
    // The look set right after Create (TOVALUNE_LOOK_* of host/TovaluneLook.h;
    // -1: leave the module's own, the classic). A module without the setting
    // draws as it always does.
    LONG look = -1;
    // What the frames show behind the stage: its sky (opaque, the module's
    // own), or nothing: straight BGRA whose fourth byte is the alpha.
    Background background = Background::Sky;
    float gainDb = 0.0f;
    // The picture shows the sound this much later: the analysis ends this
    // many milliseconds before the frame's media time (negative: after it;
    // that audio MUST then have been pushed already to be heard).
    int latencyMs = 0;
    ClockMode clock = ClockMode::Driven;
    // Driven: what timeGetTime answers while the effects object is built
    // and until the first frame.
    DWORD clockStart = 0;
    // Frames of audio kept behind the newest pushed frame (at least the
    // analysis span plus the latency, else older audio is silence).
    std::size_t historyFrames = 65536;
};

// When a picture is: `mediaFrame` is the position in the pushed audio (in
// frames at the input rate) the picture belongs to; the analysis ends at
// mediaFrame less the latency. `timeStamp100ns` goes into the record as it
// is; `clockMs` is the module's clock for the frame (ClockMode::Driven).
struct FrameTime {
    std::int64_t mediaFrame = 0;
    std::int64_t timeStamp100ns = 0;
    DWORD clockMs = 0;
};

class Session {
  public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Finds, loads and creates the visualization (SetCore, Create) with the
    // session's clock in force. MUST be called first and once; false with
    // one line in `error` (the session is then closed, and MAY be opened again).
    bool Open(const SessionOptions& options, std::string& error);
    bool IsOpen() const { return host && host->IsOpen(); }

    // The audio pushed from now on. A change of rate forgets the history
    // and starts positions again at 0; MUST come before the first PushAudio.
    void SetInputFormat(int channels, int sampleRate, SampleFormat format);
    // Interleaved frames in the input format, appended at AudioEnd().
    void PushAudio(const void* data, std::size_t frames);
    void PushSilence(std::size_t frames);
    // After a seek: forgets the history; the next pushed frame is at `position`.
    void ResetAudio(std::int64_t position);
    std::int64_t AudioEnd() const { return history.End(); }
    std::int64_t AudioBegin() const { return history.Begin(); }
    int SampleRate() const { return rate; }
    std::size_t HistoryFrames() const { return history.Keep(); }
    // Frames the analysis looks back from the media time (the latency at
    // the input rate; what a host must have pushed up to is
    // mediaFrame - LatencyFrames()).
    std::int64_t LatencyFrames() const;

    // A new track: MediaInfo and NotifyNewMedia (with the open-state and
    // current-item notifications). The play state is left as it is.
    HRESULT NewMedia(LONG channels, LONG sampleRate, const std::string& title);
    // Records the state for the level record and notifies the object
    // (PlayStateChange), every time it is called. Starts Stopped.
    void SetPlayState(PlayState state);
    PlayState State() const { return state; }
    // The player's PositionChange notification (seconds).
    void NotifyPosition(double oldSeconds, double newSeconds);

    HRESULT SetPreset(LONG preset);
    LONG CurrentPreset() const;
    // Between frames; E_NOINTERFACE from a module without the setting.
    HRESULT SetLook(LONG look);
    LONG CurrentLook() const;
    // Between frames; E_NOINTERFACE from a module that can only draw its sky
    // (asking it for the sky is then S_OK).
    HRESULT SetBackground(Background background);
    Background CurrentBackground() const;
    void SetGainDb(float db) { analyzer.SetGainDb(db); }
    // Resizes the session's window (RenderWindowed draws at its size).
    void Resize(int width, int height);

    // One picture into the caller's DC (a DIB section selected in a memory
    // DC) and rectangle. The record is analysed first; MUST NOT be called
    // before Open succeeded (answers E_UNEXPECTED).
    HRESULT Render(const FrameTime& time, HDC dc, RECT* rect);
    HRESULT Render(const FrameTime& time, FrameTarget& target) { return Render(time, target.Dc(), target.Rect()); }
    // Into a frame of the session's own, made (or remade) at that size;
    // Frame() holds the picture afterwards (null before the first).
    HRESULT RenderOwnFrame(const FrameTime& time, int width, int height);
    const FrameTarget* Frame() const { return ownFrame.get(); }
    // A record the host made itself (a scripted session), as it is, at
    // `clockMs`: no analysis, no latency.
    HRESULT RenderRecord(const TimedLevel& record, DWORD clockMs, HDC dc, RECT* rect);
    // Into the session's window (RenderWindowed); its pixels through
    // HostWindowPixels(Window()).
    HRESULT RenderWindowed(const FrameTime& time);

    // The record handed to the object at the last render.
    const TimedLevel& Level() const { return *level; }
    HWND Window() const { return window; }
    EffectHost& Host() { return *host; }
    const EffectHost& Host() const { return *host; }

    // The orderly end (EffectHost::Close under the session's clock).
    // othersOpen: other sessions of this process still hold objects of the
    // module, so DllCanUnloadNow rightly answered S_FALSE.
    struct CloseResult {
        EffectHost::CloseReport report;
        bool othersOpen = false;
    };
    CloseResult Close();

    // Sessions open in this process.
    static int OpenCount();

  private:
    class ClockScope;
    void Analyze(const FrameTime& time);

    SessionOptions options;
    std::unique_ptr<EffectHost> host;
    LevelAnalyzer analyzer;
    SampleHistory history{65536};
    std::unique_ptr<TimedLevel> level = std::make_unique<TimedLevel>();
    std::unique_ptr<FrameTarget> ownFrame;
    HWND window = nullptr;
    bool ownWindow = false;
    int channels = 2, rate = 0;
    SampleFormat format = SampleFormat::f32;
    PlayState state = PlayState::Stopped;
    DWORD clockNow = 0;
    bool counted = false;
};

}  // namespace tvldrive
