// The window: the visualization with the music playing through SDL, or with
// live audio from a capture device. The pieces: WindowPresenter (the window
// and its picture), AudioOutput (the sound and the media time),
// CaptureBuffer (live input) and KeyTable (the keys).
#include "tools/player/AudioOutput.h"
#include "tools/player/CaptureBuffer.h"
#include "drive/EffectHost.h"
#include "tools/player/KeyTable.h"
#include "drive/LevelAnalyzer.h"
#include "tools/player/Player.h"
#include "tools/player/PlayerConfig.h"
#include "tools/player/PngFile.h"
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

constexpr int captureRate = 48000;
constexpr std::size_t captureRingFrames = 16384;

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
            if (name && requested == name) return name;
        }
        // A number picks from the listed devices.
        char* end = nullptr;
        long index = std::strtol(requested.c_str(), &end, 10);
        if (*end == '\0' && index >= 0 && index < n) return SDL_GetAudioDeviceName(static_cast<int>(index), 1);
        found = false;
        return requested;
    }
    // PulseAudio and PipeWire call it "Monitor of <the output's name>".
    std::string wanted;
    char* output = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&output, &spec, 0) == 0 && output) {
        wanted = std::string("Monitor of ") + output;
        SDL_free(output);
    }
    std::string firstMonitor;
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (!IsMonitor(name)) continue;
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
    AskForMonitors();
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
    std::strftime(name, sizeof name, "tovalune-%Y%m%d-%H%M%S.png", std::localtime(&now));
    std::string err;
    if (WritePng(name, reinterpret_cast<const std::uint32_t*>(pixels), pw, ph, err))
        std::fprintf(stderr, "saved %s\n", name);
    else
        std::fprintf(stderr, "tovalune-player: %s\n", err.c_str());
}

}  // namespace

