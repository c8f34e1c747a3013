// The transparent background against the sky: two stages draw the same
// script in step (each frame from the same generator seed), one with its
// sky, one without. The transparent frame is alpha 0 where only the sky
// shows, 255 where nothing of it does (the dancer), translucent where light
// is added over it, and laid over the sky with "over" it comes close to the
// sky frame; the same frame from both classes, every SIMD level, bands and
// threads. Frames with the sky stay as the golden tests hold them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sdib32gl/SDib32GLSimd.h"
#include "stage/Assets.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/stage/TransparentCheck.h"
#include "tests/support/StandInArtwork.h"

namespace {

// Drives whole stages through a scripted run of audio records and compares the pixels they leave
// in their back buffers. ScriptFrame fills the record for a frame number, and StageRun builds one
// stage, renders that frame and copies the pixels out. The generator, the clock and
// moduleDirectory are shared by all stages, so StageRun sets the first two again before each
// render, and each test opens a ClockScope before building a stage. Frames must be run in order
// from 1, because a stage carries its state from one frame to the next.
constexpr int frames = 60;

// Quiet, then loud music with a beat every fifth frame: rockets burst.
void ScriptFrame(int n, TimedLevel& levels)
{
    // The first beat is frame 15, since frame 10 still counts as quiet; 60 frames hold ten beats.
    const bool beat = n > 10 && n % 5 == 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i) {
            // Each branch stays within a byte: a beat falls from 250 at i = 0 to 46 at i = 1023,
            // the music between gives 0 to 199, and the quiet part is flat at 20.
            const int v = beat ? 250 - i / 5 : n > 10 ? (n * 13 + i * 7 + c * 50) % 200 : 20;
            levels.frequency[c][i] = static_cast<unsigned char>(v);
            levels.waveform[c][i] = 128;
        }
    const int swing = beat ? 128 : n > 10 ? (n * 37) % 60 : 3;
    levels.waveform[0][0] = static_cast<unsigned char>(128 - swing);
    // A full swing of 128 would give 256, which wraps to 0 in a byte, so the upper peak is held at
    // 255.
    levels.waveform[1][0] = static_cast<unsigned char>(swing == 128 ? 255 : 128 + swing);
    levels.state = 2;
    levels.timeStamp = n;
}

// Real threads taking bands in turn.
struct TestWorkers final : BandWorkers {
    // Matches the three takers in Run: two threads and the caller.
    LONG Start() override { return 3; }
    void Run(void (*work)(void*, LONG), void* context, LONG count) override
    {
        // One shared counter hands out the bands, so each index is worked exactly once whichever
        // thread gets there first. A taker stops at its first index past the end: with a count of
        // 7 the counter finishes at 10, and with 0 no work is called.
        std::atomic<LONG> next{0};
        auto take = [&] {
            for (LONG i; (i = next++) < count;) work(context, i);
        };
        std::thread a(take), b(take);
        take();
        // Both joins must come before returning, as the threads use the counter and the lambda on
        // this stack frame.
        a.join();
        b.join();
    }
    // The mutex stays locked between the two calls, so the thread that enters must also be the one
    // that leaves, and it must not enter twice.
    void EnterOneAtATime() override { lock.lock(); }
    void LeaveOneAtATime() override { lock.unlock(); }
    std::mutex lock;
};

struct StageRun {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target;
    StageRun(REFCLSID cls, RECT target, LONG look, bool transparent) : target(target)
    {
        std::string artwork = std::string(TVL_BIN_DIR) + "/data.dig";
        // The directory is set only if the artwork can be opened; otherwise the build goes on
        // without it and FillMissingArtwork supplies what is lacking.
        if (FILE* f = std::fopen(artwork.c_str(), "rb")) {
            std::fclose(f);
            std::snprintf(moduleDirectory, sizeof moduleDirectory, "%s/", TVL_BIN_DIR);
        }
        srand(1);  // the stage's stars come from the generator
        HostSetClock(0);
        stage->BuildStageWithClass(cls);
        stage->SetLook(look);
        // Cleared once the stage is built and its look set, so the path does not carry over into
        // later tests.
        moduleDirectory[0] = '\0';
        testsupport::FillMissingArtwork(*stage);
        stage->transparentBackground = transparent;
    }
    ~StageRun()
    {
        DeleteDC(dc);
        stage->ReleaseStage();
    }
    void Frame(int n, TimedLevel& levels)
    {
        // Seeded per frame because stages drawn in step draw from the same generator: without
        // this, the numbers one stage used up would shift those of the next.
        srand(static_cast<unsigned>(1000 + n));
        HostSetClock(static_cast<DWORD>(n * 33));
        stage->Render(4, &levels, dc, &target);
    }
    std::vector<PixelARGB> Pixels() const
    {
        const PixelARGB* bits = stage->backBuffer->GetBits();
        // A copy, so the pixels outlast the next render into the same buffer.
        return {bits, bits + static_cast<size_t>(stage->backBufferWidth) * stage->backBufferHeight};
    }
};

