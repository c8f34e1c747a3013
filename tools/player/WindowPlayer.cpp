// The window: the visualization with the music playing through SDL, or with
// live audio from a capture device. The pieces: WindowPresenter (the window
// and its picture), AudioOutput (the sound and the media time), a drive
// session (the module, the analysis, live input) and KeyTable (the keys).
#include "tools/player/AudioOutput.h"
#include "drive/EffectHost.h"
#include "tools/player/KeyTable.h"
#include "drive/Session.h"
#include "tools/player/Player.h"
#include "tools/player/PlayerConfig.h"
#include "tools/player/PngFile.h"
#include "tools/player/StreamFeed.h"
#include "tools/player/WindowPresenter.h"

#include <PlatformHost.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace tvlplayer {

using namespace tvldrive;

namespace {

// Picks a capture device or opens the files' sound, opens the window and session, then draws one
// picture per loop until something sets the quit flag. RunWindow owns the order: video, audio
// subsystem, presenter, session, sound, frame loop, then teardown in front of SDL_Quit. A
// WindowRun is passed through the helpers and carries the state they share. In each pass events
// and keys change that state first, then the media time is read from the sound or the live input,
// the session is fed up to it and rendered, and the presenter shows the pixels.
constexpr int captureRate = 48000;

// Ignores case, and a null name counts as no monitor, so callers can pass SDL's answer unchecked.
bool IsMonitor(const char* name) { return name && SDL_strcasestr(name, "monitor") != nullptr; }

// The capture device to open: the one named, else the default output's
// monitor where the system offers one, else the default input (null).
std::string ChooseCaptureDevice(const std::string& requested, bool& found)
{
    found = true;
    int n = SDL_GetNumAudioDevices(1);
    if (!requested.empty()) {
        for (int i = 0; i < n; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 1);
            // An exact name is tried before a number, so a device whose name is itself a number
            // can still be chosen by it.
            if (name && requested == name) return name;
        }
        // A number picks from the listed devices.
        char* end = nullptr;
        long index = std::strtol(requested.c_str(), &end, 10);
        // The whole text must be a number within the list: with three devices "2" picks the last,
        // while "3" and "2nd" fall through to not found.
        if (*end == '\0' && index >= 0 && index < n) return SDL_GetAudioDeviceName(static_cast<int>(index), 1);
        found = false;
        return requested;
    }
    // PulseAudio and PipeWire call it "Monitor of <the output's name>".
    std::string wanted;
    char* output = nullptr;
    SDL_AudioSpec spec{};
    // SDL allocates the name and the caller must free it. When the query fails, `wanted` stays
    // empty and the first monitor in the list is taken.
    if (SDL_GetDefaultAudioInfo(&output, &spec, 0) == 0 && output) {
        wanted = std::string("Monitor of ") + output;
        SDL_free(output);
    }
    std::string firstMonitor;
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (!IsMonitor(name)) continue;
        // The default output's own monitor ends the search at once; another monitor is only
        // remembered, since the matching one may come later in the list.
        if (!wanted.empty() && wanted == name) return name;
        if (firstMonitor.empty()) firstMonitor = name;
    }
    return firstMonitor;
}

// Newer SDL lists the outputs' monitors among the capture devices only when asked.
void AskForMonitors() { SDL_SetHint("SDL_AUDIO_INCLUDE_MONITORS", "1"); }

}  // namespace

int RunListDevices()
{
    // The hint has to be set before SDL's audio starts, or the device list is built without it.
    AskForMonitors();
    QuietAlsaErrors();
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "tovalune-player: no audio: %s\n", SDL_GetError());
        return 1;
    }
    int n = SDL_GetNumAudioDevices(1);
    std::printf("Audio capture devices (%s):\n", SDL_GetCurrentAudioDriver());
    if (n <= 0) std::printf("  (none listed; --capture uses the default input)\n");
    bool monitor = false;
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        bool m = IsMonitor(name);
        if (m && !monitor) {
            std::printf("  %d: %s   [default for --capture]\n", i, name ? name : "?");
            monitor = true;
        } else {
            std::printf("  %d: %s\n", i, name ? name : "?");
        }
    }
    SDL_Quit();
    return 0;
}

