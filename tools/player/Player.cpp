#include "tools/player/Player.h"

#include "tools/player/DemoTrack.h"
#include "tools/player/EffectHost.h"
#include "tools/player/FrameTarget.h"
#include "tools/player/LevelAnalyzer.h"
#include "tools/player/PngFile.h"
#include "tools/player/Progress.h"
#include "tools/player/VideoWriter.h"

#include <PlatformHost.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

namespace tvlplayer {

std::atomic<bool> gInterrupted{false};

namespace {

void OnInterrupt(int) { gInterrupted = true; }

bool ReadableFile(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": no such file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a file";
        return false;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        error = path + ": cannot read";
        return false;
    }
    return true;
}

bool MakeFolder(const std::string& dir, std::string& error)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = dir + ": not a folder";
        return false;
    }
    if (::mkdir(dir.c_str(), 0777) != 0) {
        error = dir + ": cannot make the folder";
        return false;
    }
    return true;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int LoadInput(const PlayerOptions& options, Playlist& playlist, std::string& error)
{
    std::vector<AudioTrack> tracks;
    if (options.files.empty()) {
        tracks.push_back(MakeDemoTrack());
    } else {
        for (const std::string& file : options.files) {
            if (!ReadableFile(file, error)) return 2;
            AudioTrack track;
            if (!LoadAudioFile(file, track, error)) return 2;
            tracks.push_back(std::move(track));
        }
    }
    if (!BuildPlaylist(std::move(tracks), playlist, error)) return 2;
    return 0;
}

int RunList(const PlayerOptions& options)
{
    std::vector<VisualizationEntry> entries = FindVisualizations();
    if (entries.empty()) {
        std::string error;
        std::string path = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
        if (::access(path.c_str(), R_OK) == 0 && SUCCEEDED(RegisterModule(path, error))) entries = FindVisualizations();
    }
    if (entries.empty()) {
        std::printf("No visualizations are registered.\n");
        return 0;
    }
    for (const VisualizationEntry& e : entries) {
        EffectHost host;
        std::string error;
        HRESULT hr = host.Open(options.modulePath.empty() ? e.serverPath : options.modulePath, nullptr, error);
        std::printf("%s  %s\n  module: %s\n", e.keyName.c_str(), e.classidText.c_str(),
                    e.serverPath.empty() ? "(none)" : e.serverPath.c_str());
        if (FAILED(hr)) {
            std::printf("  cannot be loaded: %s\n", error.c_str());
            continue;
        }
        std::printf("  title: %s\n", host.Title().c_str());
        if (!host.Description().empty()) std::printf("  description: %s\n", host.Description().c_str());
        for (LONG i = 0; i < host.PresetCount(); ++i)
            std::printf("  preset %ld: %s\n", static_cast<long>(i), host.PresetTitle(i).c_str());
        host.Close();
    }
    return 0;
}

