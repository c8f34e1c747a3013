// Frames drawn by the effects object's band workers: a scripted session at
// 1, 2, 3 and 16 threads gives the same frames for every preset and both
// surface classes, drawn after they are recorded or while they are, and
// shows them the same, stretched or not; the pool's size follows the
// processors and the setting, starts with the first large frame and ends
// with the object.
#include <PlatformHost.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/FrameWorkers.h"
#include "host/Tovalune_Download.h"
#include "stage/Assets.h"
#include "tests/host/LinkedModule.h"
#include "tests/support/NoiseSurface.h"
#include "tests/support/StandInArtwork.h"

using namespace hosttest;

struct EffectsObjectProbe {
    static CTovalune_Download* Of(IWMPEffects2* effects) { return static_cast<CTovalune_Download*>(effects); }
    static Stage& StageOf(IWMPEffects2* effects) { return Of(effects)->stage; }
    static CFrameWorkers& WorkersOf(IWMPEffects2* effects) { return Of(effects)->frameWorkers; }
};

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("threads", true));

// Quiet for 20 frames, then music with a full-swing beat every fifth frame
// (rockets burst into sparks), a pause for the last ten.
void ScriptFrame(int n, int frames, TimedLevel& levels)
{
    bool beat = n > 20 && n % 5 == 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i) {
            int v = beat ? 250 - i / 5 : n > 20 ? (n * 13 + i * 7 + c * 50) % 200 : 20;
            levels.frequency[c][i] = static_cast<unsigned char>(v);
            levels.waveform[c][i] = 128;
        }
    int swing = beat ? 128 : n > 20 ? (n * 37) % 60 : 3;
    levels.waveform[0][0] = static_cast<unsigned char>(128 - swing);
    levels.waveform[1][0] = static_cast<unsigned char>(swing == 128 ? 255 : 128 + swing);
    levels.state = n > frames - 10 ? 1 : 2;
    levels.timeStamp = n;
}

// FNV-1a over every pixel.
unsigned long long Checksum(const PixelARGB* p, size_t n)
{
    unsigned long long h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

struct SessionCase {
    LONG preset;
    RECT target;
    int frames;
    bool everySize;  // threads for any back buffer, not only large ones
};

struct Result {
    std::vector<unsigned long long> frames;  // the back buffer's
    std::vector<unsigned long long> shown;   // the target's, after the stretch
    LONG views = 0;
    LONG workers = 0;
    std::vector<LONG> stretches;      // onto the target, each frame
    std::vector<long long> bandRows;  // the target rows the bands showed
    int streamed = 0;                 // frames drawn while they were recorded
};

// The player's frame: a DIB of the target's size in a memory DC.
struct FrameTarget {
    HBITMAP bitmap = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = nullptr;
    void* pixels = nullptr;
    RECT rect;
    explicit FrameTarget(RECT r) : rect(r)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = r.right;
        info.bmiHeader.biHeight = -r.bottom;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        old = SelectObject(dc, bitmap);
    }
    ~FrameTarget()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    unsigned long long Checksum() const
    {
        return ::Checksum(static_cast<const PixelARGB*>(pixels), static_cast<size_t>(rect.right) * rect.bottom);
    }
};