namespace {

const char* noAudioServer =
    "start PulseAudio or PipeWire (for example: systemctl --user start pipewire pipewire-pulse)";

void Screenshot(HWND window)
{
    int pw = 0, ph = 0;
    const DWORD* pixels = HostWindowPixels(window, &pw, &ph);
    std::time_t now = std::time(nullptr);
    char name[64];
    // The name has no directory, so the picture lands in the working directory. It takes 28
    // characters, well inside the buffer.
    std::strftime(name, sizeof name, "tovalune-%Y%m%d-%H%M%S.png", std::localtime(&now));
    std::string err;
    if (WritePng(name, reinterpret_cast<const std::uint32_t*>(pixels), pw, ph, err))
        std::fprintf(stderr, "saved %s\n", name);
    else
        std::fprintf(stderr, "tovalune-player: %s\n", err.c_str());
}

}  // namespace

namespace {

// One window run: the picture, the session, the sound and what the title shows.
struct WindowRun {
    // Options, input and hooks are borrowed, not copied, and must outlive the run. Hooks may be
    // null, so every use tests them first.
    WindowRun(const PlayerOptions& o, const PlayerInput* i, WindowHooks* h) : options(o), input(i), hooks(h) {}
    const PlayerOptions& options;
    const PlayerInput* input;
    WindowHooks* hooks;
    WindowPresenter presenter;
    Session session;
    AudioOutput audio;
    std::unique_ptr<StreamFeed> feed;        // for the analysis
    std::unique_ptr<StreamFeed> deviceFeed;  // for the sound device, ahead of it
    std::string readError;
    int width = 0, height = 0, rate = 0;
    std::int64_t totalFrames = 0;
    // No track has this index, so the first picture that is not stopped announces its track to the
    // session.
    std::size_t currentTrack = static_cast<std::size_t>(-1);
    // The huge `slowestFps` means that no full second after the first has been measured; RunFrames
    // leaves it out of the timing line then.
    double shownFps = 0.0, slowestFps = 1e9;
    // Differs from any real preset and from -1, so the first UpdateTitle reports the starting
    // preset to the hooks.
    int lastPresetShown = -100;
    int result = 0;
    bool quit = false;

