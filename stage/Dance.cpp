/*
 * Picks the dancer's animation frame and draws the dancer and its reflection. While music plays,
 * UpdateDance sets nextMove from the loudness; otherwise it rests or, now and then, starts an idle
 * routine. moveTimer measures the current move against its table row, and nextMove takes over when
 * the row's duration is used up. The index returned goes to both draw methods, and DanceSurface
 * splits it into set and frame.
 */
#include "stage/Stage.h"
#include "stage/Truncate.h"

namespace {
struct DanceMove {
    LONG frameCount, duration, baseFrame, next;  // next < 0: the row leaves nextMove alone
};
// Moves 10 to 21 chain through next, and 21 leads back to 10. No frameCount may be 0, because
// UpdateDance takes a modulo by it.
constexpr DanceMove danceMoves[22] = {
    {3, 3, 20, -1}, {6, 6, 20, -1},  {9, 9, 0, -1},   {4, 4, 10, -1},  {10, 10, 30, -1}, {4, 4, 60, -1},
    {3, 3, 20, -1}, {3, 3, 20, -1},  {3, 3, 20, -1},  {3, 3, 20, -1},  {1, 32, 40, 11},  {4, 32, 40, 12},
    {2, 2, 50, 13}, {2, 10, 52, 14}, {4, 16, 40, 15}, {2, 2, 50, 16},  {2, 20, 52, 17},  {4, 8, 40, 18},
    {2, 2, 50, 19}, {2, 30, 52, 20}, {1, 10, 54, 21}, {1, 10, 55, 10},
};

void LoadMoveRow(Stage& stage)
{
    LONG move = stage.currentMove;
    const DanceMove& row = danceMoves[move >= 0 && move < 22 ? move : 0];
    stage.moveFrameCount = row.frameCount;
    stage.moveDuration = row.duration;
    stage.moveBaseFrame = row.baseFrame;
    if (row.next >= 0) stage.nextMove = row.next;
}
}  // namespace

LONG Stage::UpdateDance(int state, LONG amplitude)
{
    if (state == play_state) {
        // Later tests override earlier ones: with a peak of 128, an amplitude of 100 is above 64
        // and 96 but not above about 109.7, so nextMove ends as 3.
        float p = peakAmplitude;
        float a = static_cast<float>(amplitude);
        // The unsuffixed constants make these edges double; the 6P/7 edge
        // stays single precision, its constant being the float value of 1/7.
        if (a <= p * 0.5) nextMove = 4;
        if (a <= p * 0.25) nextMove = 1;
        if (a > p * 0.5) nextMove = 2;
        if (a > p - p * 0.25) nextMove = 3;
        if (a > p - p * 0.14285715f) nextMove = 5;
        if (currentMove >= 10) currentMove = 0;  // music ends the routine at once
        LONG advance = TruncateToLong((amplitude / 2) * timeStep);
        // At most one and a half frames per call, however loud or late.
        moveTimer += advance < 150 ? advance : 150;
    } else {
        moveTimer = TruncateToLong(moveTimer + 5.0 * timeStep);
        if (state == pause_state) {
            nextMove = 0;
        } else if (currentMove < 10) {
            if (rand() % 1000 == 0) {
                currentMove = 10;
                nextMove = 10;
            } else {
                currentMove = 0;
                nextMove = 0;
            }
        }
    }
    LoadMoveRow(*this);
    if (moveTimer / 100 >= moveDuration) {
        currentMove = nextMove;
        moveTimer = 0;
        // Reloaded so that the index below uses the new move's frames.
        LoadMoveRow(*this);
    }
    // 100 timer units make one frame: move 13 at 730 gives 7 % 2 + 52 = 53, which is set 5, frame
    // 3.
    return (moveTimer / 100) % moveFrameCount + moveBaseFrame;
}

namespace {
ISDib32GL* DanceSurface(Stage& stage, LONG frameIndex)
{
    if (frameIndex < 0 || frameIndex >= danceSetCount * 10) return nullptr;
    return stage.danceFrames[frameIndex / 10][frameIndex % 10];
}
}  // namespace

void Stage::DrawDancerReflection(LONG frameIndex)
{
    if (currentPreset == 1) return;
    DrawSprite(DanceSurface(*this, frameIndex), 0.0f, -180.0f, 0.0f, 128, 1.0, -1.0);
}

void Stage::DrawDancer(LONG frameIndex)
{
    DrawSprite(DanceSurface(*this, frameIndex), 0.0f, 32.0f, 0.0f, 255, 1.0, 1.0);
}