// One session on a stage of its own; threads 1 is today's caller-thread
// path. stream: every frame the workers draw is drawn while it is recorded
// (else none is).
Result RunSession(const SessionCase& c, REFCLSID cls, LONG threads,
                  CFrameWorkers::ThreadMaker makeThread = CreateThread, bool stream = false)
{
    HostUseDrivenClock(0);
    srand(1);
    auto stage = std::make_unique<Stage>();
    auto levels = std::make_unique<TimedLevel>();
    CFrameWorkers workers(threads);
    workers.makeThread = makeThread;
    stage->BuildStageWithClass(cls);
    testsupport::FillMissingArtwork(*stage);
    if (threads > 1) stage->bandWorkers = &workers;
    if (c.everySize) stage->parallelMinPixels = 0;
    stage->parallelMinWork = 0;  // every large frame, whatever its work
    stage->streamMinCommands = stream ? 0 : std::numeric_limits<LONG>::max();

    FrameTarget shown(c.target);
    Result r;
    RECT target = c.target;
    for (int n = 1; n <= c.frames; ++n) {
        HostAdvanceClock(30 + (n % 3) * 5);
        ScriptFrame(n, c.frames, *levels);
        stage->Render(c.preset, levels.get(), shown.dc, &target);
        r.frames.push_back(Checksum(stage->backBuffer->GetBits(),
                                    static_cast<size_t>(stage->backBufferWidth) * stage->backBufferHeight));
        r.shown.push_back(shown.Checksum());
        r.stretches.push_back(stage->frameStretchCount);
        r.bandRows.push_back(stage->bandStretchRows);
        r.streamed += stage->frameStreamed ? 1 : 0;
    }
    r.views = stage->bandViewCount;
    r.workers = workers.WorkerCount();
    stage->ReleaseStage();
    HostUseRealClock();
    return r;
}

struct ClassCase {
    const CLSID* cls;
    const char* name;
};
const ClassCase classes[] = {{&CLSID_SDib32GLX86, "plain"}, {&CLSID_SDib32GLPMMX, "SIMD"}};

TEST(ThreadedFrames, EveryThreadCountDrawsTheSameFrames)
{
    // The fixed-size presets below the size that starts the threads are
    // drawn with threads here all the same; preset 4 at 1920 x 1080 starts
    // them by its size, and at an odd size in a window it is stretched from.
    const SessionCase sessions[] = {
        {0, {0, 0, 640, 480}, 60, true},  {1, {0, 0, 640, 480}, 60, true},    {2, {0, 0, 700, 500}, 60, true},
        {3, {0, 0, 1001, 777}, 60, true}, {4, {0, 0, 1920, 1080}, 60, false}, {4, {0, 0, 1283, 919}, 40, true},
    };
    for (const ClassCase& k : classes) {
        for (const SessionCase& s : sessions) {
            const Result one = RunSession(s, *k.cls, 1);
            EXPECT_EQ(one.views, 0) << "one thread: the caller's path";
            for (LONG threads : {2, 3, 16})
                for (bool stream : {false, true}) {
                    const Result many = RunSession(s, *k.cls, threads, CreateThread, stream);
                    const char* how = stream ? " while recorded" : " once recorded";
                    EXPECT_EQ(many.workers, threads - 1) << k.name << " preset " << s.preset;
                    EXPECT_GE(many.views, threads) << "every thread has a band";
                    // A frame that gives a sprite its key for the first time
                    // ends its stream there and is drawn on as usual.
                    if (stream)
                        EXPECT_GE(many.streamed, s.frames * 3 / 4) << k.name << " preset " << s.preset << how;
                    else
                        EXPECT_EQ(many.streamed, 0) << k.name << " preset " << s.preset << how;
                    for (size_t n = 0; n < one.frames.size(); ++n) {
                        ASSERT_EQ(many.frames[n], one.frames[n])
                            << k.name << " preset " << s.preset << " " << s.target.right << "x" << s.target.bottom
                            << ", " << threads << " threads, frame " << n + 1 << how;
                        ASSERT_EQ(many.shown[n], one.shown[n]) << k.name << " preset " << s.preset << ", " << threads
                                                               << " threads, frame " << n + 1 << " as shown" << how;
                    }
                }
        }
    }
}

struct ScaledCase {
    SessionCase session;
    bool banded16;  // shown band by band at 16 threads (else its bands are too thin)
};

