/*
 * Turns the clock and the player's levels into the values that move the camera and the sky.
 * UpdateTiming measures the frame's length, AnalyseAudio fades the bass level by it and returns an
 * amplitude, and MoveCamera weighs that amplitude against the running peak. The three must run in
 * that order within a frame, or the decay uses an old timeStep and the comparisons an old peak.
 */
#include <cstdlib>

#include "stage/Stage.h"
#include "stage/Truncate.h"

void Stage::UpdateTiming()
{
    previousTime = currentTime;
    currentTime = timeGetTime();
    // Unsigned difference read as signed: a clock wrap still gives the short gap.
    LONG elapsed = static_cast<LONG>(currentTime - previousTime);
    timeStep = static_cast<float>(elapsed * 0.02857142857142857);
}

LONG Stage::AnalyseAudio(const TimedLevel* levels)
{
    bool playing = levels->state == play_state;
    LONG bassInput = (levels->frequency[0][0] + levels->frequency[1][0]) / 2;
    if (bassInput >= bassLevel && playing)
        bassLevel = static_cast<float>(bassInput);
    else
        bassLevel = static_cast<float>(bassLevel - timeStep * (playing ? 12.0 : 8.0));
    if (bassLevel < 96.0f)
        bassLevel = 96.0f;
    else if (bassLevel > 255.0f)
        bassLevel = 255.0f;

    // The peak loses 0.001 per call whatever timeStep is, and a louder frame below replaces it at
    // once, so it is never less than the amplitude returned.
    peakAmplitude = static_cast<float>(peakAmplitude - 0.001);
    if (peakAmplitude < 0.0f) peakAmplitude = 0.0f;
    LONG amplitude = std::abs(levels->waveform[1][0] - 128) + std::abs(levels->waveform[0][0] - 128);
    if (amplitude > peakAmplitude) peakAmplitude = static_cast<float>(amplitude);
    return amplitude;
}

void Stage::MoveCamera(const TimedLevel* levels, LONG amplitude)
{
    bool playing = levels->state == play_state;
    if (playing && levels->waveform[1][0] + levels->waveform[0][0] > 32)
        cameraAngle = TruncateToLong(timeStep * 4.0 + cameraAngle);
    cameraAngle = WrappingAbs(TruncateToLong(timeStep * 2.0 + cameraAngle));

    // Placed once the angle is settled but before cameraDistance changes, so the distance computed
    // below is not there for this call until the next frame.
    PlaceCamera();

    if (playing) {
        if (amplitude > peakAmplitude * 0.33333334f)
            zoomVelocity = static_cast<float>(zoomVelocity - 0.1);
        else
            zoomVelocity = static_cast<float>(zoomVelocity + 0.1);
    } else {
        zoomVelocity = 1.0f;
    }
    if (zoomVelocity > 8.0f)
        zoomVelocity = 8.0f;
    else if (zoomVelocity < -8.0f)
        zoomVelocity = -8.0f;
    cameraDistance += zoomVelocity;
    // The initial distance of 600 lies outside this range, so the first frame brings it to 550.
    if (cameraDistance < 300.0f)
        cameraDistance = 300.0f;
    else if (cameraDistance > 550.0f)
        cameraDistance = 550.0f;

    if (playing) {
        if (amplitude <= peakAmplitude * 0.5f) skyScrollVelocity -= 1.0f;
        if (amplitude > peakAmplitude * 0.5f) skyScrollVelocity += 2.0f;
    } else {
        skyScrollVelocity -= 2.0f;
        skyScroll -= 2.0f;
    }
    if (skyScrollVelocity > 24.0f)
        skyScrollVelocity = 24.0f;
    else if (skyScrollVelocity < -16.0f)
        skyScrollVelocity = -16.0f;
    skyScroll += timeStep * skyScrollVelocity;
    if (skyScroll < skyScrollMin)
        skyScroll = skyScrollMin;
    else if (skyScroll > skyScrollMax)
        skyScroll = skyScrollMax;
}
