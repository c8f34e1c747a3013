/*
 * Drives one visualization from opening to close: audio goes into the history, and each frame is
 * analysed into the level record, which is then handed to the host to draw. Calls that may run
 * module code are wrapped in a ClockScope, which publishes clockNow to the thread, so clockNow has
 * to be updated before the scope is made. Open undoes a partial start through Close, and a
 * process-wide atomic count tracks the sessions that opened successfully.
 */
#include "drive/Session.h"

#include "host/TovaluneBackground.h"

#include <PlatformHost.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tvldrive {

namespace {
// Atomic because sessions on different threads open and close without a shared lock.
std::atomic<int> openSessions{0};
}  // namespace

WMPPlayState EventState(PlayState state)
{
    switch (state) {
    case PlayState::Playing: return wmppsPlaying;
    case PlayState::Paused: return wmppsPaused;
    case PlayState::Stopped: break;
    }
    return wmppsStopped;
}

// The session's clock on this thread while the module runs: construction,
// every notification and every frame read it, and other threads keep theirs.
class Session::ClockScope {
  public:
    // The mode is remembered here so that the destructor clears the clock exactly when this
    // constructor set it. Scopes must not be nested: the inner one's end would clear the clock
    // while the outer one still needs it.
    explicit ClockScope(const Session& s) : driven(s.options.clock == ClockMode::Driven)
    {
        if (driven) HostSetThreadClock(s.clockNow);
    }
    ~ClockScope()
    {
        if (driven) HostClearThreadClock();
    }
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;

  private:
    bool driven;
};

Session::~Session()
{
    // Either one alone is enough reason to close, since a window can exist without a host.
    if (host || window) Close();
}

bool Session::Open(const SessionOptions& o, std::string& error)
{
    if (host || window) Close();
    options = o;
    if (!analyzer.IsValid()) {
        error = "cannot plan the spectrum analysis";
        return false;
    }
    analyzer.SetGainDb(options.gainDb);
    // A history shorter than one analysis block is raised to fftSize. The assignment also drops
    // audio from an earlier opening and restarts positions at 0.
    history = SampleHistory(std::max<std::size_t>(options.historyFrames, fftSize));
    clockNow = options.clockStart;
    state = PlayState::Stopped;
    window = options.window;
    ownWindow = window == nullptr;
    if (ownWindow) {
        window = HostCreateWindow("Tovalune", 0, 0, options.width, options.height, nullptr);
        if (window && !options.showWindow) HostShowWindow(window, FALSE);
    }
    if (!window) {
        error = "cannot make the visualization's window";
        return false;
    }
    host = std::make_unique<EffectHost>();
    HRESULT hr;
    {
        ClockScope clock(*this);
        // A class id counts only together with a path; with an empty path it is ignored and the
        // ordinary Open runs.
        hr = options.classId != CLSID{} && !options.modulePath.empty()
                 ? host->OpenFile(options.modulePath, options.classId, window, error)
                 : host->Open(options.modulePath, window, error);
        if (SUCCEEDED(hr) && options.preset >= 0 && FAILED(host->SetPreset(options.preset))) {
            error = "the visualization has no preset " + std::to_string(options.preset);
            hr = E_INVALIDARG;
        }
        // A visualization without looks is still shown, as it draws.
        if (SUCCEEDED(hr) && options.look >= 0) {
            HRESULT lookResult = host->SetLook(options.look);
            if (FAILED(lookResult) && lookResult != E_NOINTERFACE) {
                error = "the visualization has no look " + std::to_string(options.look);
                hr = lookResult;
            }
        }
        // Frames with alpha cannot be drawn by a module without the setting:
        // the host must know.
        if (SUCCEEDED(hr) && options.background != Background::Sky) {
            hr = host->SetBackground(TOVALUNE_BACKGROUND_TRANSPARENT);
            if (FAILED(hr)) error = "the visualization cannot draw a transparent background";
        }
    }
    // The clock scope above has already ended, so Close can make its own. counted is still false
    // here, so the failed session is not subtracted from the count.
    if (FAILED(hr)) {
        Close();
        return false;
    }
    counted = true;
    ++openSessions;
    return true;
}

void Session::SetInputFormat(int inChannels, int sampleRate, SampleFormat inFormat)
{
    // The stored frames are already stereo floats, so a new channel count or sample format can
    // follow the old audio; a new rate cannot, because positions count frames. The rate starts at
    // 0, so the first real rate also clears the history.
    if (sampleRate != rate) history.Reset(0);
    // At least 1, because Append ignores blocks with no channels.
    channels = std::max(1, inChannels);
    rate = sampleRate;
    format = inFormat;
}

void Session::PushAudio(const void* data, std::size_t frames) { history.Append(data, frames, channels, format); }

void Session::PushSilence(std::size_t frames) { history.AppendSilence(frames); }

void Session::ResetAudio(std::int64_t position) { history.Reset(position); }

// Widened before multiplying so that a large latency cannot overflow; 100 ms at 48000 Hz gives
// 4800 frames. The result is 0 until a rate is set.
std::int64_t Session::LatencyFrames() const { return static_cast<std::int64_t>(options.latencyMs) * rate / 1000; }