// The presets with a back buffer of their own, stretched onto targets of 1 MP
// and more, onto smaller ones and by odd ratios: the bands show the frame,
// each target row once, and it is the frame one stretch shows.
TEST(ThreadedFrames, ScaledFramesAreShownBandByBand)
{
    const ScaledCase cases[] = {
        {{0, {0, 0, 1920, 1080}, 40, true}, true},  // 640 x 480 up by 3 and 2.25
        {{1, {0, 0, 1280, 960}, 40, true}, true},   // up by 2
        {{3, {0, 0, 2560, 1440}, 40, true}, true},  // 800 x 600 up by 3.2 and 2.4
        {{0, {0, 0, 1366, 768}, 40, true}, true},   // up by odd ratios
        {{2, {0, 0, 320, 240}, 40, true}, true},    // down by 2
        {{3, {0, 0, 533, 397}, 40, true}, true},    // down by odd ratios
        {{2, {0, 0, 640, 24}, 40, true}, false},    // 20 rows a target row
    };
    for (const ClassCase& k : classes) {
        for (const ScaledCase& sc : cases) {
            const SessionCase& s = sc.session;
            const Result one = RunSession(s, *k.cls, 1);
            for (size_t n = 0; n < one.frames.size(); ++n) {
                ASSERT_EQ(one.stretches[n], 1) << "one thread: one stretch";
                ASSERT_EQ(one.bandRows[n], 0);
            }
            for (LONG threads : {2, 3, 16}) {
                SCOPED_TRACE(testing::Message() << k.name << " preset " << s.preset << " onto " << s.target.right << "x"
                                                << s.target.bottom << ", " << threads << " threads");
                const Result many = RunSession(s, *k.cls, threads);
                ASSERT_EQ(many.workers, threads - 1);
                ASSERT_EQ(many.views, 2 * threads);
                const bool banded = threads < 16 || sc.banded16;
                for (size_t n = 0; n < one.frames.size(); ++n) {
                    ASSERT_EQ(many.frames[n], one.frames[n]) << "frame " << n + 1;
                    ASSERT_EQ(many.shown[n], one.shown[n]) << "frame " << n + 1 << " as shown";
                    if (banded) {
                        ASSERT_GE(many.stretches[n], many.views - 1) << "frame " << n + 1;
                        ASSERT_LE(many.stretches[n], many.views) << "frame " << n + 1;
                        ASSERT_EQ(many.bandRows[n], s.target.bottom) << "frame " << n + 1 << ": every row once";
                    } else {
                        ASSERT_EQ(many.stretches[n], 1) << "frame " << n + 1 << ": stretched whole";
                    }
                }
            }
        }
    }
}

// Back buffers of 1 MP and more, each frame also shown onto targets of
// other sizes (the frame's list drawn again, then stretched): up, down and
// by odd ratios, the same at every thread count.
TEST(ThreadedFrames, LargeBackBuffersStretchedBandByBand)
{
    const RECT backs[] = {{0, 0, 1280, 800}, {0, 0, 1600, 1000}};
    const RECT others[] = {{0, 0, 1920, 1200}, {0, 0, 2111, 1301}, {0, 0, 800, 500}, {0, 0, 997, 613}};
    constexpr int frames = 12;
    for (const ClassCase& k : classes) {
        for (const RECT& back : backs) {
            std::vector<unsigned long long> reference;
            for (LONG threads : {1, 2, 3, 16}) {
                SCOPED_TRACE(testing::Message()
                             << k.name << " " << back.right << "x" << back.bottom << ", " << threads << " threads");
                HostUseDrivenClock(0);
                srand(1);
                auto stage = std::make_unique<Stage>();
                auto levels = std::make_unique<TimedLevel>();
                CFrameWorkers workers(threads);
                stage->BuildStageWithClass(*k.cls);
                testsupport::FillMissingArtwork(*stage);
                if (threads > 1) stage->bandWorkers = &workers;
                stage->parallelMinWork = 0;
                FrameTarget shown(back);
                std::vector<std::unique_ptr<FrameTarget>> targets;
                for (const RECT& r : others) targets.push_back(std::make_unique<FrameTarget>(r));
                std::vector<unsigned long long> sums;
                RECT target = back;
                for (int n = 1; n <= frames; ++n) {
                    HostAdvanceClock(30 + (n % 3) * 5);
                    ScriptFrame(n * 5, frames * 5, *levels);  // busy from the third frame on
                    stage->Render(4, levels.get(), shown.dc, &target);
                    sums.push_back(shown.Checksum());
                    for (auto& t : targets) {
                        stage->ShowFrame(t->dc, &t->rect);
                        sums.push_back(t->Checksum());
                        if (threads > 1) {
                            ASSERT_GE(stage->frameStretchCount, stage->bandViewCount - 1);
                            ASSERT_EQ(stage->bandStretchRows, t->rect.bottom) << "every row once";
                        } else {
                            ASSERT_EQ(stage->frameStretchCount, 1);
                        }
                    }
                }
                EXPECT_EQ(stage->bandViewCount, threads > 1 ? 2 * threads : 0);
                stage->ReleaseStage();
                HostUseRealClock();
                if (threads == 1)
                    reference = sums;
                else
                    EXPECT_EQ(sums, reference);
            }
        }
    }
}