    // Keeps the sound and the visualization in the same state. A request for the state the sound
    // already has does nothing, so the session hears of changes only.
    void SetPlay(PlayState next)
    {
        if (next == audio.State()) return;
        audio.SetState(next);
        session.SetPlayState(next);
    }
    void UpdateTitle()
    {
        LONG preset = session.CurrentPreset();
        std::string title = session.Host().Title();
        if (preset >= 0) title += " \xE2\x80\x94 " + session.Host().PresetTitle(preset);
        char tail[64];
        std::snprintf(tail, sizeof tail, " \xE2\x80\x94 %.0f fps", shownFps);
        title += tail;
        if (audio.State() == PlayState::Paused) title += " (paused)";
        if (audio.State() == PlayState::Stopped) title += " (stopped)";
        presenter.SetTitle(title);
        // UpdateTitle also runs every second for the frame rate, so the hook gets a preset only
        // when it differs from the last one shown.
        if (hooks && preset != lastPresetShown) hooks->presetsShown.push_back(static_cast<int>(preset));
        lastPresetShown = static_cast<int>(preset);
    }
};

// The visualization in a shown window of the presenter's size; 0 or the exit code.
int OpenWindowSession(WindowRun& r)
{
    std::string error;
    SessionOptions so;
    so.modulePath = r.options.modulePath;
    so.width = r.width;
    so.height = r.height;
    so.showWindow = true;
    so.gainDb = r.options.gainDb;
    so.look = r.options.look;
    // Live input cannot show what is not heard yet.
    so.latencyMs = r.options.capture ? std::max(0, r.options.latencyMs) : r.options.latencyMs;
    so.clock = ClockMode::Real;
    if (!r.session.Open(so, error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }
    // A negative option means that none was given. A preset the module refuses ends the run with
    // 2, the same code as an unknown capture device.
    const int startPreset = r.options.preset >= 0 ? r.options.preset : defaultPreset;
    if (FAILED(r.session.SetPreset(startPreset))) {
        std::fprintf(stderr, "tovalune-player: the visualization has no preset %d\n", startPreset);
        return 2;
    }
    return 0;
}

// Sound out (the files) or in (capture); 0 or the exit code.
int OpenWindowAudio(WindowRun& r, bool audioOk)
{
    const PlayerOptions& options = r.options;
    std::string error;
    r.rate = r.input ? r.input->sampleRate : captureRate;
    if (r.input) {
        r.feed = std::make_unique<StreamFeed>();
        r.deviceFeed = std::make_unique<StreamFeed>();
        // Two feeds read the same input, each at its own position: the device's reads run ahead of
        // the picture, while the analysis follows the media time.
        if (!r.feed->Open(*r.input, error) || !r.deviceFeed->Open(*r.input, error)) {
            std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
            return 1;
        }
        r.feed->Attach(r.session);
        // From here on the feed's rate and length count, not the input's; seeks and the reported
        // positions are computed from them.
        r.rate = r.feed->SampleRate();
        r.totalFrames = r.feed->FrameCount();
    } else {
        // Stereo float, the form in which NextFrameTime pushes the captured frames.
        r.session.SetInputFormat(2, r.rate, SampleFormat::f32);
    }
    // RunWindow has already turned away capture without audio, so only files get here; they play
    // on silently instead of failing.
    if (!audioOk) {
        if (r.input) r.audio.OpenPlaybackSilent(r.totalFrames, r.rate);
        return 0;
    }
    if (!options.capture) {
        StreamFeed* device = r.deviceFeed.get();
        // The callback keeps a bare pointer to the feed and a reference to the run, so neither may
        // be replaced while the sound can still read. Its read errors land in `readError`, which
        // NextFrameTime checks at each picture.
        r.audio.OpenPlayback([device, &r](std::int64_t pos, float* out,
                                          std::int64_t n) { return device->ReadAt(pos, out, n, r.readError); },
                             r.totalFrames, r.rate);
        return 0;
    }
    bool found = true;
    std::string name = ChooseCaptureDevice(options.captureDevice, found);
    if (!found) {
        std::fprintf(stderr, "tovalune-player: no capture device '%s' (see --list-devices)\n",
                     options.captureDevice.c_str());
        return 2;
    }
    if (!r.audio.OpenCapture(name, r.rate, error)) {
        std::fprintf(stderr, "tovalune-player: cannot open the capture device (%s); %s\n", error.c_str(),
                     noAudioServer);
        return 1;
    }
    std::fprintf(stderr, "capturing from %s\n", name.empty() ? "the default input" : name.c_str());
    return 0;
}

void Seek(WindowRun& r, int seconds)
{
    // Taken before the seek moves it, because the session is told both the old and the new
    // position.
    std::int64_t from = r.audio.MediaPosition();
    // May fall outside the stream; only the position told to the session is clamped here. At 44100
    // Hz, 5 seconds back from frame 88200 gives -132300, reported as 0 seconds.
    std::int64_t to = from + seconds * static_cast<std::int64_t>(r.rate);
    if (r.audio.State() == PlayState::Playing)
        r.audio.SeekTo(to);
    else
        r.audio.SetPausedPosition(to);
    r.session.NotifyPosition(static_cast<double>(from) / r.rate,
                             static_cast<double>(std::clamp<std::int64_t>(to, 0, r.totalFrames)) / r.rate);
}

void HandleKey(WindowRun& r, const SDL_KeyboardEvent& key)
{
    WindowCommand command = KeyCommand(key.keysym.sym, key.keysym.mod, r.options.capture);
    switch (command.action) {
    case WindowAction::Preset:
        r.session.SetPreset(static_cast<LONG>(command.preset));
        r.UpdateTitle();
        break;
    case WindowAction::Look:
        // A module without looks keeps drawing as it does.
        if (r.session.CurrentLook() >= 0)
            r.session.SetLook(r.session.CurrentLook() == lookClassic ? lookProportional : lookClassic);
        // Recorded even when the module has no looks and nothing changed, so each press of the key
        // leaves one entry.
        if (r.hooks) r.hooks->looksShown.push_back(static_cast<int>(r.session.CurrentLook()));
        break;
    case WindowAction::Fullscreen: r.presenter.ToggleFullscreen(); break;
    case WindowAction::Screenshot: Screenshot(r.session.Window()); break;
    case WindowAction::Quit: r.quit = true; break;
    case WindowAction::PauseResume:
        // Anything but playing turns into playing, so the same key also starts again after a stop.
        r.SetPlay(r.audio.State() == PlayState::Playing ? PlayState::Paused : PlayState::Playing);
        r.UpdateTitle();
        break;
    case WindowAction::Stop:
        r.SetPlay(PlayState::Stopped);
        r.UpdateTitle();
        break;
    case WindowAction::SeekBack: Seek(r, -5); break;
    case WindowAction::SeekForward: Seek(r, 5); break;
    case WindowAction::None: break;
    }
}

void PollEvents(WindowRun& r)
{
    SDL_Event ev;
    std::string error;
    // Empties the queue before drawing. A quit or a presenter error does not break off the loop;
    // RunFrames tests the flag afterwards.
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT) r.quit = true;
        bool resized = false;
        if (!r.presenter.HandleEvent(ev, resized, error)) {
            std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
            r.result = 1;
            r.quit = true;
        }
        if (resized) {
            r.width = r.presenter.Width();
            r.height = r.presenter.Height();
            // The session takes the presenter's new size before the next picture, and `width` and
            // `height` follow for the timing line.
            r.session.Resize(r.width, r.height);
        }
        if (ev.type == SDL_KEYDOWN) HandleKey(r, ev.key);
    }
    if (gInterrupted) r.quit = true;
}

