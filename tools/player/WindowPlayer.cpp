// The window: the visualization with the music playing through SDL, or with
// live audio from a capture device.
#include "tools/player/EffectHost.h"
#include "tools/player/LevelAnalyzer.h"
#include "tools/player/Player.h"
#include "tools/player/PngFile.h"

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

namespace {

constexpr int kCaptureRate = 48000;
constexpr std::size_t kCaptureRingFrames = 16384;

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

int RunWindow(const PlayerOptions& options, const Playlist* playlist, WindowHooks* hooks)
{
    // Without a display SDL falls back to its invisible drivers; a window
    // nobody can see is only wanted when asked for by name (tests do).
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    const bool invisibleAsked = requested && *requested;
    bool opened = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    const char* reason = opened ? nullptr : SDL_GetError();
    if (opened && !invisibleAsked) {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
            SDL_Quit();
            opened = false;
            reason = "no window system found";
        }
    }
    if (!opened) {
        std::fprintf(stderr,
                     "tovalune-player: no display to open a window on (%s).\n"
                     "Render offline instead: --video FILE.mp4 for a video, --out DIR for PNG frames.\n",
                     reason);
        return 1;
    }
    AskForMonitors();
    bool audioOk = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (options.capture && !audioOk) {
        std::fprintf(stderr,
                     "tovalune-player: no audio server for --capture (%s); start PulseAudio or PipeWire "
                     "(systemctl --user start pipewire pipewire-pulse)\n",
                     SDL_GetError());
        SDL_Quit();
        return 1;
    }

    int width = options.width, height = options.height;
    if (!options.sizeGiven) {
        width = 1280;
        height = 720;
    }
    SDL_Window* sdlWindow = SDL_CreateWindow("Tovalune", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                             height, SDL_WINDOW_RESIZABLE);
    SDL_Renderer* renderer = sdlWindow ? SDL_CreateRenderer(sdlWindow, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
    if (sdlWindow && !renderer) renderer = SDL_CreateRenderer(sdlWindow, -1, 0);
    if (!sdlWindow || !renderer) {
        std::fprintf(stderr,
                     "tovalune-player: cannot open a window (%s).\n"
                     "Render offline instead: --video FILE.mp4 for a video, --out DIR for PNG frames.\n",
                     SDL_GetError());
        if (renderer) SDL_DestroyRenderer(renderer);
        if (sdlWindow) SDL_DestroyWindow(sdlWindow);
        SDL_Quit();
        return 1;
    }
    SDL_RendererInfo rinfo{};
    SDL_GetRendererInfo(renderer, &rinfo);
    const bool vsync = (rinfo.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    SDL_GetWindowSize(sdlWindow, &width, &height);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);

    HWND window = HostCreateWindow("Tovalune", 0, 0, width, height, nullptr);
    auto host = std::make_unique<EffectHost>();
    std::string error;
    int result = 0;
    if (!texture || !window) {
        std::fprintf(stderr, "tovalune-player: cannot make the picture: %s\n", SDL_GetError());
        result = 1;
    } else if (FAILED(host->Open(options.modulePath, window, error))) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        result = 1;
    }
    if (result == 0 && options.preset >= 0 && FAILED(host->SetPreset(options.preset))) {
        std::fprintf(stderr, "tovalune-player: the visualization has no preset %d\n", options.preset);
        result = 2;
    }

    // Audio out (playlist) or in (capture).
    SDL_AudioDeviceID device = 0;
    int rate = playlist ? playlist->sampleRate : kCaptureRate;
    std::vector<float> ring;        // capture: the last frames heard
    std::vector<float> ringLinear;  // capture: the ring in order, for the analysis
    std::size_t ringWrite = 0;
    if (result == 0 && audioOk) {
        SDL_AudioSpec want{}, have{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        if (options.capture) {
            bool found = true;
            std::string name = ChooseCaptureDevice(options.captureDevice, found);
            if (!found) {
                std::fprintf(stderr, "tovalune-player: no capture device '%s' (see --list-devices)\n",
                             options.captureDevice.c_str());
                result = 2;
            } else {
                device = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 1, &want, &have, 0);
                if (!device) {
                    std::fprintf(stderr, "tovalune-player: cannot open the capture device: %s\n", SDL_GetError());
                    result = 1;
                } else {
                    std::fprintf(stderr, "capturing from %s\n", name.empty() ? "the default input" : name.c_str());
                    ring.assign(kCaptureRingFrames * 2, 0.0f);
                    ringLinear.assign(kCaptureRingFrames * 2, 0.0f);
                }
            }
        } else {
            device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (!device) std::fprintf(stderr, "tovalune-player: no sound (%s); showing without it\n", SDL_GetError());
        }
    }