// A list drawn while it is recorded, by a pool's threads: a source's key
// that changes and the back buffer as its own source end the stream there,
// and the frame is the one the list drawn at once gives.
TEST(ThreadedFrames, AStreamEndsForAKeyChangeOrASelfCopy)
{
    for (const bool selfCopy : {false, true})
        for (const bool streamed : {false, true}) {
            auto stage = std::make_unique<Stage>();
            CFrameWorkers workers(4);
            ISDib32GL* sprite = testsupport::NoiseSurface(23, 17, 5);
            stage->surfaceClass = CLSID_SDib32GLX86;
            stage->backBuffer = testsupport::NoiseSurface(61, 47, 9);
            stage->backBufferWidth = 61;
            stage->backBufferHeight = 47;
            stage->parallelMinPixels = 0;
            stage->parallelMinWork = 0;
            stage->streamMinCommands = 0;
            if (streamed) stage->bandWorkers = &workers;
            Stage& s = *stage;
            SIZE big{40, 35}, flipped{-30, -44};
            s.frameCommandCount = 0;
            sprite->SetColorKey(0xff00ff00);
            s.recording = true;
            EXPECT_EQ(s.BeginStream(), streamed);
            s.BlitToBackBuffer(BlitKind::key, sprite, 3, -4, &big, nullptr, nullptr, 255);
            s.BlitToBackBuffer(BlitKind::keyAlpha, sprite, 20, 10, &flipped, nullptr, nullptr, 140);
            s.KeySource(sprite, 0xffff00ff);
            EXPECT_FALSE(s.streaming) << "a new key ends the stream";
            s.BlitToBackBuffer(BlitKind::key, sprite, 15, 6, &big, nullptr, nullptr, 255);
            if (selfCopy) {
                // A stream of its own, ended by the copy.
                EXPECT_EQ(s.BeginStream(), streamed);
                POINT from{5, 3};
                SIZE area{30, 30}, to{30, 30};
                s.BlitToBackBuffer(BlitKind::blt, s.backBuffer, 21, 13, &to, &from, &area, 255);
                EXPECT_FALSE(s.streaming) << "the back buffer as a source ends the stream";
            }
            s.BlitToBackBuffer(BlitKind::add, sprite, -6, 30, nullptr, nullptr, nullptr, 255);
            s.KeySource(sprite, 0xff00ff00);
            s.BlitToBackBuffer(BlitKind::keyAlpha, sprite, 30, 22, &big, nullptr, nullptr, 90);
            s.recording = false;
            s.ReplayFrameCommands();
            const PixelARGB* p = s.backBuffer->GetBits();
            static std::vector<PixelARGB> atOnce[2];
            if (!streamed)
                atOnce[selfCopy].assign(p, p + 61 * 47);
            else
                EXPECT_EQ(std::vector<PixelARGB>(p, p + 61 * 47), atOnce[selfCopy])
                    << (selfCopy ? "with" : "without") << " the self copy";
            s.ReleaseBandViews();
            s.backBuffer->Release();
            sprite->Release();
            workers.Stop();
        }
}

