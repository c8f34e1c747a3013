// The visualization's whole state; lives inline in the effects object.
#pragma once

#include <effects.h>
#include <windows.h>

#include "sdib32gl/ISDib32GL.h"

struct Stage {
    // Built once by the effects object's constructor; releases in ReleaseStage.
    void BuildStage();
    void ReleaseStage();
    // First step of every frame: the preset's quality row and back-buffer size.
    void ApplyPresetQuality(LONG preset, const RECT* target);
    void ResizeBackBuffer(LONG width, LONG height);
    // The frame: the body of the effects object's Render. Always S_OK.
    HRESULT Render(LONG currentPreset, TimedLevel* levels, HDC hdc, RECT* target);

    LONG backBufferWidth = 0;
    LONG backBufferHeight = 0;
    CLSID surfaceClass{};
    ISDib32GL* backBuffer = nullptr;
    LONG skyObjectCount = 0;
    LONG launchChanceDivisor = 0;
    LONG burstDivisor = 0;
    float peakAmplitude = 0.0f;
};