// The media time of this picture, with the track and state it brings.
FrameTime NextFrameTime(WindowRun& r)
{
    if (r.options.capture) {
        // Drained before AudioEnd is read, so the picture's time includes the sound that has just
        // arrived.
        r.audio.DrainCapture([&](const float* frames, std::size_t n) { r.session.PushAudio(frames, n); });
        // Milliseconds become units of 100 ns: 1500 ms gives 15,000,000.
        return FrameTime{r.session.AudioEnd(), static_cast<std::int64_t>(SDL_GetTicks64()) * 10000, 0};
    }
    r.audio.Feed();
    // A decoder learns a lossy file's exact length as it reaches the end.
    r.totalFrames = r.feed->FrameCount();
    r.audio.SetTotalFrames(r.totalFrames);
    std::int64_t pos = r.audio.MediaPosition();
    // Compared with the length just refreshed above. At the end the sound stops and this picture
    // is already drawn for position 0.
    if (r.audio.State() == PlayState::Playing && pos >= r.totalFrames) {
        r.SetPlay(PlayState::Stopped);
        r.UpdateTitle();
        pos = 0;
    }
    // While stopped the track is left alone, so the position going back to 0 does not announce the
    // first track.
    if (r.audio.State() != PlayState::Stopped) {
        std::size_t track = r.feed->Stream().TrackAt(pos);
        if (track != r.currentTrack) {
            r.currentTrack = track;
            const StreamTrack& t = r.feed->Stream().Track(track);
            r.session.NewMedia(t.sourceChannels, t.sourceSampleRate, t.title);
            // Told to the session directly: SetPlay compares with the sound's state and would do
            // nothing while the sound is already playing.
            r.session.SetPlayState(PlayState::Playing);
        }
    }
    // `readError` may also come from the sound device's feed, so it is tested even when this feed
    // succeeds. The current picture is still drawn; RunWindow prints the error and returns 1.
    if (!r.feed->FeedFor(r.session, pos, r.readError) || !r.readError.empty()) r.quit = true;
    return FrameTime{pos, r.feed->TimeStamp(pos), 0};
}