TEST(ThreadedFrames, SmallBackBuffersStayOnTheCallersThread)
{
    const SessionCase small{4, {0, 0, 1280, 720}, 3, false};
    const Result r = RunSession(small, CLSID_SDib32GLPMMX, 4);
    EXPECT_EQ(r.workers, 0) << "no thread started for 1280 x 720";
    EXPECT_EQ(r.views, 0);
}

// Large frames with little to draw: the quiet start of a session at
// 1920 x 1080 is drawn on the caller's thread and starts no worker.
TEST(ThreadedFrames, QuietLargeFramesStartNoThread)
{
    HostUseDrivenClock(0);
    srand(1);
    auto stage = std::make_unique<Stage>();
    auto levels = std::make_unique<TimedLevel>();
    CFrameWorkers workers(4);
    stage->BuildStageWithClass(CLSID_SDib32GLPMMX);
    testsupport::FillMissingArtwork(*stage);
    stage->bandWorkers = &workers;
    RECT target{0, 0, 1920, 1080};
    FrameTarget shown(target);
    for (int n = 1; n <= 15; ++n) {
        HostAdvanceClock(35);
        ScriptFrame(n, 60, *levels);  // quiet for the first 20 frames
        stage->Render(4, levels.get(), shown.dc, &target);
        EXPECT_EQ(stage->frameThreads, 1) << "frame " << n;
    }
    EXPECT_EQ(workers.WorkerCount(), 0);
    EXPECT_EQ(stage->bandViewCount, 0);
    stage->ReleaseStage();
    HostUseRealClock();
}

