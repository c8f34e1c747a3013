/*
 * Checks how UpdateDance picks and times the dancer's moves, and how the dancer is drawn. Its
 * first argument is 2 while playing, 1 while paused and 0 while stopped; the second is the
 * loudness, as AnalyseAudio returns it. A call adds ticks to moveTimer, shows frame (moveTimer /
 * 100) modulo the move's frame count above its base frame, and goes on to another move once the
 * timer reaches 100 times the duration. Loudness is weighed against peakAmplitude, which quiet
 * frames slowly lower. The stopped state also draws from rand, so its tests choose the seed.
 */
#include <gtest/gtest.h>

#include "tests/stage/StageTestSupport.h"

namespace {

struct BandCase {
    LONG amplitude;
    LONG move;
};

// Amplitudes stand on either side of each edge: 63 and 64 around 63.75, 218 and 219 around 218.57.
// Rising loudness gives moves 1, 4, 2, 3, 5 in that order.
TEST(Dance, LoudnessBandsPickTheNextMove)
{
    // Peak 255: P/4 = 63.75, P/2 = 127.5, 3P/4 = 191.25, 6P/7 = 218.57.
    const BandCase cases[] = {{0, 1},   {63, 1},  {64, 4},  {127, 4}, {128, 2}, {191, 2},
                              {192, 3}, {200, 3}, {218, 3}, {219, 5}, {255, 5}};
    for (const BandCase& c : cases) {
        FakeStage f;
        f->peakAmplitude = 255.0f;
        f->timeStep = 0.0f;  // the timer holds, so the move does not end
        f->UpdateDance(2, c.amplitude);
        EXPECT_EQ(f->nextMove, c.move) << "amplitude " << c.amplitude;
        EXPECT_EQ(f->currentMove, 0);
    }
}

TEST(Dance, SixSeventhsEdgeIsWorkedOutInSinglePrecision)
{
    // Peak 252: P/4 = 63, P/2 = 126, 3P/4 = 189, and P - P * 0.14285715 is
    // 216 exactly in single precision (36.0000016 rounds to 36), so 216 is
    // still band 3; in double precision it would fall just below 216.
    // Peak 7: 7 * 0.14285715 rounds to 1, so 6 is band 3 too.
    struct Case {
        float peak;
        LONG amplitude;
        LONG move;
    };
    // An amplitude exactly on an edge belongs to the quieter band: 189 is 3 * 252 / 4 and still
    // gives move 2.
    const Case cases[] = {{252.0f, 63, 1},  {252.0f, 64, 4},  {252.0f, 126, 4}, {252.0f, 127, 2}, {252.0f, 189, 2},
                          {252.0f, 190, 3}, {252.0f, 216, 3}, {252.0f, 217, 5}, {7.0f, 6, 3},     {7.0f, 7, 5}};
    for (const Case& c : cases) {
        FakeStage f;
        f->peakAmplitude = c.peak;
        f->timeStep = 0.0f;
        f->UpdateDance(2, c.amplitude);
        EXPECT_EQ(f->nextMove, c.move) << "peak " << c.peak << " amplitude " << c.amplitude;
    }
}

TEST(Dance, ThreeQuarterEdgeIsWorkedOutInDouble)
{
    // 331 quiet frames from peak 255 leave 254.666656: 3P/4 is 190.999992, so
    // 191 is above it (band 3); the difference taken in float rounds to 191.
    FakeStage f;
    f->peakAmplitude = 255.0f;
    auto quiet = MakeLevels(2, 0, 128, 128);
    // The peak must fall frame by frame: near 255 each step of 0.001 rounds to 66/65536, so 331
    // steps take off 0.333344 and not 0.331.
    for (int i = 0; i < 331; ++i) f->AnalyseAudio(quiet.get());
    ASSERT_EQ(f->peakAmplitude, 254.666656f);
    f->timeStep = 0.0f;
    f->UpdateDance(2, 191);
    EXPECT_EQ(f->nextMove, 3);
    f->UpdateDance(2, 190);
    EXPECT_EQ(f->nextMove, 2);
}

// The band of amplitude a against peak p by the bands' summary, worked out
// exactly: A <= P/4 -> 1, <= P/2 -> 4, <= 3P/4 -> 2, <= 6P/7 -> 3, else 5.
LONG SummaryBand(float peak, LONG a)
{
    double p = peak;  // 3p, 6p and 4a, 7a are exact in double
    // Cross-multiplied to avoid fractions, and in rising order, since each test relies on the
    // earlier ones having failed. For p = 252 and a = 216, 7 * 216 = 1512 equals 6 * 252, so the
    // move is 3.
    if (4.0 * a <= p) return 1;
    if (2.0 * a <= p) return 4;
    if (4.0 * a <= 3.0 * p) return 2;
    if (7.0 * a <= 6.0 * p) return 3;
    return 5;
}

TEST(Dance, BandsFollowTheSummaryForEveryAmplitudeAndDecayedPeak)
{
    // Every integer start peak, decayed by the audio analysis for a thousand
    // quiet frames (one whole unit), against every amplitude.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int decayFrames = 100;
#else
    // Makes about 66 million UpdateDance calls: 257 peaks, 1001 frames, 257 amplitudes. With 100
    // decay frames under the address sanitizer it is about 6.7 million.
    constexpr int decayFrames = 1000;
#endif
    FakeStage f;
    auto quiet = MakeLevels(2, 0, 128, 128);
    long mismatches = 0;
    for (int start = 0; start <= 256; ++start) {
        f->peakAmplitude = static_cast<float>(start);
        for (int frame = 0; frame <= decayFrames; ++frame) {
            // Frame 0 skips the decay so that the whole-number peak itself is tested too.
            if (frame > 0) f->AnalyseAudio(quiet.get());
            const float peak = f->peakAmplitude;
            f->timeStep = 0.0f;  // the timer holds: no move ends
            for (LONG a = 0; a <= 256; ++a) {
                f->currentMove = 0;
                f->UpdateDance(2, a);
                LONG expected = SummaryBand(peak, a);
                // Every mismatch is counted, but only the first ten are printed.
                if (f->nextMove != expected && ++mismatches <= 10)
                    ADD_FAILURE() << "start " << start << " frame " << frame << " peak " << peak << " amplitude " << a
                                  << ": move " << f->nextMove << ", summary " << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Dance, FrameThatSetsANewPeakGetsMoveFive)
{
    FakeStage f;
    f->peakAmplitude = 100.0f;
    auto levels = MakeLevels(2, 0, 0, 200);  // amplitude 128 + 72 = 200
    LONG amplitude = f->AnalyseAudio(levels.get());
    ASSERT_EQ(f->peakAmplitude, static_cast<float>(amplitude));
    // The amplitude equals the new peak, so it is above 6/7 of it: 200 against 171.4.
    f->UpdateDance(2, amplitude);
    EXPECT_EQ(f->nextMove, 5);
}

// Ticks grow with the loudness, (0 / 2) * 1 = 0 here, yet the next move is still chosen: 0 lies in
// the lowest band. Frame 21 is 20 + 150 / 100.
TEST(Dance, PlayingSilenceHoldsTheFrame)
{
    FakeStage f;
    f->timeStep = 1.0f;
    f->moveTimer = 150;
    LONG frame = f->UpdateDance(2, 0);
    EXPECT_EQ(f->moveTimer, 150);
    EXPECT_EQ(frame, 21) << "move 0: anime3 frame 2";
    EXPECT_EQ(f->nextMove, 1);
}

TEST(Dance, TimerAdvancesWithLoudnessUpTo150)
{
    FakeStage f;
    f->peakAmplitude = 255.0f;
    f->timeStep = 1.5f;
    f->UpdateDance(2, 41);  // (41 / 2) * 1.5 = 30
    EXPECT_EQ(f->moveTimer, 30);
    f->currentMove = 4;  // duration 10, room to grow
    f->timeStep = 100.0f;
    // (200 / 2) * 100 would be 10000 ticks; the cap of 150 per call gives 30 + 150.
    f->UpdateDance(2, 200);
    EXPECT_EQ(f->moveTimer, 180);
}

TEST(Dance, MoveEndsWhenItsTimerReachesTheDuration)
{
    FakeStage f;
    f->peakAmplitude = 255.0f;
    // Setting currentMove is enough: UpdateDance looks up the duration and frames of that move
    // itself.
    f->currentMove = 3;  // duration 4
    f->moveTimer = 390;
    f->timeStep = 0.5f;
    // (20 / 2) * 0.5 adds 5 ticks, and 395 / 100 = 3 gives frame 10 + 3. The next call adds (10 /
    // 2) * 1 = 5 and ends the move.
    EXPECT_EQ(f->UpdateDance(2, 20), 13) << "timer 395: last of anime2's four frames";
    EXPECT_EQ(f->currentMove, 3);
    f->timeStep = 1.0f;
    EXPECT_EQ(f->UpdateDance(2, 10), 20) << "timer reaches 400: the band move 1 starts at its base frame";
    EXPECT_EQ(f->currentMove, 1);
    EXPECT_EQ(f->moveTimer, 0);
    EXPECT_EQ(f->moveFrameCount, 6);
    EXPECT_EQ(f->moveDuration, 6);
    EXPECT_EQ(f->moveBaseFrame, 20);
}

TEST(Dance, ScriptedRoutineRunsItsTwelveMovesInALoop)
{
    // Durations and frames of moves 10..21; each stopped frame at time step 1 adds 5 ticks.
    struct Row {
        LONG move, frames, duration, base;
    };
    const Row routine[] = {{10, 1, 32, 40}, {11, 4, 32, 40}, {12, 2, 2, 50},  {13, 2, 10, 52},
                           {14, 4, 16, 40}, {15, 2, 2, 50},  {16, 2, 20, 52}, {17, 4, 8, 40},
                           {18, 2, 2, 50},  {19, 2, 30, 52}, {20, 1, 10, 54}, {21, 1, 10, 55}};
    FakeStage f;
    f->currentMove = 10;
    f->nextMove = 10;
    f->timeStep = 1.0f;
    for (int lap = 0; lap < 2; ++lap) {
        for (const Row& r : routine) {
            LONG framesShown = 0;
            while (true) {
                // Foretells the timer after the next call, so the loop stops before the call that
                // ends the move; that one is made below and checked apart.
                LONG expectedTimer = f->moveTimer + 5;
                if (expectedTimer / 100 >= r.duration) break;
                LONG frame = f->UpdateDance(0, 0);
                ASSERT_EQ(f->currentMove, r.move);
                ASSERT_EQ(frame, (expectedTimer / 100) % r.frames + r.base) << "move " << r.move;
                ++framesShown;
            }
            // A move of duration 2 takes 200 / 5 = 40 calls; the 40th ends it, leaving 39 that
            // show it.
            EXPECT_EQ(framesShown, r.duration * 20 - 1) << "move " << r.move;
            LONG frame = f->UpdateDance(1, 0);  // pausing does not stop the routine
            LONG successor = r.move == 21 ? 10 : r.move + 1;
            ASSERT_EQ(f->currentMove, successor);
            EXPECT_EQ(f->moveTimer, 0);
            EXPECT_EQ(frame, f->moveBaseFrame);
        }
    }
}

// Playing drops a routine move for move 0, whose duration is 3, and the kept timer decides what
// follows: 250 still shows 20 + 2, while 320 is already past 300.
TEST(Dance, MusicInterruptsTheRoutineKeepingTheTimer)
{
    FakeStage f;
    f->peakAmplitude = 255.0f;
    f->timeStep = 0.0f;
    f->currentMove = 19;
    f->moveTimer = 250;
    EXPECT_EQ(f->UpdateDance(2, 100), 22) << "move 0 shows frame 3 while the timer is below 300";
    EXPECT_EQ(f->currentMove, 0);
    EXPECT_EQ(f->moveTimer, 250);

    FakeStage g;
    g->peakAmplitude = 255.0f;
    g->timeStep = 0.0f;
    g->currentMove = 19;
    g->moveTimer = 320;
    EXPECT_EQ(g->UpdateDance(2, 100), 30) << "move 0 ends at once; the band move 4 starts";
    EXPECT_EQ(g->currentMove, 4);
    EXPECT_EQ(g->moveTimer, 0);
}

TEST(Dance, PausedMoveCompletesThenMoveZeroRepeats)
{
    FakeStage f;
    f->currentMove = 4;
    f->moveTimer = 990;
    f->timeStep = 1.0f;
    // Paused frames add 5 ticks at time step 1, so this call leaves 995.
    f->UpdateDance(1, 0);
    EXPECT_EQ(f->currentMove, 4);
    f->UpdateDance(1, 0);  // 1000 ticks: move 4 ends
    EXPECT_EQ(f->currentMove, 0);
    for (int i = 0; i < 60; ++i) f->UpdateDance(1, 0);
    EXPECT_EQ(f->currentMove, 0);
    EXPECT_EQ(f->moveTimer, 0) << "move 0 ended after 60 frames and began again";
}

TEST(Dance, StoppedIdleShowsEachFrameForTwentyFrames)
{
    // The routine starts on a draw of 0 mod 1000; make sure these draws hold none.
    srand(7);
    ReferenceRand reference(7);
    for (int i = 0; i < 60; ++i) ASSERT_NE(reference.Next() % 1000, 0) << "seed unsuitable";
    FakeStage f;
    f->timeStep = 1.0f;
    LONG expected[60];
    // i + 1 because the timer advances before the frame is chosen: the 20th call reaches 100 ticks
    // and shows 21.
    for (int i = 0; i < 60; ++i) expected[i] = 20 + ((i + 1) * 5 / 100) % 3;
    for (int i = 0; i < 59; ++i) EXPECT_EQ(f->UpdateDance(0, 0), expected[i]) << "frame " << i;
    EXPECT_EQ(f->UpdateDance(0, 0), 20) << "move 0 ends after 300 ticks and starts again";

    FakeStage slow;
    slow->timeStep = 0.19f;
    // 5 * 0.19 = 0.95 truncates to 0 whole ticks on each call, so nothing builds up.
    for (int i = 0; i < 10; ++i) slow->UpdateDance(0, 0);
    EXPECT_EQ(slow->moveTimer, 0) << "below 0.2 the idle timer never advances";
}

TEST(Dance, StoppedStartsTheRoutineOnADrawOfZero)
{
    unsigned int seed = 0;
    // Searches for a seed whose first draw is a multiple of 1000; the stage then makes that same
    // draw after srand.
    for (;; ++seed) {
        ReferenceRand r(seed);
        if (r.Next() % 1000 == 0) break;
    }
    srand(seed);
    FakeStage f;
    f->timeStep = 1.0f;
    EXPECT_EQ(f->UpdateDance(0, 0), 40);
    EXPECT_EQ(f->currentMove, 10);
    EXPECT_EQ(f->nextMove, 11) << "the routine's row names its successor";
}

TEST(Dance, ReflectionIsSkippedInPresetOne)
{
    FakeSurface frame(140, 212);
    for (LONG preset : {0, 1}) {
        FakeStage f;
        f->cameraDistance = 300.0f;
        f->PlaceCamera();
        f->currentPreset = preset;
        // Frame number 20 means row 2, column 0.
        f->danceFrames[2][0] = &frame;
        f->DrawDancerReflection(20);
        f->DrawDancer(20);
        if (preset == 1) {
            ASSERT_EQ(f.back->callCount, 1u);
            EXPECT_EQ(f.back->calls[0].op, BlitOp::key);
        } else {
            ASSERT_EQ(f.back->callCount, 2u);
            EXPECT_EQ(f.back->calls[0].op, BlitOp::keyAlpha);
            EXPECT_EQ(f.back->calls[0].opacity, 128);
            EXPECT_LT(f.back->calls[0].dstSize.cy, 0) << "upside down";
            EXPECT_EQ(f.back->calls[1].op, BlitOp::key);
            EXPECT_GT(f.back->calls[1].dstSize.cy, 0);
        }
        // The surface belongs to this test, so the slot is emptied before the stage goes away.
        f->danceFrames[2][0] = nullptr;
    }
}

}  // namespace