HRESULT Session::NewMedia(LONG mediaChannels, LONG sampleRate, const std::string& title)
{
    if (!IsOpen()) return E_UNEXPECTED;
    ClockScope clock(*this);
    return host->NewMedia(mediaChannels, sampleRate, title);
}

void Session::SetPlayState(PlayState next)
{
    // Kept even when nothing is open, though Open sets it back to Stopped.
    state = next;
    if (!IsOpen()) return;
    ClockScope clock(*this);
    host->SetPlayState(EventState(next));
}

void Session::NotifyPosition(double oldSeconds, double newSeconds)
{
    if (!IsOpen()) return;
    ClockScope clock(*this);
    host->Core().FirePositionChange(oldSeconds, newSeconds);
}

HRESULT Session::SetPreset(LONG preset)
{
    if (!IsOpen()) return E_UNEXPECTED;
    ClockScope clock(*this);
    return host->SetPreset(preset);
}

HRESULT Session::SetLook(LONG look)
{
    if (!IsOpen()) return E_UNEXPECTED;
    ClockScope clock(*this);
    return host->SetLook(look);
}

LONG Session::CurrentLook() const { return IsOpen() ? host->CurrentLook() : -1; }

HRESULT Session::SetBackground(Background background)
{
    if (!IsOpen()) return E_UNEXPECTED;
    ClockScope clock(*this);
    const HRESULT hr = host->SetBackground(background == Background::Transparent ? TOVALUNE_BACKGROUND_TRANSPARENT
                                                                                 : TOVALUNE_BACKGROUND_SKY);
    return hr == E_NOINTERFACE && background == Background::Sky ? S_OK : hr;
}

Background Session::CurrentBackground() const
{
    return IsOpen() && host->CurrentBackground() == TOVALUNE_BACKGROUND_TRANSPARENT ? Background::Transparent
                                                                                    : Background::Sky;
}

LONG Session::CurrentPreset() const
{
    if (!IsOpen()) return -1;
    ClockScope clock(*this);
    return host->CurrentPreset();
}

void Session::Resize(int width, int height)
{
    if (window) HostResizeWindow(window, width, height);
}

// The one place the latency is applied: the record shows the sound of
// mediaFrame less the latency; what is not in the history is silence.
void Session::Analyze(const FrameTime& time)
{
    // The analyzer takes an index into the held frames, not an absolute position: media frame
    // 96000 less 4800 is 91200, which is index 71200 when the history begins at 20000. The index
    // can be negative or past the held frames.
    const std::int64_t end = time.mediaFrame - LatencyFrames();
    analyzer.Analyze(history.Data(), history.FrameCount(), 2, end - history.Begin(), static_cast<int>(state),
                     time.timeStamp100ns, *level);
    // Stays in force after the frame, so notifications sent before the next one see this frame's
    // time.
    clockNow = time.clockMs;
}

HRESULT Session::Render(const FrameTime& time, HDC dc, RECT* rect)
{
    if (!IsOpen()) return E_UNEXPECTED;
    // Must come before the scope, which would otherwise publish the previous frame's clock.
    Analyze(time);
    ClockScope clock(*this);
    return host->Render(level.get(), dc, rect);
}

HRESULT Session::RenderOwnFrame(const FrameTime& time, int width, int height)
{
    if (!IsOpen()) return E_UNEXPECTED;
    // The frame is reused while the size stays the same, so each render overwrites the last
    // picture.
    if (!ownFrame || ownFrame->Width() != width || ownFrame->Height() != height) {
        ownFrame = std::make_unique<FrameTarget>();
        if (!ownFrame->Create(width, height)) {
            // Dropped so that Frame() answers null and the next call tries again, instead of
            // matching a half-made target.
            ownFrame.reset();
            return E_OUTOFMEMORY;
        }
    }
    return Render(time, *ownFrame);
}

HRESULT Session::RenderRecord(const TimedLevel& record, DWORD clockMs, HDC dc, RECT* rect)
{
    if (!IsOpen()) return E_UNEXPECTED;
    *level = record;
    // Set by hand because this path skips Analyze, which otherwise does it.
    clockNow = clockMs;
    ClockScope clock(*this);
    return host->Render(level.get(), dc, rect);
}

HRESULT Session::RenderWindowed(const FrameTime& time)
{
    if (!IsOpen()) return E_UNEXPECTED;
    Analyze(time);
    ClockScope clock(*this);
    return host->RenderWindowed(level.get());
}

// May be called with nothing open, and then returns a default result. The history, the level
// record and the session's own frame are kept, so the last picture can still be read afterwards.
Session::CloseResult Session::Close()
{
    CloseResult result;
    if (host) {
        ClockScope clock(*this);
        result.report = host->Close();
        // Released inside the scope, so that its destruction also runs under the session's clock,
        // and before the window it was given is destroyed.
        host.reset();
    }
    if (counted) {
        // With two sessions open, the first to close brings the count to 1 and reports true; the
        // second reaches 0 and reports false.
        result.othersOpen = --openSessions > 0;
        counted = false;
    }
    // A caller's window is only forgotten, not destroyed.
    if (window && ownWindow) DestroyWindow(window);
    window = nullptr;
    ownWindow = false;
    return result;
}

int Session::OpenCount() { return openSessions.load(); }

}  // namespace tvldrive