struct ClassCase {
    const CLSID* cls;
    const char* name;
};
const ClassCase classes[] = {{&CLSID_SDib32GLX86, "plain"}, {&CLSID_SDib32GLPMMX, "SIMD"}};

// Restores the real clock even when a failed ASSERT returns early. Declared first in a test, it is
// destroyed last, after the stages.
struct ClockScope {
    ClockScope() { HostUseDrivenClock(0); }
    ~ClockScope() { HostUseRealClock(); }
};

TEST(TransparentFrames, AlphaFollowsWhatTheSkyWouldShowAndOverComesClose)
{
    ClockScope clock;
    const RECT size{0, 0, 480, 270};
    for (LONG look : {classicLook, proportionalLook}) {
        SCOPED_TRACE(look == classicLook ? "classic" : "proportional");
        StageRun sky(CLSID_SDib32GLPMMX, size, look, false);
        StageRun clear(CLSID_SDib32GLPMMX, size, look, true);
        ISDib32GL* skyOnly = nullptr;
        ISDib32GL* scratch = nullptr;
        ASSERT_EQ(
            CreateSurface(480, 270, 0, nullptr, CLSID_SDib32GLPMMX, IID_ISDib32GL, reinterpret_cast<void**>(&skyOnly)),
            S_OK);
        ASSERT_EQ(
            CreateSurface(480, 270, 0, nullptr, CLSID_SDib32GLPMMX, IID_ISDib32GL, reinterpret_cast<void**>(&scratch)),
            S_OK);
        auto levels = std::make_unique<TimedLevel>();
        transparentcheck::Differences all;
        long translucent = 0, dancer = 0;
        for (int n = 1; n <= frames; ++n) {
            ScriptFrame(n, *levels);
            sky.Frame(n, *levels);
            clear.Frame(n, *levels);
            ASSERT_TRUE(clear.stage->transparentFrame);
            // Must follow this frame's render and precede the next, since both the sky and the
            // dancer's mask are redrawn from what the stage holds of its last frame.
            transparentcheck::DrawSkyOnly(*clear.stage, skyOnly);
            const std::vector<PixelARGB> normal = sky.Pixels(), alpha = clear.Pixels();
            const PixelARGB* back = skyOnly->GetBits();
            const std::vector<bool> mask = transparentcheck::DancerMask(*clear.stage, scratch);
            for (size_t i = 0; i < alpha.size(); ++i) {
                const PixelARGB a = alpha[i] >> 24;
                // Alpha 0: only the sky shows. (Alpha 255 is also light bright
                // enough to saturate a channel, so only the dancer's is checked.)
                if (a == 0) {
                    ASSERT_EQ(normal[i] & 0xFFFFFF, back[i] & 0xFFFFFF) << "frame " << n << " pixel " << i;
                    // The whole pixel must be 0, so no colour is left behind under zero alpha.
                    ASSERT_EQ(alpha[i], 0u) << "frame " << n << " pixel " << i;
                }
                if (a > 0 && a < 255) ++translucent;
                if (mask[i]) {
                    ++dancer;
                    ASSERT_EQ(a, 255u) << "the dancer, frame " << n << " pixel " << i;
                    ASSERT_EQ(alpha[i] & 0xFFFFFF, normal[i] & 0xFFFFFF) << "the dancer, frame " << n << " pixel " << i;
                }
            }
            all.Add(alpha.data(), back, normal.data(), alpha.size());
        }
        // At least 30000 of the 7776000 pixels drawn; otherwise an empty mask would let the
        // dancer's checks pass without testing anything.
        EXPECT_GT(dancer, frames * 500L) << "the dancer was drawn";
        EXPECT_GT(translucent, frames * 500L) << "light was added over the sky";
        std::printf("over the sky: mean %.3f, 99th percentile %d\n", all.Mean(), all.Percentile(0.99));
        // Added light keeps its brightest channel as alpha, so "over" takes
        // that much of the sky away where it shines: a few levels on average.
        EXPECT_LT(all.Mean(), 5.0);
        EXPECT_LE(all.Percentile(0.99), 80);
        skyOnly->Release();
        scratch->Release();
    }
}