// Makes threads until `allowed` of them run, then fails as the platform does.
LONG allowed = 0;
HANDLE WINAPI LimitedThreads(LPSECURITY_ATTRIBUTES a, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID p, DWORD flags,
                             LPDWORD id)
{
    if (allowed <= 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    --allowed;
    return CreateThread(a, stack, start, p, flags, id);
}

TEST(ThreadedFrames, ThreadsThatCannotBeMadeLeaveFewerOrNone)
{
    const SessionCase large{4, {0, 0, 1920, 1080}, 30, false};
    const Result one = RunSession(large, CLSID_SDib32GLPMMX, 1);
    struct Row {
        LONG made;  // of the 7 workers 8 threads ask for
        LONG views;
    } rows[] = {{2, 6}, {0, 0}};
    for (const Row& row : rows) {
        allowed = row.made;
        const Result r = RunSession(large, CLSID_SDib32GLPMMX, 8, LimitedThreads);
        EXPECT_EQ(r.workers, row.made);
        EXPECT_EQ(r.views, row.views) << "two bands a thread, or the caller's path";
        EXPECT_EQ(r.frames, one.frames) << row.made << " workers made";
        EXPECT_EQ(r.shown, one.shown) << row.made << " workers made";
    }
}

// The pool makes threads as runs ask for them, never more than its size,
// and every run calls each index once however many threads it may wake,
// the threads made between runs included.
struct GrowCase {
    LONG asked;     // StartUpTo
    LONG expected;  // what may run after it, of a pool of 4
    LONG wake;      // RunOn's threads
};

void CountCall(void* context, LONG index) { InterlockedIncrement(&static_cast<LONG volatile*>(context)[index]); }

TEST(FrameWorkers, GrowAsRunsAskAndCallEveryIndexOnce)
{
    const GrowCase steps[] = {{1, 1, 1}, {2, 2, 2}, {2, 2, 1}, {3, 3, 4}, {9, 4, 2}, {2, 4, 4}, {4, 4, 3}};
    CFrameWorkers workers(4);
    EXPECT_EQ(workers.Limit(), 4);
    int run = 0;
    for (const GrowCase& g : steps) {
        SCOPED_TRACE(testing::Message() << "step " << run << ": up to " << g.asked << ", waking " << g.wake);
        EXPECT_EQ(workers.StartUpTo(g.asked), g.expected);
        EXPECT_EQ(workers.WorkerCount(), g.expected - 1);
        for (int again = 0; again < 50; ++again) {
            LONG volatile calls[37] = {};
            workers.RunOn(g.wake, CountCall, const_cast<LONG*>(calls), 37);
            for (LONG i = 0; i < 37; ++i) ASSERT_EQ(calls[i], 1) << "index " << i << ", run " << again;
        }
        ++run;
    }
    workers.Stop();
    EXPECT_EQ(workers.WorkerCount(), 0);
}

// Threads of this process, from the kernel's list.
int ProcessThreads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The process's thread count once the kernel has reaped ended threads (a
// joined thread's task can outlive its handle's signal by a moment).
int ThreadsSettlingAt(int expected)
{
    int n = ProcessThreads();
    for (int i = 0; i < 500 && n != expected; ++i) {
        Sleep(10);
        n = ProcessThreads();
    }
    return n;
}

struct Setting {
    const char* value;  // null: unset
    LONG expected;      // 0: the processor count
};

TEST(FrameThreads, TheProcessorCountCappedByTheSetting)
{
    const LONG processors = static_cast<LONG>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    ASSERT_GE(processors, 1);
    const LONG all = processors < maxFrameThreads ? processors : maxFrameThreads;
    const Setting rows[] = {
        {nullptr, 0}, {"1", 1},   {"2", processors < 2 ? processors : 2}, {"100000", 0}, {"0", 0}, {"-3", 0}, {"4x", 0},
        {"", 0},      {"abc", 0},
    };
    for (const Setting& row : rows) {
        if (row.value)
            setenv("TOVALUNE_THREADS", row.value, 1);
        else
            unsetenv("TOVALUNE_THREADS");
        EXPECT_EQ(FrameThreadCount(), row.expected ? row.expected : all) << (row.value ? row.value : "(unset)");
    }
    unsetenv("TOVALUNE_THREADS");
}

IWMPEffects2* NewEffects()
{
    IClassFactory* factory = nullptr;
    if (FAILED(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    IWMPEffects2* effects = nullptr;
    factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects));
    factory->Release();
    return effects;
}

TEST(FrameThreads, StartWithTheFirstLargeFrameAndEndWithTheObject)
{
    setenv("TOVALUNE_THREADS", "3", 1);
    const LONG expected = FrameThreadCount();  // 3, or fewer processors
    const int before = ThreadsSettlingAt(1);
    IWMPEffects2* effects = NewEffects();
    ASSERT_NE(effects, nullptr);
    ASSERT_EQ(effects->SetCurrentPreset(4), S_OK);
    EffectsObjectProbe::StageOf(effects).parallelMinWork = 0;  // whatever the frame's work
    auto levels = std::make_unique<TimedLevel>();
    ScriptFrame(30, 60, *levels);
    HDC dc = CreateCompatibleDC(nullptr);
    RECT small{0, 0, 640, 480}, large{0, 0, 1280, 800};
    ASSERT_EQ(effects->Render(levels.get(), dc, &small), S_OK);
    EXPECT_EQ(EffectsObjectProbe::WorkersOf(effects).WorkerCount(), 0) << "not for 640 x 480";
    EXPECT_EQ(ProcessThreads(), before);
    ASSERT_EQ(effects->Render(levels.get(), dc, &large), S_OK);
    EXPECT_EQ(EffectsObjectProbe::WorkersOf(effects).WorkerCount(), expected - 1);
    EXPECT_EQ(ProcessThreads(), before + expected - 1);
    EXPECT_EQ(EffectsObjectProbe::StageOf(effects).bandViewCount, expected > 1 ? 2 * expected : 0)
        << "two bands a thread";
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(effects->Release(), 0u);
    EXPECT_EQ(ThreadsSettlingAt(before), before) << "joined at the final release";
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    DeleteDC(dc);
    unsetenv("TOVALUNE_THREADS");
}

TEST(FrameThreads, OneThreadIsTheCallersPath)
{
    setenv("TOVALUNE_THREADS", "1", 1);
    const int before = ThreadsSettlingAt(1);
    IWMPEffects2* effects = NewEffects();
    ASSERT_NE(effects, nullptr);
    ASSERT_EQ(effects->SetCurrentPreset(4), S_OK);
    auto levels = std::make_unique<TimedLevel>();
    ScriptFrame(30, 60, *levels);
    HDC dc = CreateCompatibleDC(nullptr);
    RECT large{0, 0, 1600, 900};
    ASSERT_EQ(effects->Render(levels.get(), dc, &large), S_OK);
    EXPECT_EQ(EffectsObjectProbe::WorkersOf(effects).WorkerCount(), 0);
    EXPECT_EQ(EffectsObjectProbe::StageOf(effects).bandViewCount, 0);
    EXPECT_EQ(ProcessThreads(), before);
    EXPECT_EQ(effects->Release(), 0u);
    DeleteDC(dc);
    unsetenv("TOVALUNE_THREADS");
}

}  // namespace