int RunOffline(const PlayerOptions& options, const Playlist& playlist)
{
    const int fps = options.fps;
    const int rate = playlist.sampleRate;
    const double total = playlist.Seconds();
    long frameCount = options.frames;
    if (frameCount < 0) {
        double span = options.duration > 0 ? options.duration : total - options.start;
        frameCount = span > 0 ? static_cast<long>(std::ceil(span * fps - 1e-9)) : 0;
    }
    if (frameCount <= 0) {
        std::fprintf(stderr, "tovalune-player: nothing to render: --start %.3f is at or past the end (%.3f s)\n",
                     options.start, total);
        return 2;
    }
    std::string error;
    if (!options.outDir.empty() && !MakeFolder(options.outDir, error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }

    // The plug-in's clock follows the frame number, so every run gives the same frames.
    HostUseDrivenClock(0);
    HWND window = HostCreateWindow("Tovalune", 0, 0, options.width, options.height, nullptr);
    if (window) HostShowWindow(window, FALSE);
    auto host = std::make_unique<EffectHost>();
    int result = 0;
    FrameTarget target;
    VideoWriter video;
    bool videoOpen = false;
    if (FAILED(host->Open(options.modulePath, window, error))) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        result = 1;
    } else if (!target.Create(options.width, options.height)) {
        std::fprintf(stderr, "tovalune-player: cannot make a %dx%d frame\n", options.width, options.height);
        result = 1;
    } else if (!options.videoPath.empty()) {
        videoOpen = video.Open(options.videoPath, options.width, options.height, fps, rate, error);
        if (!videoOpen) {
            std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
            result = 1;
        }
    }
    if (result == 0 && options.preset >= 0 && FAILED(host->SetPreset(options.preset))) {
        std::fprintf(stderr, "tovalune-player: the visualization has no preset %d\n", options.preset);
        result = 2;
    }

    long done = 0;
    double renderSeconds = 0.0, encodeSeconds = 0.0;
    if (result == 0) {
        gInterrupted = false;
        auto previous = std::signal(SIGINT, OnInterrupt);
        LevelAnalyzer analyzer;
        analyzer.SetGainDb(options.gainDb);
        auto level = std::make_unique<TimedLevel>();
        std::vector<float> silence;
        Progress progress(frameCount);
        std::size_t currentTrack = static_cast<std::size_t>(-1);
        const std::int64_t timelineFrames = static_cast<std::int64_t>(playlist.FrameCount());
        auto audioFrameAt = [&](long frame) {
            return static_cast<std::int64_t>(std::llround((options.start + static_cast<double>(frame) / fps) * rate));
        };
        const std::int64_t latencyFrames = static_cast<std::int64_t>(options.latencyMs) * rate / 1000;
        const auto runStart = std::chrono::steady_clock::now();
        for (long i = 0; i < frameCount && !gInterrupted; ++i) {
            std::int64_t endFrame = audioFrameAt(i);
            bool playing = endFrame < timelineFrames;
            if (playing) {
                std::size_t track = playlist.TrackAt(endFrame);
                if (track != currentTrack) {
                    currentTrack = track;
                    const AudioTrack& t = playlist.tracks[track];
                    host->NewMedia(t.sourceChannels, t.sourceSampleRate, t.title);
                    host->SetPlayState(wmppsPlaying);
                }
            } else if (currentTrack != static_cast<std::size_t>(-2)) {
                currentTrack = static_cast<std::size_t>(-2);
                host->SetPlayState(wmppsStopped);
            }
            HostSetClock(static_cast<DWORD>(static_cast<long long>(i) * 1000 / fps));
            auto t0 = std::chrono::steady_clock::now();
            analyzer.Analyze(
                playlist.timeline.data(), playlist.FrameCount(), 2, endFrame - latencyFrames, playing ? 2 : 0,
                static_cast<std::int64_t>(std::llround(static_cast<double>(endFrame) * 1e7 / rate)), *level);
            host->Render(level.get(), target.Dc(), target.Rect());
            auto t1 = std::chrono::steady_clock::now();
            renderSeconds += Seconds(t1 - t0);
            bool ok = true;
            if (!options.outDir.empty()) {
                char name[32];
                std::snprintf(name, sizeof name, "/frame-%06ld.png", i);
                ok = WritePng(options.outDir + name, target.Pixels(), target.Width(), target.Height(), error);
            }
            if (ok && videoOpen) {
                ok = video.AddVideoFrame(target.Pixels(), error);
                std::int64_t a = endFrame, b = audioFrameAt(i + 1);
                std::int64_t inA = std::clamp<std::int64_t>(a, 0, timelineFrames);
                std::int64_t inB = std::clamp<std::int64_t>(b, 0, timelineFrames);
                if (ok && inB > inA)
                    ok = video.AddAudio(playlist.timeline.data() + inA * 2, static_cast<std::size_t>(inB - inA), error);
                if (ok && b - a > inB - inA) {
                    silence.assign(static_cast<std::size_t>((b - a) - (inB - inA)) * 2, 0.0f);
                    ok = video.AddAudio(silence.data(), silence.size() / 2, error);
                }
            }
            encodeSeconds += Seconds(std::chrono::steady_clock::now() - t1);
            if (!ok) {
                std::fprintf(stderr, "\ntovalune-player: %s\n", error.c_str());
                result = 1;
                break;
            }
            done = i + 1;
            progress.Update(done);
        }
        progress.Finish(done);
        std::signal(SIGINT, previous);
        if (result == 0 && videoOpen) {
            auto t0 = std::chrono::steady_clock::now();
            if (!video.Finish(error)) {
                std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
                result = 1;
            }
            encodeSeconds += Seconds(std::chrono::steady_clock::now() - t0);
            videoOpen = false;
        }
        double wall = Seconds(std::chrono::steady_clock::now() - runStart);
        if (result == 0 && gInterrupted)
            std::fprintf(stderr, "tovalune-player: interrupted; kept the first %ld frames\n", done);
        if (result == 0 && options.timing && done > 0) {
            double mediaSeconds = static_cast<double>(done) / fps;
            std::fprintf(stderr,
                         "timing: %ld frames of %dx%d, %.2f s of media in %.2f s (%.1fx real time)\n"
                         "timing: visualization %.1f frames/s (%.2f ms a frame, analysis included)\n",
                         done, options.width, options.height, mediaSeconds, wall, mediaSeconds / wall,
                         done / renderSeconds, 1000.0 * renderSeconds / done);
            if (!options.videoPath.empty() || !options.outDir.empty())
                std::fprintf(stderr, "timing: encoding %.1f frames/s (%.2f ms a frame, %s)\n", done / encodeSeconds,
                             1000.0 * encodeSeconds / done,
                             options.videoPath.empty() ? "PNG" : video.VideoCodecName().c_str());
        }
    }
    if (videoOpen) video.Abort();
    host->Close();
    host.reset();
    if (window) DestroyWindow(window);
    HostUseRealClock();
    if (result == 0) {
        if (!options.videoPath.empty()) std::fprintf(stderr, "wrote %s\n", options.videoPath.c_str());
        if (!options.outDir.empty()) std::fprintf(stderr, "wrote %ld frames into %s\n", done, options.outDir.c_str());
    }
    return result;
}

int RunPlayer(int argc, const char* const* argv)
{
    PlayerOptions options;
    std::string error;
    if (!ParsePlayerOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(PlayerUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tovalune-player %s\n", kPlayerVersion);
        return 0;
    }
    if (options.list) return RunList(options);
    if (options.listDevices) return RunListDevices();
    if (!options.modulePath.empty() && ::access(options.modulePath.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "tovalune-player: %s: no such module\n", options.modulePath.c_str());
        return 2;
    }
    if (options.capture) return RunWindow(options, nullptr, nullptr);
    Playlist playlist;
    int rc = LoadInput(options, playlist, error);
    if (rc != 0) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return rc;
    }
    if (options.start >= playlist.Seconds() && options.frames < 0) {
        std::fprintf(stderr, "tovalune-player: bad value for --start: %.3f is at or past the end (%.3f s)\n",
                     options.start, playlist.Seconds());
        return 2;
    }
    if (options.Offline()) return RunOffline(options, playlist);
    return RunWindow(options, &playlist, nullptr);
}

}  // namespace tvlplayer