    gInterrupted = false;
    const std::int64_t totalFrames = playlist ? static_cast<std::int64_t>(playlist->FrameCount()) : 0;
    std::int64_t queuePos = 0;  // next timeline frame to queue
    // Without an audio device the media time follows the wall clock.
    std::uint64_t clockBase = SDL_GetPerformanceCounter();
    std::int64_t clockBasePos = 0;
    const double counterRate = static_cast<double>(SDL_GetPerformanceFrequency());
    enum class Play { Playing, Paused, Stopped } play = Play::Playing;
    std::int64_t pausedPos = 0;
    std::size_t currentTrack = static_cast<std::size_t>(-1);
    auto level = std::make_unique<TimedLevel>();
    LevelAnalyzer analyzer;
    analyzer.SetGainDb(options.gainDb);
    long frame = 0, fpsFrames = 0;
    std::uint64_t fpsStart = SDL_GetPerformanceCounter();
    double shownFps = 0.0;
    int lastPresetShown = -100;
    bool fullscreen = false;
    bool quit = result != 0;
    const std::int64_t latencyFrames = static_cast<std::int64_t>(options.latencyMs) * rate / 1000;

    auto mediaPos = [&]() -> std::int64_t {
        if (play != Play::Playing) return pausedPos;
        if (device && playlist) {
            std::int64_t queued = SDL_GetQueuedAudioSize(device) / (2 * sizeof(float));
            return std::max<std::int64_t>(0, queuePos - queued);
        }
        double s = static_cast<double>(SDL_GetPerformanceCounter() - clockBase) / counterRate;
        return clockBasePos + static_cast<std::int64_t>(s * rate);
    };
    auto seekTo = [&](std::int64_t pos) {
        pos = std::clamp<std::int64_t>(pos, 0, totalFrames);
        if (device && playlist) SDL_ClearQueuedAudio(device);
        queuePos = pos;
        pausedPos = pos;
        clockBase = SDL_GetPerformanceCounter();
        clockBasePos = pos;
    };
    auto setPlay = [&](Play next) {
        if (next == play) return;
        if (play == Play::Playing) pausedPos = mediaPos();
        if (next == Play::Stopped) pausedPos = 0;
        play = next;
        if (next == Play::Playing)
            seekTo(pausedPos);
        else if (device && playlist)
            SDL_ClearQueuedAudio(device);
        if (device && playlist) SDL_PauseAudioDevice(device, next == Play::Playing ? 0 : 1);
        host->SetPlayState(next == Play::Playing ? wmppsPlaying : next == Play::Paused ? wmppsPaused : wmppsStopped);
    };
    auto updateTitle = [&]() {
        LONG preset = host->CurrentPreset();
        std::string title = host->Title();
        if (preset >= 0) title += " \xE2\x80\x94 " + host->PresetTitle(preset);
        char tail[64];
        std::snprintf(tail, sizeof tail, " \xE2\x80\x94 %.0f fps", shownFps);
        title += tail;
        if (play == Play::Paused) title += " (paused)";
        if (play == Play::Stopped) title += " (stopped)";
        SDL_SetWindowTitle(sdlWindow, title.c_str());
        if (hooks && preset != lastPresetShown) hooks->presetsShown.push_back(static_cast<int>(preset));
        lastPresetShown = static_cast<int>(preset);
    };
    auto screenshot = [&]() {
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
    };