namespace {

// Shrinking onto the player's DC drops whole pixels whatever mode the
// player left on it (the default would AND them into a darker picture), the
// same at any thread count; enlarging is the same in every mode; and the
// player gets its own mode back.
TEST(ThreadedFrames, ShownFramesDropPixelsWhateverThePlayersStretchMode)
{
    struct Case {
        LONG preset;
        RECT target;
    };
    const Case cases[] = {
        {1, {0, 0, 418, 318}},  // 640 x 480 down by odd ratios
        {3, {0, 0, 533, 397}},  // 800 x 600 down
        {0, {0, 0, 800, 600}},  // 640 x 480 up by 1.25
    };
    constexpr int frames = 12;
    for (const Case& c : cases) {
        for (int mode : {BLACKONWHITE, WHITEONBLACK, HALFTONE, COLORONCOLOR}) {
            for (LONG threads : {1, 3}) {
                SCOPED_TRACE(testing::Message()
                             << "preset " << c.preset << " onto " << c.target.right << "x" << c.target.bottom
                             << ", player's mode " << mode << ", " << threads << " threads");
                HostUseDrivenClock(0);
                srand(1);
                auto stage = std::make_unique<Stage>();
                auto levels = std::make_unique<TimedLevel>();
                CFrameWorkers workers(threads);
                stage->BuildStageWithClass(CLSID_SDib32GLX86);
                testsupport::FillMissingArtwork(*stage);
                if (threads > 1) stage->bandWorkers = &workers;
                stage->parallelMinPixels = 0;
                stage->parallelMinWork = 0;
                FrameTarget shown(c.target), expected(c.target);
                ASSERT_NE(SetStretchBltMode(shown.dc, mode), 0);
                ASSERT_NE(SetStretchBltMode(expected.dc, COLORONCOLOR), 0);
                RECT target = c.target;
                for (int n = 1; n <= frames; ++n) {
                    HostAdvanceClock(33);
                    ScriptFrame(n * 4, frames * 4, *levels);
                    stage->Render(c.preset, levels.get(), shown.dc, &target);
                    ASSERT_EQ(GetStretchBltMode(shown.dc), mode) << "frame " << n;
                    ASSERT_TRUE(StretchBlt(expected.dc, 0, 0, c.target.right, c.target.bottom,
                                           stage->backBuffer->GetSurfaceDC(), 0, 0, stage->backBufferWidth,
                                           stage->backBufferHeight, SRCCOPY));
                    ASSERT_EQ(shown.Checksum(), expected.Checksum()) << "frame " << n;
                }
                stage->ReleaseStage();
                HostUseRealClock();
            }
        }
    }
}

}  // namespace