int RunWindow(const PlayerOptions& options, const Playlist* playlist, WindowHooks* hooks)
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
    bool audioOk = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (options.capture && !audioOk) {
        std::fprintf(stderr, "tovalune-player: no audio server for --capture (%s); %s\n", SDL_GetError(),
                     noAudioServer);
        SDL_Quit();
        return 1;
    }

    int result = 0;
    std::string error;
    {
        WindowPresenter presenter;
        int width = options.sizeGiven ? options.width : 1280;
        int height = options.sizeGiven ? options.height : 720;
        if (!presenter.Open(width, height, options.fullscreen, error)) {
            std::fprintf(stderr,
                         "tovalune-player: cannot open a window (%s).\n"
                         "Render offline instead: --video FILE.mp4 for a video, --out DIR for PNG frames.\n",
                         error.c_str());
            SDL_Quit();
            return 1;
        }
        width = presenter.Width();
        height = presenter.Height();

        HWND window = HostCreateWindow("Tovalune", 0, 0, width, height, nullptr);
        auto host = std::make_unique<EffectHost>();
        if (!window) {
            std::fprintf(stderr, "tovalune-player: cannot make the picture: %s\n", SDL_GetError());
            result = 1;
        } else if (FAILED(host->Open(options.modulePath, window, error))) {
            std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
            result = 1;
        }
        const int startPreset = options.preset >= 0 ? options.preset : defaultPreset;
        if (result == 0 && FAILED(host->SetPreset(startPreset))) {
            std::fprintf(stderr, "tovalune-player: the visualization has no preset %d\n", startPreset);
            result = 2;
        }

        // Audio out (playlist) or in (capture).
        AudioOutput audio;
        const int rate = playlist ? playlist->sampleRate : captureRate;
        CaptureBuffer captured(captureRingFrames);
        if (result == 0 && audioOk) {
            if (options.capture) {
                bool found = true;
                std::string name = ChooseCaptureDevice(options.captureDevice, found);
                if (!found) {
                    std::fprintf(stderr, "tovalune-player: no capture device '%s' (see --list-devices)\n",
                                 options.captureDevice.c_str());
                    result = 2;
                } else if (!audio.OpenCapture(name, rate, error)) {
                    std::fprintf(stderr, "tovalune-player: cannot open the capture device (%s); %s\n", error.c_str(),
                                 noAudioServer);
                    result = 1;
                } else {
                    std::fprintf(stderr, "capturing from %s\n", name.empty() ? "the default input" : name.c_str());
                }
            } else {
                audio.OpenPlayback(playlist->timeline.data(), static_cast<std::int64_t>(playlist->FrameCount()), rate);
            }
        } else if (playlist) {
            audio.OpenPlaybackSilent(playlist->timeline.data(), static_cast<std::int64_t>(playlist->FrameCount()),
                                     rate);
        }

        gInterrupted = false;
        const std::int64_t totalFrames = playlist ? static_cast<std::int64_t>(playlist->FrameCount()) : 0;
        std::size_t currentTrack = static_cast<std::size_t>(-1);
        auto level = std::make_unique<TimedLevel>();
        LevelAnalyzer analyzer;
        analyzer.SetGainDb(options.gainDb);
        const double counterRate = static_cast<double>(SDL_GetPerformanceFrequency());
        long frame = 0, fpsFrames = 0;
        std::uint64_t fpsStart = SDL_GetPerformanceCounter();
        double shownFps = 0.0, slowestFps = 1e9;
        int lastPresetShown = -100;
        bool quit = result != 0;
        const std::int64_t latencyFrames = static_cast<std::int64_t>(options.latencyMs) * rate / 1000;

        auto setPlay = [&](PlayState next) {
            if (next == audio.State()) return;
            audio.SetState(next);
            host->SetPlayState(next == PlayState::Playing  ? wmppsPlaying
                               : next == PlayState::Paused ? wmppsPaused
                                                           : wmppsStopped);
        };
        auto updateTitle = [&]() {
            LONG preset = host->CurrentPreset();
            std::string title = host->Title();
            if (preset >= 0) title += " \xE2\x80\x94 " + host->PresetTitle(preset);
            char tail[64];
            std::snprintf(tail, sizeof tail, " \xE2\x80\x94 %.0f fps", shownFps);
            title += tail;
            if (audio.State() == PlayState::Paused) title += " (paused)";
            if (audio.State() == PlayState::Stopped) title += " (stopped)";
            presenter.SetTitle(title);
            if (hooks && preset != lastPresetShown) hooks->presetsShown.push_back(static_cast<int>(preset));
            lastPresetShown = static_cast<int>(preset);
        };

        if (!quit) {
            audio.Start();
            if (options.capture) {
                host->NewMedia(2, rate, "Live input");
                host->SetPlayState(wmppsPlaying);
            } else if (options.start > 0) {
                audio.SeekTo(static_cast<std::int64_t>(options.start * rate));
            }
            updateTitle();
        }
        const double frameSeconds = presenter.FrameSeconds();
        std::uint64_t frameTick = SDL_GetPerformanceCounter();
        const std::uint64_t loopStart = frameTick;
        while (!quit) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                if (ev.type == SDL_QUIT) quit = true;
                bool resized = false;
                if (!presenter.HandleEvent(ev, resized, error)) {
                    std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
                    result = 1;
                    quit = true;
                }
                if (resized) {
                    width = presenter.Width();
                    height = presenter.Height();
                    HostResizeWindow(window, width, height);
                }
                if (ev.type != SDL_KEYDOWN) continue;
                WindowCommand command = KeyCommand(ev.key.keysym.sym, ev.key.keysym.mod, options.capture);
                switch (command.action) {
                case WindowAction::Preset:
                    host->SetPreset(static_cast<LONG>(command.preset));
                    updateTitle();
                    break;
                case WindowAction::Fullscreen: presenter.ToggleFullscreen(); break;
                case WindowAction::Screenshot: Screenshot(window); break;
                case WindowAction::Quit: quit = true; break;
                case WindowAction::PauseResume:
                    setPlay(audio.State() == PlayState::Playing ? PlayState::Paused : PlayState::Playing);
                    updateTitle();
                    break;
                case WindowAction::Stop:
                    setPlay(PlayState::Stopped);
                    updateTitle();
                    break;
                case WindowAction::SeekBack:
                case WindowAction::SeekForward: {
                    std::int64_t from = audio.MediaPosition();
                    std::int64_t to =
                        from + (command.action == WindowAction::SeekBack ? -5 : 5) * static_cast<std::int64_t>(rate);
                    if (audio.State() == PlayState::Playing)
                        audio.SeekTo(to);
                    else
                        audio.SetPausedPosition(to);
                    host->Core().FirePositionChange(static_cast<double>(from) / rate,
                                                    static_cast<double>(std::clamp<std::int64_t>(to, 0, totalFrames)) /
                                                        rate);
                    break;
                }
                case WindowAction::None: break;
                }
            }
            if (gInterrupted) quit = true;
            if (quit) break;

            const PlayState play = audio.State();
            int state = play == PlayState::Playing ? 2 : play == PlayState::Paused ? 1 : 0;
            if (options.capture) {
                audio.DrainCapture(captured);
                std::int64_t end =
                    static_cast<std::int64_t>(captured.Frames()) - std::max<std::int64_t>(0, latencyFrames);
                analyzer.Analyze(captured.Ordered(), captured.Frames(), 2, std::max<std::int64_t>(end, 0), 2,
                                 static_cast<std::int64_t>(SDL_GetTicks64()) * 10000, *level);
            } else {
                audio.Feed();
                std::int64_t pos = audio.MediaPosition();
                if (play == PlayState::Playing && pos >= totalFrames) {
                    setPlay(PlayState::Stopped);
                    updateTitle();
                    state = 0;
                    pos = 0;
                }
                if (state != 0) {
                    std::size_t track = playlist->TrackAt(pos);
                    if (track != currentTrack) {
                        currentTrack = track;
                        const AudioTrack& t = playlist->tracks[track];
                        host->NewMedia(t.sourceChannels, t.sourceSampleRate, t.title);
                        host->SetPlayState(wmppsPlaying);
                    }
                }
                std::int64_t analysed = pos - latencyFrames;
                analyzer.Analyze(playlist->timeline.data(), playlist->FrameCount(), 2, analysed, state,
                                 static_cast<std::int64_t>(std::llround(static_cast<double>(pos) * 1e7 / rate)),
                                 *level);
            }

            if (hooks && hooks->onLevel) hooks->onLevel(*level);
            host->RenderWindowed(level.get());
            int pw = 0, ph = 0;
            const DWORD* pixels = HostWindowPixels(window, &pw, &ph);
            presenter.Present(reinterpret_cast<const std::uint32_t*>(pixels), pw, ph);

            ++frame;
            ++fpsFrames;
            std::uint64_t now = SDL_GetPerformanceCounter();
            double since = static_cast<double>(now - fpsStart) / counterRate;
            if (since >= 1.0) {
                shownFps = fpsFrames / since;
                // The first second includes starting up.
                if (frame > fpsFrames) slowestFps = std::min(slowestFps, shownFps);
                fpsFrames = 0;
                fpsStart = now;
                updateTitle();
            }
            if (hooks) {
                hooks->framesShown = frame;
                hooks->window = presenter.Window();
                hooks->width = pw;
                hooks->height = ph;
                if (hooks->onFrame) hooks->onFrame(frame);
            }
            if (options.frames > 0 && frame >= options.frames) quit = true;
            // Hold the display's rate (60 when unknown); some drivers claim vsync
            // and do not wait. Each frame is due one refresh after the last was
            // due, so a late frame is made up by the next ones (not once late
            // by more than a frame). A test with --frames runs as fast as it can.
            if (options.frames < 0) {
                frameTick += static_cast<std::uint64_t>(frameSeconds * counterRate);
                const std::uint64_t now = SDL_GetPerformanceCounter();
                if (now < frameTick)
                    SDL_Delay(static_cast<Uint32>(static_cast<double>(frameTick - now) / counterRate * 1000));
                else if (static_cast<double>(now - frameTick) / counterRate > frameSeconds)
                    frameTick = now;
            }
        }
        if (options.timing && frame > 0) {
            double spent = static_cast<double>(SDL_GetPerformanceCounter() - loopStart) / counterRate;
            std::fprintf(stderr, "timing: window %dx%d, %ld frames, %.1f frames/s (%s, %s)", width, height, frame,
                         frame / spent, presenter.PathName(), presenter.Vsync() ? "vsync" : "no vsync");
            if (slowestFps < 1e9) std::fprintf(stderr, "; the slowest second %.1f", slowestFps);
            std::fputc('\n', stderr);
        }
        // The next window starts where this one ended.
        if (result == 0 && host->IsOpen()) {
            LONG preset = host->CurrentPreset();
            std::string why;
            if (preset >= 0 && !SaveWindowState(PlayerConfigPath(), static_cast<int>(preset), presenter.WindowedWidth(),
                                                presenter.WindowedHeight(), why))
                std::fprintf(stderr, "tovalune-player: cannot keep the window's settings: %s\n", why.c_str());
        }

        host->Close();
        host.reset();
        if (window) DestroyWindow(window);
    }
    SDL_Quit();
    return result;
}

}  // namespace tvlplayer