TEST(TransparentFrames, TheSameFromBothClassesEveryLevelBandsAndThreads)
{
    ClockScope clock;
    const sdib::SimdLevel original = sdib::ActiveSimdLevel();
    const RECT size{0, 0, 360, 240};
    constexpr int checked = 40;
    for (LONG look : {classicLook, proportionalLook}) {
        // Filled by the first combination that runs, then held against all later ones; it starts
        // afresh for each look.
        std::vector<std::vector<PixelARGB>> reference;
        for (const ClassCase& c : classes)
            for (sdib::SimdLevel level : {sdib::SimdLevel::Portable, sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
                // A level that cannot be selected here is passed over.
                if (!sdib::SelectSimdLevel(level)) continue;
                // Drawn at once, in bands, by threads.
                for (int way = 0; way < 3; ++way) {
                    StageRun r(*c.cls, size, look, true);
                    TestWorkers workers;
                    // Way 0 draws without recording, way 1 records and replays in 7 bands, way 2
                    // records and hands the work to the threads.
                    r.stage->recordFrames = way != 0;
                    r.stage->frameBands = way == 1 ? 7 : 1;
                    if (way == 2) {
                        r.stage->bandWorkers = &workers;
                        // Thresholds this low let even a 360 by 240 frame go to the workers; the
                        // bandViewCount check below confirms that it was split.
                        r.stage->parallelMinPixels = 1;
                        r.stage->parallelMinWork = 0;
                    }
                    auto levels = std::make_unique<TimedLevel>();
                    for (int n = 1; n <= checked; ++n) {
                        ScriptFrame(n, *levels);
                        r.Frame(n, *levels);
                        std::vector<PixelARGB> pixels = r.Pixels();
                        if (reference.size() < static_cast<size_t>(n)) reference.push_back(pixels);
                        if (pixels != reference[n - 1])
                            for (size_t i = 0; i < pixels.size(); ++i)
                                if (pixels[i] != reference[n - 1][i]) {
                                    std::printf("pixel %zu: %08x, reference %08x\n", i, pixels[i], reference[n - 1][i]);
                                    break;
                                }
                        // Compared as a bool so that a failure does not print whole frames; the
                        // loop above has already shown the first differing pixel.
                        ASSERT_TRUE(pixels == reference[n - 1]) << c.name << " " << sdib::SimdLevelName(level)
                                                                << " way " << way << " look " << look << " frame " << n;
                    }
                    if (way == 2) {
                        EXPECT_GT(r.stage->bandViewCount, 1);
                    }
                    // The workers are declared after the run and so destroyed before it; detaching
                    // them keeps the stage from holding a dangling pointer while it is released.
                    r.stage->bandWorkers = nullptr;
                }
            }
    }
    sdib::SelectSimdLevel(original);
}

TEST(TransparentFrames, BackToTheSkyDrawsTheSkyFrameAgain)
{
    ClockScope clock;
    const RECT size{0, 0, 320, 200};
    StageRun sky(CLSID_SDib32GLPMMX, size, classicLook, false);
    StageRun switched(CLSID_SDib32GLPMMX, size, classicLook, false);
    auto levels = std::make_unique<TimedLevel>();
    for (int n = 1; n <= 30; ++n) {
        ScriptFrame(n, *levels);
        // Transparent for frames 10..19 only.
        switched.stage->transparentBackground = n >= 10 && n < 20;
        sky.Frame(n, *levels);
        switched.Frame(n, *levels);
        // Equality from frame 20 on shows that ten transparent frames leave nothing behind in the
        // stage's state that alters later sky frames.
        if (n < 10 || n >= 20) {
            ASSERT_TRUE(sky.Pixels() == switched.Pixels()) << "frame " << n;
        }
    }
}

}  // namespace
