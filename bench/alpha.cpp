// How close the transparent background comes to the sky: two stages draw the
// demo track's frames in step, one with its sky and one without (each frame
// from the same generator seed, so both hold the same stage), preset 4 at
// 60 frames a second. Each transparent frame is laid over the sky the stage
// drew behind it with "over" and compared with the sky frame: the mean and
// the 99th percentile of the channel differences over every frame. For every
// frame also: that each alpha-0 pixel shows the sky alone in the sky frame,
// and that the dancer's pixels are alpha 255. And what each kind of frame
// cost (wall time of Render, and the CPU time of all threads).
//   tovalune-bench-alpha [--frames N] [--start SECONDS] [--size WxH]
//                        [--look classic|proportional|both]
#include <PlatformHost.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/FrameWorkers.h"
#include "stage/Assets.h"
#include "stage/Stage.h"
#include "tests/stage/TransparentCheck.h"
#include "tests/support/StandInArtwork.h"
#include "drive/DemoTrack.h"
#include "drive/LevelAnalyzer.h"

namespace {

double NowMs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct Drawn {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    double ms = 0.0, cpuMs = 0.0;
    Drawn(LONG look, bool transparent, BandWorkers* workers)
    {
        srand(1);  // the stars come from the generator
        HostSetClock(0);
        stage->BuildStage();
        testsupport::FillMissingArtwork(*stage);
        stage->SetLook(look);
        stage->bandWorkers = workers;
        stage->transparentBackground = transparent;
    }
    ~Drawn() { stage->ReleaseStage(); }
    void Frame(int n, TimedLevel* level, HDC dc, RECT* target)
    {
        srand(static_cast<unsigned>(n + 1));
        HostSetClock(static_cast<DWORD>(n * 1000 / 60));
        const double t0 = NowMs(), c0 = NowMs(CLOCK_PROCESS_CPUTIME_ID);
        stage->Render(4, level, dc, target);
        ms += NowMs() - t0;
        cpuMs += NowMs(CLOCK_PROCESS_CPUTIME_ID) - c0;
    }
    const PixelARGB* Pixels() const { return stage->backBuffer->GetBits(); }
};

int Measure(LONG look, int frames, double start, LONG width, LONG height)
{
    CFrameWorkers workers;
    Drawn sky(look, false, &workers), clear(look, true, &workers);
    HWND window = HostCreateWindow("alpha", 0, 0, width, height, nullptr);
    HDC dc = GetDC(window);
    RECT target{0, 0, width, height};
    ISDib32GL* skyOnly = nullptr;
    ISDib32GL* scratch = nullptr;
    if (FAILED(CreateSurface(width, height, 0, nullptr, CLSID_SDib32GLPMMX, IID_ISDib32GL,
                             reinterpret_cast<void**>(&skyOnly))) ||
        FAILED(CreateSurface(width, height, 0, nullptr, CLSID_SDib32GLPMMX, IID_ISDib32GL,
                             reinterpret_cast<void**>(&scratch)))) {
        std::fprintf(stderr, "tovalune-bench-alpha: cannot make %ldx%ld surfaces\n", static_cast<long>(width),
                     static_cast<long>(height));
        return 1;
    }
    tvldrive::AudioTrack track = tvldrive::MakeDemoTrack();
    tvldrive::LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    transparentcheck::Differences all;
    long long clearPixels = 0, clearButNotSky = 0, dancer = 0, dancerOpaque = 0, translucent = 0;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (int f = 0; f < frames; ++f) {
        const std::int64_t end = std::llround((start + f / 60.0) * track.sampleRate);
        analyzer.Analyze(track.samples.data(), track.FrameCount(), track.channels, end, 2,
                         std::llround(static_cast<double>(end) * 1e7 / track.sampleRate), *level);
        sky.Frame(f, level.get(), dc, &target);
        clear.Frame(f, level.get(), dc, &target);
        transparentcheck::DrawSkyOnly(*clear.stage, skyOnly);
        const std::vector<bool> mask = transparentcheck::DancerMask(*clear.stage, scratch);
        const PixelARGB* normal = sky.Pixels();
        const PixelARGB* alpha = clear.Pixels();
        const PixelARGB* back = skyOnly->GetBits();
        for (std::size_t i = 0; i < n; ++i) {
            const PixelARGB a = alpha[i] >> 24;
            if (a == 0) {
                ++clearPixels;
                clearButNotSky += (normal[i] & 0xFFFFFF) != (back[i] & 0xFFFFFF);
            } else if (a < 255) {
                ++translucent;
            }
            if (mask[i]) {
                ++dancer;
                dancerOpaque += a == 255;
            }
        }
        all.Add(alpha, back, normal, n);
    }
    const double pixels = static_cast<double>(n) * frames;
    std::printf("%s look, %ldx%ld, %d frames from %.1f s of the demo track:\n",
                look == classicLook ? "classic" : "proportional", static_cast<long>(width), static_cast<long>(height),
                frames, start);
    std::printf("  over the sky against the sky frame: mean %.3f, 99th percentile %d, largest %d (channel levels)\n",
                all.Mean(), all.Percentile(0.99), all.Percentile(1.0));
    std::printf("  alpha 0: %.1f %% of the pixels, %lld of them not the sky alone in the sky frame\n",
                100.0 * clearPixels / pixels, clearButNotSky);
    std::printf("  translucent: %.1f %% of the pixels\n", 100.0 * translucent / pixels);
    std::printf("  the dancer: %lld pixels, %lld of them alpha 255\n", dancer, dancerOpaque);
    std::printf("  Render per frame, wall (CPU of all threads): sky %.2f ms (%.2f ms), transparent %.2f ms (%.2f ms); "
                "%ld threads\n",
                sky.ms / frames, sky.cpuMs / frames, clear.ms / frames, clear.cpuMs / frames,
                static_cast<long>(workers.Start()));
    skyOnly->Release();
    scratch->Release();
    ReleaseDC(window, dc);
    DestroyWindow(window);
    workers.Stop();
    return clearButNotSky == 0 && dancer > 0 && dancerOpaque == dancer ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 120;
    double start = 8.0;
    LONG width = 1920, height = 1080;
    std::string looks = "both";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--start" && i + 1 < argc) {
            start = std::atof(argv[++i]);
        } else if (a == "--size" && i + 1 < argc) {
            long w = 0, h = 0;
            if (std::sscanf(argv[++i], "%ldx%ld", &w, &h) != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192) {
                std::fprintf(stderr, "tovalune-bench-alpha: --size takes WxH\n");
                return 2;
            }
            width = w;
            height = h;
        } else if (a == "--look" && i + 1 < argc) {
            looks = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tovalune-bench-alpha [--frames N] [--start SECONDS] [--size WxH] "
                                 "[--look classic|proportional|both]\n");
            return 2;
        }
    }
    if (frames <= 0 || (looks != "both" && looks != "classic" && looks != "proportional")) {
        std::fprintf(stderr, "tovalune-bench-alpha: --frames takes a count, --look classic, proportional or both\n");
        return 2;
    }
    RecordModuleDirectory(nullptr);  // the artwork beside the program
    HostUseDrivenClock(0);
    int result = 0;
    if (looks != "proportional") result |= Measure(classicLook, frames, start, width, height);
    if (looks != "classic") result |= Measure(proportionalLook, frames, start, width, height);
    return result;
}
