// Frame cost of the stage. Each timed frame starts from the same saved state,
// so the median is the cost of one well-defined frame:
//   quiet      silence while playing, nothing in flight
//   busy       loud music with a strong beat every fourth frame (about seven
//              a second), after 200 frames of it: rockets rising and bursting
//   saturated  both pools full, every effect particle drawn (with reflection)
// each with free records found through the pools' index and by walking the
// pool from record 0. --size WxH sets the window (preset 4's back buffer),
// --threads N the threads the frame may use (1: the caller's thread; default
// all, as the effects object would use), --look classic|proportional the
// stage's look (classic). --summary ends with preset 4 at 3840x2160 and
// 1920x1080 by thread count, with the CPU time a frame (all threads), the
// threads the stage chose to draw it on of those it had, and a reference: one write and one copy of a frame of that
// size on one core and on all, measured in the same run; in the proportional look it also gives the largest enlargement
// of a sprite in preset 4's frames, drawn from an art set and filtered. --table gives that table alone.
#include <PlatformHost.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "host/FrameWorkers.h"
#include "stage/Assets.h"
#include "stage/Stage.h"
#include "tests/support/StandInArtwork.h"

namespace {

constexpr LONG presetCount = 5;
// The player's window: 800 x 600, or 1280 x 720 for the window-sized preset.
RECT windowTarget{0, 0, 800, 600};
RECT wideTarget{0, 0, 1280, 720};
LONG threadCount = 0;  // 0: all, FrameThreadCount()
LONG lookSetting = classicLook;
const RECT& TargetOf(LONG preset) { return preset == 4 ? wideTarget : windowTarget; }

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The CPU time of the whole process, every thread summed (the frame's
// workers are threads of this process).
double CpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double MedianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the memory bus allows a frame of `pixels` 32-bit pixels: one write
// of it and one copy of it (what a frame does at the least: draw it, show
// it), on one core and split over `threads` cores, median ms of `runs`.
struct MemoryReference {
    double write1 = 0, copy1 = 0, writeAll = 0, copyAll = 0;
};

MemoryReference MeasureMemory(std::size_t pixels, unsigned threads, int runs)
{
    std::vector<std::uint32_t> a(pixels, 0x11223344u), b(pixels, 0u);
    // The threads are started and waiting before the clock starts: the
    // reference is the memory's time, not the threads' start.
    auto time = [&](unsigned n, bool copy) {
        std::vector<double> times;
        const std::size_t share = (pixels + n - 1) / n;
        for (int r = 0; r < runs; ++r) {
            const std::uint32_t value = 0x01010101u * static_cast<std::uint32_t>(r + 1);
            std::atomic<unsigned> ready{0};
            std::atomic<bool> go{false};
            std::vector<std::thread> pool;
            for (unsigned i = 0; i < n; ++i) {
                const std::size_t begin = std::min(pixels, i * share), end = std::min(pixels, begin + share);
                pool.emplace_back([&, begin, end] {
                    ++ready;
                    while (!go.load(std::memory_order_acquire)) {
                    }
                    if (copy)
                        std::memcpy(b.data() + begin, a.data() + begin, (end - begin) * 4);
                    else
                        std::fill(a.begin() + static_cast<std::ptrdiff_t>(begin),
                                  a.begin() + static_cast<std::ptrdiff_t>(end), value);
                });
            }
            while (ready.load() < n) {
            }
            const double t0 = NowMs();
            go.store(true, std::memory_order_release);
            for (auto& t : pool) t.join();
            times.push_back(NowMs() - t0);
            benchmark::DoNotOptimize(a.data());
            benchmark::DoNotOptimize(b.data());
        }
        return MedianOf(times);
    };
    MemoryReference m;
    m.write1 = time(1, false);
    m.copy1 = time(1, true);
    m.writeAll = time(threads, false);
    m.copyAll = time(threads, true);
    return m;
}

struct Bench {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    std::unique_ptr<Stage> saved = std::make_unique<Stage>();
    std::unique_ptr<Stage> initial = std::make_unique<Stage>();  // right after construction
    std::unique_ptr<TimedLevel> loud = std::make_unique<TimedLevel>();
    std::unique_ptr<TimedLevel> quiet = std::make_unique<TimedLevel>();
    std::unique_ptr<TimedLevel> music = std::make_unique<TimedLevel>();  // between beats
    HDC dc = nullptr;
    HWND window = nullptr;
    std::unique_ptr<CFrameWorkers> workers;
    // The largest enlargements of the frames Median drew since last cleared.
    double largest = 0.0, largestFiltered = 0.0, largestSky = 0.0;

    Bench()
    {
        if (threadCount == 0) threadCount = FrameThreadCount();
        workers = std::make_unique<CFrameWorkers>(threadCount);
        HostUseDrivenClock(0);
        // Artwork beside the program when there is any.
        RecordModuleDirectory(nullptr);
        stage->BuildStage();
        testsupport::FillMissingArtwork(*stage);
        stage->SetLook(lookSetting);
        // Every set read now: the saved states must hold all a frame uses.
        stage->LoadArtSetsFor(1e9);
        *initial = *stage;
        stage->bandWorkers = workers.get();
        window = HostCreateWindow("bench", 0, 0, wideTarget.right, wideTarget.bottom, nullptr);
        dc = GetDC(window);
        std::memset(loud.get(), 0, sizeof(TimedLevel));
        std::memset(quiet.get(), 0, sizeof(TimedLevel));
        std::memset(music.get(), 0, sizeof(TimedLevel));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i) {
                loud->frequency[c][i] = static_cast<unsigned char>(255 - i / 5);
                loud->waveform[c][i] = 128;
                quiet->waveform[c][i] = 128;
                music->frequency[c][i] = static_cast<unsigned char>(180 - i / 6);
                music->waveform[c][i] = 128;
            }
        music->waveform[0][0] = 60;
        music->waveform[1][0] = 200;  // amplitude 140: dances, launches nothing
        music->state = play_state;
        loud->waveform[0][0] = 0;
        loud->waveform[1][0] = 255;
        loud->state = play_state;
        quiet->state = play_state;
    }
    ~Bench()
    {
        ReleaseDC(window, dc);
        DestroyWindow(window);
        stage->ReleaseStage();
        workers->Stop();
    }

    // The saved state, keeping what the live stage owns now: the back
    // buffer, its band views and the workers.
    void Restore(const Stage& from)
    {
        ISDib32GL* back = stage->backBuffer;
        LONG width = stage->backBufferWidth, height = stage->backBufferHeight;
        ISDib32GL* views[maxBandViews];
        LONG tops[maxBandViews];
        std::memcpy(views, stage->bandViews, sizeof views);
        std::memcpy(tops, stage->bandViewTop, sizeof tops);
        LONG viewCount = stage->bandViewCount;
        ISDib32GL* viewsOf = stage->bandViewsOf;
        BandWorkers* bands = stage->bandWorkers;
        *stage = from;
        stage->backBuffer = back;
        stage->backBufferWidth = width;
        stage->backBufferHeight = height;
        std::memcpy(stage->bandViews, views, sizeof views);
        std::memcpy(stage->bandViewTop, tops, sizeof tops);
        stage->bandViewCount = viewCount;
        stage->bandViewsOf = viewsOf;
        stage->bandWorkers = bands;
    }

    void Frame(LONG preset, TimedLevel* levels)
    {
        HostAdvanceClock(35);
        RECT target = TargetOf(preset);
        stage->Render(preset, levels, dc, &target);
    }

    // Back to the state right after construction (keeping the back buffer of
    // the last preset), so no frame depends on what was measured before it;
    // then a few quiet frames settle the camera.
    void Calm(LONG preset)
    {
        Restore(*initial);
        HostSetClock(initial->currentTime);
        for (int f = 0; f < 60; ++f) Frame(preset, quiet.get());
    }

    void Busy(LONG preset)
    {
        Calm(preset);
        srand(1);
        stage->peakAmplitude = 255.0f;
        for (int f = 0; f < 200; ++f) Frame(preset, f % 4 == 0 ? loud.get() : music.get());
    }

    void Saturate(LONG preset)
    {
        Busy(preset);
        srand(2);
        for (LONG i; (i = stage->AllocateEffect()) >= 0;) {
            Particle& p = stage->effects[i];
            p.levelScaled = 1;
            p.sprite = rand() % 4;
            int a = rand() % 360;
            p.x = static_cast<float>(std::cos(a * 0.0174) * (1500 + rand() % 1500));
            p.y = static_cast<float>(300 + rand() % 700);
            p.z = static_cast<float>(std::sin(a * 0.0174) * (1500 + rand() % 1500));
            p.vx = p.vy = p.vz = 0.0f;
            p.scaleX = p.scaleY = 0.78;
            p.alpha = 255.0f;
            p.alphaRate = 0.0f;  // stays for every timed frame
        }
        for (LONG i; (i = stage->AllocateFirework()) >= 0;) {
            Firework& f = stage->fireworks[i];
            f.generation = 0;
            f.colour = rand() % 4;
            f.x = f.z = 0.0f;
            f.y = 900.0f;
            f.vx = f.vy = f.vz = 0.0f;
            f.fuse = 100000;
            f.brightness = 255;  // each one asks for a trail record every frame
        }
    }

    // Median of frames each run from the saved state; through the given
    // workers when there are some (the stage's own otherwise).
    double Median(LONG preset, TimedLevel* levels, bool scan, int runs, BandWorkers* with = nullptr)
    {
        *saved = *stage;
        BandWorkers* own = stage->bandWorkers;
        if (with) stage->bandWorkers = with;
        // A frame in a run of such frames: the stage plans its threads by
        // the last frame's work, so an untimed frame gives it that.
        Restore(*saved);
        srand(3);
        HostSetClock(saved->currentTime + 35);
        {
            RECT target = TargetOf(preset);
            stage->Render(preset, levels, dc, &target);
        }
        saved->lastFrameWork = stage->lastFrameWork;
        saved->lastFrameCommands = stage->lastFrameCommands;
        std::vector<double> times, cpu;
        for (int r = 0; r < runs; ++r) {
            Restore(*saved);
            stage->scanForFreeRecords = scan;
            srand(3);
            HostSetClock(saved->currentTime + 35);  // every run is one 35 ms step
            RECT target = TargetOf(preset);
            double t0 = NowMs(), c0 = CpuMs();
            stage->Render(preset, levels, dc, &target);
            times.push_back(NowMs() - t0);
            lastThreads = stage->frameThreads;
            cpu.push_back(CpuMs() - c0);
            largest = std::max(largest, stage->frameLargestEnlargement);
            largestFiltered = std::max(largestFiltered, stage->frameLargestFilteredEnlargement);
            largestSky = std::max(largestSky, stage->frameSkyEnlargement);
        }
        Restore(*saved);
        stage->bandWorkers = own;
        lastCpu = MedianOf(cpu);
        return MedianOf(times);
    }
    // The median CPU time (all threads) of the frames the last Median drew.
    double lastCpu = 0.0;
    LONG lastThreads = 1;  // and the threads the stage drew the last one on
};

Bench& Shared()
{
    static Bench bench;
    return bench;
}

// Preset 4 at two sizes by thread count, each kind of frame measured from
// one state prepared with all threads.
void ThreadTable(Bench& b)
{
    const RECT sizes[] = {{0, 0, 3840, 2160}, {0, 0, 1920, 1080}};
    std::vector<LONG> counts = {1, 2, 4, 8};
    const LONG all = FrameThreadCount();
    counts.erase(std::remove_if(counts.begin(), counts.end(), [all](LONG n) { return n >= all; }), counts.end());
    counts.push_back(all);
    std::vector<std::unique_ptr<CFrameWorkers>> pools;
    for (LONG n : counts) pools.push_back(std::make_unique<CFrameWorkers>(n));
    const RECT kept = wideTarget;
    std::printf("\nPreset 4 by threads (all = %ld), median ms, the speed-up against 1 thread, the CPU time a frame "
                "(all threads summed) and the frame as a multiple of the all-core write + copy\n",
                static_cast<long>(all));
    std::printf("%-10s %-8s %-10s %10s %9s %9s %8s %5s\n", "size", "threads", "frame", "median", "speed-up", "cpu ms",
                "x memory", "drew");
    for (const RECT& size : sizes) {
        wideTarget = size;
        const MemoryReference m =
            MeasureMemory(static_cast<std::size_t>(size.right) * static_cast<std::size_t>(size.bottom),
                          static_cast<unsigned>(all), 15);
        const double memoryAll = m.writeAll + m.copyAll;
        std::printf("%ldx%ld reference: a write %.3f ms and a copy %.3f ms of the frame on one core (%.3f), on %ld "
                    "cores %.3f and %.3f (%.3f)\n",
                    static_cast<long>(size.right), static_cast<long>(size.bottom), m.write1, m.copy1,
                    m.write1 + m.copy1, static_cast<long>(all), m.writeAll, m.copyAll, memoryAll);
        // The window follows the size: the stretch is part of the frame.
        ReleaseDC(b.window, b.dc);
        DestroyWindow(b.window);
        b.window = HostCreateWindow("bench", 0, 0, size.right, size.bottom, nullptr);
        b.dc = GetDC(b.window);
        struct Kind {
            const char* name;
            int runs;
        } kinds[] = {{"quiet", 31}, {"busy", 21}, {"saturated", 9}};
        for (const Kind& k : kinds) {
            TimedLevel* levels = b.loud.get();
            if (k.name[0] == 'q') {
                b.Calm(4);
                levels = b.quiet.get();
            } else if (k.name[0] == 'b') {
                b.Busy(4);
            } else {
                b.Saturate(4);
            }
            double one = 0.0;
            for (size_t i = 0; i < counts.size(); ++i) {
                double t = b.Median(4, levels, false, k.runs, pools[i].get());
                if (i == 0) one = t;
                char name[32];
                std::snprintf(name, sizeof name, "%ldx%ld", static_cast<long>(size.right),
                              static_cast<long>(size.bottom));
                std::printf("%-10s %-8ld %-10s %10.3f %8.2fx %9.3f %7.1fx %5ld\n", name, static_cast<long>(counts[i]),
                            k.name, t, one / t, b.lastCpu, t / memoryAll, static_cast<long>(b.lastThreads));
                std::fflush(stdout);
                // A process has one pool: one whose threads wait on would
                // be woken with this one's on a platform that wakes every
                // waiting thread for one event.
                pools[i]->Stop();
            }
        }
    }
    wideTarget = kept;
    for (auto& p : pools) p->Stop();
}

int Summary(bool tableOnly)
{
    Bench& b = Shared();
    if (tableOnly) {
        ThreadTable(b);
        return 0;
    }
    std::printf("Frame times at %ldx%ld (preset 4; presets 0-3 presented into %ldx%ld), %ld thread%s, %s look, median "
                "ms (share of the 35 ms tick)\n",
                static_cast<long>(wideTarget.right), static_cast<long>(wideTarget.bottom),
                static_cast<long>(windowTarget.right), static_cast<long>(windowTarget.bottom),
                static_cast<long>(threadCount), threadCount == 1 ? "" : "s",
                lookSetting == proportionalLook ? "proportional" : "classic");
    if (threadCount > 1)
        std::printf("(back buffers of %lld pixels and more are drawn in bands by the worker threads, a thread for "
                    "each %lld of the frame's work)\n",
                    parallelBandMinPixels, parallelBandMinWork);
    std::printf("%-7s %-10s %14s %9s %14s %9s %8s %8s\n", "preset", "frame", "indexed pools", "/tick", "walking scan",
                "/tick", "effects", "rockets");
    for (LONG preset = 0; preset < presetCount; ++preset) {
        struct Kind {
            const char* name;
            int runs, scanRuns;
        } kinds[] = {{"quiet", 61, 61}, {"busy", 61, 15}, {"saturated", 15, 3}};
        for (const Kind& k : kinds) {
            TimedLevel* levels = b.loud.get();
            if (k.name[0] == 'q') {
                b.Calm(preset);
                levels = b.quiet.get();
            } else if (k.name[0] == 'b') {
                b.Busy(preset);
            } else {
                b.Saturate(preset);
            }
            long effects = effectCapacity - b.stage->effectsFree.freeCount;
            long rockets = fireworkCapacity - b.stage->fireworksFree.freeCount;
            if (preset == 4) b.largest = b.largestFiltered = b.largestSky = 0.0;
            double indexed = b.Median(preset, levels, false, k.runs);
            double scanned = b.Median(preset, levels, true, k.scanRuns);
            std::printf("%-7ld %-10s %14.3f %8.1f%% %14.3f %8.1f%% %8ld %8ld\n", static_cast<long>(preset), k.name,
                        indexed, indexed / 35.0 * 100.0, scanned, scanned / 35.0 * 100.0, effects, rockets);
            if (preset == 4 && lookSetting == proportionalLook)
                std::printf("        largest sprite enlargement %.2fx from the art sets; filtered beyond them "
                            "%.2fx; sky %.1fx (filtered)\n",
                            b.largest, b.largestFiltered, b.largestSky);
            std::fflush(stdout);
        }
    }
    ThreadTable(b);
    return 0;
}

void BM_BusyFrame(benchmark::State& state)
{
    Bench& b = Shared();
    LONG preset = static_cast<LONG>(state.range(0));
    b.Busy(preset);
    *b.saved = *b.stage;
    for (auto _ : state) {
        state.PauseTiming();
        b.Restore(*b.saved);
        HostSetClock(b.saved->currentTime);
        state.ResumeTiming();
        b.Frame(preset, b.loud.get());
    }
}
BENCHMARK(BM_BusyFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_QuietFrame(benchmark::State& state)
{
    Bench& b = Shared();
    LONG preset = static_cast<LONG>(state.range(0));
    b.Calm(preset);
    for (auto _ : state) b.Frame(preset, b.quiet.get());
}
BENCHMARK(BM_QuietFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// "WxH" with both sides 1..16384; anything else is refused.
bool ParseSize(const char* text, RECT* out)
{
    char* end = nullptr;
    long w = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* second = end + 1;
    long h = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
    *out = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    return true;
}

bool ParseThreads(const char* text, LONG* out)
{
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 1 || n > 1024) return false;
    *out = static_cast<LONG>(n);
    return true;
}

// The value of option name at argv[i], as "--name=value" or "--name value".
const char* OptionValue(int argc, char** argv, int& i, const char* name)
{
    size_t n = std::strlen(name);
    if (std::strncmp(argv[i], name, n) != 0) return nullptr;
    if (argv[i][n] == '=') return argv[i] + n + 1;
    if (argv[i][n] == '\0' && i + 1 < argc) return argv[++i];
    return nullptr;
}

int Usage(const char* message, const char* value)
{
    std::fprintf(stderr, "tovalune-bench-frame: %s: %s\n", message, value);
    std::fprintf(stderr, "usage: tovalune-bench-frame [--summary | --table] [--size WxH] [--threads N] "
                         "[--look classic|proportional] [benchmark options]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    // Our options are taken out; the rest goes to the benchmark library.
    bool summary = false, tableOnly = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (std::strcmp(arg, "--summary") == 0) {
            summary = true;
        } else if (std::strcmp(arg, "--table") == 0) {
            summary = tableOnly = true;
        } else if (std::strncmp(arg, "--size", 6) == 0 && (arg[6] == '\0' || arg[6] == '=')) {
            value = OptionValue(argc, argv, i, "--size");
            if (!value || !ParseSize(value, &wideTarget))
                return Usage("--size needs WxH (1..16384 each)", value ? value : arg);
        } else if (std::strncmp(arg, "--threads", 9) == 0 && (arg[9] == '\0' || arg[9] == '=')) {
            value = OptionValue(argc, argv, i, "--threads");
            if (!value || !ParseThreads(value, &threadCount))
                return Usage("--threads needs 1..1024", value ? value : arg);
        } else if (std::strncmp(arg, "--look", 6) == 0 && (arg[6] == '\0' || arg[6] == '=')) {
            value = OptionValue(argc, argv, i, "--look");
            if (value && std::strcmp(value, "classic") == 0)
                lookSetting = classicLook;
            else if (value && std::strcmp(value, "proportional") == 0)
                lookSetting = proportionalLook;
            else
                return Usage("--look needs classic or proportional", value ? value : arg);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (summary) return Summary(tableOnly);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