    if (!quit) {
        if (device) SDL_PauseAudioDevice(device, 0);
        if (options.capture) {
            host->NewMedia(2, rate, "Live input");
            host->SetPlayState(wmppsPlaying);
        } else if (options.start > 0) {
            seekTo(static_cast<std::int64_t>(options.start * rate));
        }
        updateTitle();
    }
    double frameSeconds = 1.0 / 60;
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(sdlWindow, &mode) == 0 && mode.refresh_rate > 60)
        frameSeconds = 1.0 / mode.refresh_rate;
    std::uint64_t frameTick = SDL_GetPerformanceCounter();
    const std::uint64_t loopStart = frameTick;
    while (!quit) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) quit = true;
            if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                int w = std::max(1, ev.window.data1), h = std::max(1, ev.window.data2);
                if (w != width || h != height) {
                    width = w;
                    height = h;
                    HostResizeWindow(window, width, height);
                    SDL_DestroyTexture(texture);
                    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width,
                                                height);
                    if (!texture) {
                        std::fprintf(stderr, "tovalune-player: %s\n", SDL_GetError());
                        result = 1;
                        quit = true;
                    }
                }
            }
            if (ev.type != SDL_KEYDOWN) continue;
            SDL_Keycode key = ev.key.keysym.sym;
            Uint16 mod = ev.key.keysym.mod;
            if (key >= SDLK_1 && key <= SDLK_5) {
                host->SetPreset(static_cast<LONG>(key - SDLK_1));
                updateTitle();
            } else if (key == SDLK_f || (key == SDLK_RETURN && (mod & KMOD_ALT))) {
                fullscreen = !fullscreen;
                SDL_SetWindowFullscreen(sdlWindow, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            } else if (key == SDLK_s && (mod & KMOD_CTRL)) {
                screenshot();
            } else if (key == SDLK_q || key == SDLK_ESCAPE) {
                quit = true;
            } else if (options.capture) {
                continue;  // live input cannot pause, stop or seek
            } else if (key == SDLK_SPACE) {
                setPlay(play == Play::Playing ? Play::Paused : Play::Playing);
                updateTitle();
            } else if (key == SDLK_s) {
                setPlay(Play::Stopped);
                updateTitle();
            } else if (key == SDLK_LEFT || key == SDLK_RIGHT) {
                std::int64_t from = mediaPos();
                std::int64_t to = from + (key == SDLK_LEFT ? -5 : 5) * static_cast<std::int64_t>(rate);
                if (play == Play::Playing)
                    seekTo(to);
                else
                    pausedPos = std::clamp<std::int64_t>(to, 0, totalFrames);
                host->Core().FirePositionChange(static_cast<double>(from) / rate,
                                                static_cast<double>(std::clamp<std::int64_t>(to, 0, totalFrames)) /
                                                    rate);
            }
        }
        if (gInterrupted) quit = true;
        if (quit) break;

        int state = play == Play::Playing ? 2 : play == Play::Paused ? 1 : 0;
        std::int64_t pos = 0;
        if (options.capture) {
            if (device) {
                // Take what arrived into the ring, then lay the ring out in order.
                float chunk[2048];
                Uint32 got;
                while ((got = SDL_DequeueAudio(device, chunk, sizeof chunk)) > 0) {
                    std::size_t n = got / (2 * sizeof(float));
                    for (std::size_t k = 0; k < n; ++k) {
                        ring[ringWrite * 2] = chunk[2 * k];
                        ring[ringWrite * 2 + 1] = chunk[2 * k + 1];
                        ringWrite = (ringWrite + 1) % kCaptureRingFrames;
                    }
                }
                std::size_t head = ringWrite * 2;
                std::copy(ring.begin() + static_cast<std::ptrdiff_t>(head), ring.end(), ringLinear.begin());
                std::copy(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(head),
                          ringLinear.begin() + static_cast<std::ptrdiff_t>(ring.size() - head));
            }
            std::int64_t end = static_cast<std::int64_t>(kCaptureRingFrames) - std::max<std::int64_t>(0, latencyFrames);
            analyzer.Analyze(ringLinear.data(), kCaptureRingFrames, 2, std::max<std::int64_t>(end, 0), 2,
                             static_cast<std::int64_t>(SDL_GetTicks64()) * 10000, *level);
        } else {
            // Keep about a quarter of a second queued ahead of the sound.
            if (device && play == Play::Playing) {
                std::int64_t queued = SDL_GetQueuedAudioSize(device) / (2 * sizeof(float));
                std::int64_t want = rate / 4 - queued;
                if (want > 0 && queuePos < totalFrames) {
                    std::int64_t n = std::min<std::int64_t>(want, totalFrames - queuePos);
                    SDL_QueueAudio(device, playlist->timeline.data() + queuePos * 2,
                                   static_cast<Uint32>(n * 2 * sizeof(float)));
                    queuePos += n;
                }
            }
            pos = mediaPos();
            if (play == Play::Playing && pos >= totalFrames) {
                setPlay(Play::Stopped);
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
                             static_cast<std::int64_t>(std::llround(static_cast<double>(pos) * 1e7 / rate)), *level);
        }

        if (hooks && hooks->onLevel) hooks->onLevel(*level);
        host->RenderWindowed(level.get());
        int pw = 0, ph = 0;
        const DWORD* pixels = HostWindowPixels(window, &pw, &ph);
        if (pixels && pw == width && ph == height) SDL_UpdateTexture(texture, nullptr, pixels, pw * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);

        ++frame;
        ++fpsFrames;
        std::uint64_t now = SDL_GetPerformanceCounter();
        double since = static_cast<double>(now - fpsStart) / counterRate;
        if (since >= 1.0) {
            shownFps = fpsFrames / since;
            fpsFrames = 0;
            fpsStart = now;
            updateTitle();
        }
        if (hooks) {
            hooks->framesShown = frame;
            hooks->window = sdlWindow;
            hooks->width = pw;
            hooks->height = ph;
            if (hooks->onFrame) hooks->onFrame(frame);
        }
        if (options.frames > 0 && frame >= options.frames) quit = true;
        // Hold the display's rate (60 when unknown); some drivers claim vsync
        // and do not wait. A test with --frames runs as fast as it can.
        if (options.frames < 0) {
            double spent = static_cast<double>(SDL_GetPerformanceCounter() - frameTick) / counterRate;
            if (spent < frameSeconds) SDL_Delay(static_cast<Uint32>((frameSeconds - spent) * 1000));
        }
        frameTick = SDL_GetPerformanceCounter();
    }
    if (options.timing && frame > 0) {
        double spent = static_cast<double>(SDL_GetPerformanceCounter() - loopStart) / counterRate;
        std::fprintf(stderr, "timing: window %dx%d, %ld frames, %.1f frames/s (%s)\n", width, height, frame,
                     frame / spent, vsync ? "vsync" : "no vsync");
    }

    if (device) SDL_CloseAudioDevice(device);
    host->Close();
    host.reset();
    if (window) DestroyWindow(window);
    if (texture) SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(sdlWindow);
    SDL_Quit();
    return result;
}

}  // namespace tvlplayer
