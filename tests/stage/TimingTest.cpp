/*
 * Drives a fake stage by hand and checks the numbers it ends up with. The timing tests steer a
 * driven clock and let UpdateTiming work out timeStep; the audio tests set timeStep themselves, so
 * no clock is involved. Where the camera is tested, AnalyseAudio runs first in each frame and the
 * amplitude it returns goes into MoveCamera with the same levels. Many checks compare floats
 * exactly, so expected values have to be rounded the way the stage rounds them.
 */
#include <gtest/gtest.h>

#include "tests/stage/StageTestSupport.h"

namespace {

// Declared before the stage in each timing test, so it is destroyed after it. The destructor puts
// the real clock back for the tests that follow, even when a test returns early.
struct DrivenClock {
    explicit DrivenClock(DWORD start) { HostUseDrivenClock(start); }
    ~DrivenClock() { HostUseRealClock(); }
};

TEST(Timing, TimeStepCountsUnitsOf35Milliseconds)
{
    DrivenClock clock(1000);
    FakeStage f;
    // UpdateTiming moves currentTime into previousTime before it reads the clock, so this seeds
    // the start of the first gap: 1070 - 1000 = 70 ms, and 70 / 35 = 2.
    f->currentTime = timeGetTime();
    HostAdvanceClock(70);
    f->UpdateTiming();
    EXPECT_EQ(f->previousTime, 1000u);
    EXPECT_EQ(f->currentTime, 1070u);
    EXPECT_FLOAT_EQ(f->timeStep, 2.0f);
    HostAdvanceClock(35);
    f->UpdateTiming();
    EXPECT_FLOAT_EQ(f->timeStep, 1.0f);
    f->UpdateTiming();  // same millisecond
    EXPECT_EQ(f->timeStep, 0.0f);
}

TEST(Timing, ClockWrapGivesTheShortGap)
{
    // 16 ms before the 32-bit clock wraps. Unsigned subtraction still gives the true gap: 3 -
    // 0xFFFFFFF0 is 19 modulo 2^32.
    DrivenClock clock(0xFFFFFFF0u);
    FakeStage f;
    f->currentTime = timeGetTime();
    HostSetClock(0x00000003u);  // 19 ms later, past the wrap
    f->UpdateTiming();
    EXPECT_FLOAT_EQ(f->timeStep, static_cast<float>(19 * 0.02857142857142857));
}

TEST(Audio, BassJumpsUpFallsAndStaysInRange)
{
    FakeStage f;
    f->timeStep = 1.0f;
    auto loud = MakeLevels(2, 0, 128, 128);
    loud->frequency[0][0] = 200;
    // The average is an integer one: 301 / 2 drops the half, where a float average would give
    // 150.5.
    loud->frequency[1][0] = 101;  // (200 + 101) / 2 = 150
    f->AnalyseAudio(loud.get());
    EXPECT_EQ(f->bassLevel, 150.0f);
    auto silence = MakeLevels(2, 0, 128, 128);
    f->AnalyseAudio(silence.get());
    EXPECT_EQ(f->bassLevel, 138.0f) << "12 per time step while playing";
    auto stopped = MakeLevels(0, 255, 128, 128);
    f->AnalyseAudio(stopped.get());
    EXPECT_EQ(f->bassLevel, 130.0f) << "8 per time step when not playing, whatever the input";
    // Three calls are enough to go from 130 to the floor (118, 106, then 94 held at 96); the other
    // 17 show that it stays there.
    for (int i = 0; i < 20; ++i) f->AnalyseAudio(silence.get());
    EXPECT_EQ(f->bassLevel, 96.0f);
    auto full = MakeLevels(2, 255, 128, 128);
    f->AnalyseAudio(full.get());
    EXPECT_EQ(f->bassLevel, 255.0f);
}

TEST(Audio, PeakAmplitudeForgetsSlowlyAndFollowsNewMaxima)
{
    FakeStage f;
    f->peakAmplitude = 128.0f;
    auto wide = MakeLevels(2, 0, 0, 255);  // |255 - 128| + |0 - 128| = 255
    EXPECT_EQ(f->AnalyseAudio(wide.get()), 255);
    EXPECT_EQ(f->peakAmplitude, 255.0f);
    auto silence = MakeLevels(2, 0, 128, 128);
    EXPECT_EQ(f->AnalyseAudio(silence.get()), 0);
    // The subtraction is done in double and then narrowed to float. Subtracting 0.001f could round
    // differently and break the exact comparison.
    EXPECT_EQ(f->peakAmplitude, static_cast<float>(255.0f - 0.001));
    f->peakAmplitude = 0.0005f;
    f->AnalyseAudio(silence.get());
    EXPECT_EQ(f->peakAmplitude, 0.0f) << "never below 0, and amplitude 0 never raises it";
}

TEST(Audio, SilenceWhilePlayingBacksTheCameraOffAndStillOrbitsFast)
{
    FakeStage f;
    auto silence = MakeLevels(2, 0, 128, 128);
    f->timeStep = 1.0f;
    // Starts beyond 550, where the run must end although the zoom velocity is positive, so the
    // result shows the upper limit at work.
    f->cameraDistance = 600.0f;
    float expectedVelocity = 0.0f;
    for (int frame = 1; frame <= 100; ++frame) {
        LONG angleBefore = f->cameraAngle;
        LONG amplitude = f->AnalyseAudio(silence.get());
        f->MoveCamera(silence.get(), amplitude);
        EXPECT_EQ(f->cameraAngle, angleBefore + 6) << "4 + 2 per time step: raw bytes sum to 256";
        // Adds in double and narrows every frame, to repeat the stage's rounding. 100 frames of
        // 0.1 would reach 10, so the run also covers the cap at 8.
        expectedVelocity = static_cast<float>(expectedVelocity + 0.1);
        if (expectedVelocity > 8.0f) expectedVelocity = 8.0f;
        EXPECT_EQ(f->zoomVelocity, expectedVelocity);
    }
    EXPECT_EQ(f->cameraDistance, 550.0f);
    EXPECT_EQ(f->bassLevel, 96.0f);
    EXPECT_EQ(f->skyScrollVelocity, -16.0f) << "quiet: loses 1 per frame down to -16";
    EXPECT_EQ(f->skyScroll, 500.0f);
}

TEST(Audio, LoudMusicPullsTheCameraInAndScrollsTheSkyUp)
{
    FakeStage f;
    auto loud = MakeLevels(2, 200, 0, 255);
    f->timeStep = 1.0f;
    // Even from 0 the sky needs 506 frames to reach 12000: 156 units in the first 12, then 494
    // frames at 24. The remaining frames show that it rests there.
    for (int frame = 0; frame < 600; ++frame) {
        LONG amplitude = f->AnalyseAudio(loud.get());
        f->MoveCamera(loud.get(), amplitude);
    }
    EXPECT_EQ(f->zoomVelocity, -8.0f);
    EXPECT_EQ(f->cameraDistance, 300.0f);
    EXPECT_EQ(f->skyScrollVelocity, 24.0f);
    EXPECT_EQ(f->skyScroll, 12000.0f) << "2 + 4 + ... + 24, then 24 a frame, rests at the top";
}

TEST(Audio, StoppedSinksTheSkyTwoPerFrameOnTopOfTheVelocity)
{
    FakeStage f;
    auto stopped = MakeLevels(0, 0, 128, 128);
    f->skyScroll = 1000.0f;
    f->skyScrollVelocity = 0.0f;
    f->timeStep = 1.0f;
    LONG amplitude = f->AnalyseAudio(stopped.get());
    f->MoveCamera(stopped.get(), amplitude);
    EXPECT_EQ(f->skyScrollVelocity, -2.0f);
    EXPECT_EQ(f->skyScroll, 1000.0f - 2.0f - 2.0f);
    EXPECT_EQ(f->zoomVelocity, 1.0f);
    EXPECT_EQ(f->cameraAngle, 2) << "only the slow orbit when not playing";
    // At the full 16 + 2 = 18 a frame, the remaining 496 units take about 28 frames, so 40 more
    // also leave time for the velocity to build up.
    for (int i = 0; i < 40; ++i) {
        amplitude = f->AnalyseAudio(stopped.get());
        f->MoveCamera(stopped.get(), amplitude);
    }
    EXPECT_EQ(f->skyScrollVelocity, -16.0f);
    EXPECT_EQ(f->skyScroll, 500.0f);
}

TEST(Audio, QuietWaveformBytesDoNotAddTheFastOrbit)
{
    FakeStage f;
    // The amplitude here is large, |16 - 128| twice or 224, yet the fast orbit stays off: it
    // depends on the sum of the raw bytes, not on the amplitude.
    auto low = MakeLevels(2, 0, 16, 16);  // raw sum 32 is not above 32
    f->timeStep = 1.0f;
    LONG amplitude = f->AnalyseAudio(low.get());
    f->MoveCamera(low.get(), amplitude);
    EXPECT_EQ(f->cameraAngle, 2);
}

}  // namespace