void DrawFrame(WindowRun& r, long frame)
{
    // The argument does the feeding: NextFrameTime hands the session its audio, track and state
    // before the picture is rendered. The pixels must be fetched after this.
    r.session.RenderWindowed(NextFrameTime(r));
    if (r.hooks && r.hooks->onLevel) r.hooks->onLevel(r.session.Level());
    int pw = 0, ph = 0;
    const DWORD* pixels = HostWindowPixels(r.session.Window(), &pw, &ph);
    r.presenter.Present(reinterpret_cast<const std::uint32_t*>(pixels), pw, ph);
    if (r.hooks) {
        r.hooks->framesShown = frame;
        r.hooks->window = r.presenter.Window();
        r.hooks->width = pw;
        r.hooks->height = ph;
    }
}

// The frames until a quit, --frames or an interrupt, at the display's rate.
void RunFrames(WindowRun& r)
{
    const double counterRate = static_cast<double>(SDL_GetPerformanceFrequency());
    const double frameSeconds = r.presenter.FrameSeconds();
    long frame = 0, fpsFrames = 0;
    std::uint64_t fpsStart = SDL_GetPerformanceCounter();
    std::uint64_t frameTick = fpsStart;
    const std::uint64_t loopStart = frameTick;
    while (!r.quit) {
        PollEvents(r);
        // Tested again so that no picture is drawn after a key, a closed window or an interrupt
        // asked to quit.
        if (r.quit) break;
        DrawFrame(r, ++frame);
        ++fpsFrames;
        std::uint64_t now = SDL_GetPerformanceCounter();
        double since = static_cast<double>(now - fpsStart) / counterRate;
        if (since >= 1.0) {
            // Divided by the time really passed, since a frame seldom ends exactly on the second:
            // 61 frames in 1.02 s show as 60 fps.
            r.shownFps = fpsFrames / since;
            // The first second includes starting up.
            if (frame > fpsFrames) r.slowestFps = std::min(r.slowestFps, r.shownFps);
            fpsFrames = 0;
            fpsStart = now;
            r.UpdateTitle();
        }
        if (r.hooks && r.hooks->onFrame) r.hooks->onFrame(frame);
        if (r.options.frames > 0 && frame >= r.options.frames) r.quit = true;
        // Hold the display's rate (60 when unknown); some drivers claim vsync
        // and do not wait. Each frame is due one refresh after the last was
        // due, so a late frame is made up by the next ones (not once late
        // by more than a frame). A test with --frames runs as fast as it can.
        if (r.options.frames < 0) {
            // At 60 Hz with a counter of 1,000,000,000 ticks a second this adds 16,666,666. A
            // frame 5 ms late leaves the next a wait of up to about 11.7 ms; one 20 ms late starts
            // the schedule afresh from now.
            frameTick += static_cast<std::uint64_t>(frameSeconds * counterRate);
            // Read again because the title and the frame hook may have taken time since the last
            // reading.
            now = SDL_GetPerformanceCounter();
            if (now < frameTick)
                SDL_Delay(static_cast<Uint32>(static_cast<double>(frameTick - now) / counterRate * 1000));
            else if (static_cast<double>(now - frameTick) / counterRate > frameSeconds)
                frameTick = now;
        }
    }
    if (r.options.timing && frame > 0) {
        double spent = static_cast<double>(SDL_GetPerformanceCounter() - loopStart) / counterRate;
        std::fprintf(stderr, "timing: window %dx%d, %ld frames, %.1f frames/s (%s, %s)", r.width, r.height, frame,
                     frame / spent, r.presenter.PathName(), r.presenter.Vsync() ? "vsync" : "no vsync");
        if (r.slowestFps < 1e9) std::fprintf(stderr, "; the slowest second %.1f", r.slowestFps);
        std::fputc('\n', stderr);
    }
}

