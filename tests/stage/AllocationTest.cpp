// Counts every operator new of the process while frames are drawn: once the
// back buffer has its size, a frame allocates nothing, in every preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/stage/StageTestSupport.h"
#include "tests/support/AllocationHooks.h"

// The address sanitizer's allocator makes extra allocations of its own.
#if !defined(__SANITIZE_ADDRESS__)
#define TVL_COUNT_ALLOCATIONS 1
#endif

namespace {

// Puts the process on a hand-driven clock for one scope. The destructor gives the real clock back
// even when a test is left early, so a later test does not run on a standing clock.
struct DrivenClock {
    explicit DrivenClock(DWORD start) { HostUseDrivenClock(start); }
    ~DrivenClock() { HostUseRealClock(); }
};

// Sprites of the sizes the artwork has, so blits really run.

void FillSlots(Stage& s)
{
    // Creates each sprite in s.surfaceClass as it stands at the call, so both tests call
    // BuildStage before FillSlots.
    auto make = [&](LONG w, LONG h, PixelARGB fill) {
        ISDib32GL* out = nullptr;
        CreateSurface(w, h, fill, nullptr, s.surfaceClass, IID_ISDib32GL, reinterpret_cast<void**>(&out));
        return out;
    };
    s.skySurface = make(64, 1280, 0xff102040);
    s.barSurface = make(20, 256, 0xff40ff80);
    s.barPeakSurface = make(24, 8, 0xffffffff);
    s.cornerLogoSurface = make(120, 60, 0xff303030);
    s.badgeSurface = make(256, 100, 0xff808000);
    s.bannerSurface = make(200, 40, 0xff202020);
    s.skySprites[0] = make(12, 12, 0xff808080);
    s.skySprites[1] = make(16, 16, 0xff606060);
    s.skySprites[2] = make(56, 56, 0xffa0a0a0);
    // The nine fills differ only in their green byte, from 0x00 for i = 0 up to 0x80 for i = 8
    // (0xff208000).
    for (int i = 0; i < 9; ++i) s.effectSprites[i] = make(32, 32, 0xff200000u + 0x1000u * i);
    for (LONG set = 0; set < danceSetCount; ++set)
        for (LONG f = 0; f < danceSetFrameCount[set]; ++f) s.danceFrames[set][f] = make(140, 212, 0xffc08060);
    s.floorLogoSurface = make(200, 100, 0xff004080);
}

TEST(Allocation, NoFrameAllocatesInAnyPreset)
{
#if !defined(TVL_COUNT_ALLOCATIONS)
    // GTEST_SKIP returns from the test, so the rest of the body is still compiled but does not
    // run.
    GTEST_SKIP() << "allocations are counted in the build without sanitizers";
#endif
    DrivenClock clock(1000);
    auto stage = std::make_unique<Stage>();
    stage->BuildStage();
    FillSlots(*stage);
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target{0, 0, 720, 400};
    auto loud = MakeLevels(2, 220, 0, 255);
    auto quiet = MakeLevels(2, 10, 120, 136);
    auto stopped = MakeLevels(0, 0, 128, 128);
    // A fixed seed repeats the same rand() sequence on every run.
    srand(1);
    for (LONG preset : {0, 1, 2, 3, 4}) {
        // The first frame of a preset may re-create the back buffer.
        stage->Render(preset, loud.get(), dc, &target);
        // Read after the warm-up frame, because only the difference between two readings counts;
        // the total also holds what the setup above allocated.
        long before = testsupport::AllocationCount();
        for (int frame = 0; frame < 120; ++frame) {
            HostAdvanceClock(35);
            // Frames 0 to 100 mix 34 quiet and 67 loud ones; the next line turns the last 19, 101
            // to 119, into stopped ones.
            TimedLevel* levels = frame % 3 == 0 ? quiet.get() : loud.get();
            if (frame > 100) levels = stopped.get();
            stage->peakAmplitude = 100.0f;  // keep the fireworks going
            stage->Render(preset, levels, dc, &target);
        }
        EXPECT_EQ(testsupport::AllocationCount() - before, 0) << "preset " << preset;
        LONG live = 0;
        // Guards against an empty success: zero allocations would prove little if no firework were
        // active after the last frame.
        for (const Firework& f : stage->fireworks) live += f.active != 0;
        EXPECT_GT(live, 0) << "the frames were busy";
    }
    DeleteDC(dc);
    stage->ReleaseStage();
}

TEST(Allocation, BandedFramesAllocateNothing)
{
#if !defined(TVL_COUNT_ALLOCATIONS)
    GTEST_SKIP() << "allocations are counted in the build without sanitizers";
#endif
    DrivenClock clock(1000);
    auto stage = std::make_unique<Stage>();
    stage->BuildStage();
    FillSlots(*stage);
    // Set before the warm-up frame, so whatever banding needs on its first use is not counted.
    stage->frameBands = 4;
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target{0, 0, 720, 1400};
    auto loud = MakeLevels(2, 220, 0, 255);
    auto quiet = MakeLevels(2, 10, 120, 136);
    srand(1);
    stage->Render(4, loud.get(), dc, &target);
    long before = testsupport::AllocationCount();
    LONG most = 0;
    for (int frame = 0; frame < 120; ++frame) {
        HostAdvanceClock(35);
        stage->peakAmplitude = 100.0f;
        stage->Render(4, frame % 3 == 0 ? quiet.get() : loud.get(), dc, &target);
        // Keeps the largest command count of the 120 frames, so one busy frame is enough for the
        // check below.
        if (stage->frameCommandCount > most) most = stage->frameCommandCount;
    }
    EXPECT_EQ(testsupport::AllocationCount() - before, 0);
    EXPECT_GT(most, 1000) << "the frames were busy";
    DeleteDC(dc);
    stage->ReleaseStage();
}

}  // namespace
