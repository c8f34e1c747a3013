// Shared helpers of the stage tests: a stage on the heap (it is several
// megabytes), scripted audio records and the runtime generator's formula.
#pragma once

#include <PlatformHost.h>
#include <windows.h>

#include <cstring>
#include <memory>

#include "stage/Stage.h"
#include "tests/stage/FakeSurface.h"

// The platform runtime's generator, written out independently of the platform.
struct ReferenceRand {
    unsigned int x;
    explicit ReferenceRand(unsigned int seed) : x(seed) {}
    int Next()
    {
        x = x * 214013u + 2531011u;
        return static_cast<int>((x >> 16) & 0x7FFF);
    }
};

inline std::unique_ptr<TimedLevel> MakeLevels(int state, unsigned char spectrum, unsigned char wave0,
                                              unsigned char wave1)
{
    auto levels = std::make_unique<TimedLevel>();
    std::memset(levels->frequency, spectrum, sizeof levels->frequency);
    std::memset(levels->waveform, 128, sizeof levels->waveform);
    levels->waveform[0][0] = wave0;
    levels->waveform[1][0] = wave1;
    levels->state = state;
    levels->timeStamp = 0;
    return levels;
}

// A stage drawing onto a recording back buffer of the given size, with the
// start values of construction; no surface of the rasterizer is involved.
struct FakeStage {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    std::unique_ptr<FakeSurface> back;

    FakeStage(LONG width = 640, LONG height = 480) : back(std::make_unique<FakeSurface>(width, height))
    {
        Stage& s = *stage;
        s.backBuffer = back.get();
        s.backBufferWidth = width;
        s.backBufferHeight = height;
        s.peakAmplitude = 128.0f;
        s.skyObjectCount = 150;
        s.PlaceCamera();
    }
    ~FakeStage() { stage->backBuffer = nullptr; }
    Stage* operator->() { return stage.get(); }
};