// The next window starts where this one ended.
void SaveWindow(WindowRun& r)
{
    // A run that failed keeps the earlier settings. The session must still be open, since its
    // current preset is what gets saved.
    if (r.result != 0 || !r.session.IsOpen()) return;
    LONG preset = r.session.CurrentPreset();
    std::string why;
    // The windowed size is stored, so leaving from fullscreen does not make the next window as
    // large as the screen.
    if (preset >= 0 && !SaveWindowState(PlayerConfigPath(), static_cast<int>(preset), r.presenter.WindowedWidth(),
                                        r.presenter.WindowedHeight(), why))
        std::fprintf(stderr, "tovalune-player: cannot keep the window's settings: %s\n", why.c_str());
}

// The window for the presenter and the session; 0 or the exit code.
int OpenWindowRun(WindowRun& r, bool audioOk)
{
    std::string error;
    const PlayerOptions& options = r.options;
    int width = options.sizeGiven ? options.width : 1280;
    int height = options.sizeGiven ? options.height : 720;
    if (!r.presenter.Open(width, height, options.fullscreen, error)) {
        std::fprintf(stderr,
                     "tovalune-player: cannot open a window (%s).\n"
                     "Render offline instead: --video FILE.mp4 for a video, --out DIR for PNG frames.\n",
                     error.c_str());
        // Negative sets a window that would not open apart from the session's and the sound's exit
        // codes; RunWindow turns it into 1.
        return -1;
    }
    r.width = r.presenter.Width();
    r.height = r.presenter.Height();
    // The session comes first because opening the sound attaches the feed to it or sets its input
    // format.
    int rc = OpenWindowSession(r);
    if (rc == 0) rc = OpenWindowAudio(r, audioOk);
    return rc;
}

}  // namespace

// `input` must be given unless the options ask for capture: without capture each picture reads
// from the feed that is opened from it. Returns the process's exit code, and SDL is shut down on
// every path once video has started.
int RunWindow(const PlayerOptions& options, const PlayerInput* input, WindowHooks* hooks)
{
    std::string reason;
    if (!WindowPresenter::StartVideo(reason)) {
        std::fprintf(stderr,
                     "tovalune-player: no display to open a window on (%s).\n"
                     "Render offline instead: --video FILE.mp4 for a video, --out DIR for PNG frames.\n",
                     reason.c_str());
        return 1;
    }
    AskForMonitors();
    QuietAlsaErrors();
    // Not fatal for files, which then play without sound; only capture needs the audio subsystem.
    bool audioOk = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (options.capture && !audioOk) {
        std::fprintf(stderr, "tovalune-player: no audio server for --capture (%s); %s\n", SDL_GetError(),
                     noAudioServer);
        SDL_Quit();
        return 1;
    }
    int result = 0;
    {
        auto run = std::make_unique<WindowRun>(options, input, hooks);
        // Cleared so that an interrupt left from an earlier run does not end this one at its first
        // poll.
        gInterrupted = false;
        result = OpenWindowRun(*run, audioOk);
        if (result < 0) {
            // The run holds the window and the sound, so it has to go before SDL is shut down. The
            // inner block does the same for the normal path.
            run.reset();
            SDL_Quit();
            return 1;
        }
        if (result == 0) {
            run->audio.Start();
            if (options.capture) {
                // Live input has no tracks, so its title and state are set once here; files get
                // theirs from NextFrameTime as each track begins.
                run->session.NewMedia(2, run->rate, "Live input");
                run->session.SetPlayState(PlayState::Playing);
            } else if (options.start > 0) {
                // Seconds to frames at the feed's rate: 12.5 s at 44100 Hz is frame 551250.
                run->audio.SeekTo(static_cast<std::int64_t>(options.start * run->rate));
            }
            run->UpdateTitle();
            if (hooks) hooks->looksShown.push_back(static_cast<int>(run->session.CurrentLook()));
            RunFrames(*run);
            result = run->result;
            if (!run->readError.empty()) {
                std::fprintf(stderr, "tovalune-player: %s\n", run->readError.c_str());
                result = 1;
            }
            // Before Close, because SaveWindow skips a session that is no longer open.
            SaveWindow(*run);
        }
        // Also reached when the session or the sound failed to open; `result` then still holds
        // their exit code.
        run->session.Close();
    }
    SDL_Quit();
    return result;
}

}  // namespace tvlplayer
