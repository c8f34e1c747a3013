#include "stage/Stage.h"

namespace {
struct PresetQuality {
    LONG width, height, skyObjectCount, launchChanceDivisor, burstDivisor;
};
constexpr PresetQuality presetQuality[5] = {
    {640, 480, 150, 2, 8}, {640, 480, 75, 3, 12}, {640, 480, 100, 3, 12}, {800, 600, 200, 1, 4}, {0, 0, 200, 1, 4},
};
}  // namespace

void Stage::BuildStage()
{
    backBufferWidth = 800;
    backBufferHeight = 600;
    surfaceClass = IsMMXAvailable() == 1 ? CLSID_SDib32GLPMMX : CLSID_SDib32GLX86;
    CreateSurface(800, 600, 0xff0000ff, nullptr, surfaceClass, IID_ISDib32GL, reinterpret_cast<void**>(&backBuffer));
    launchChanceDivisor = 1;
    burstDivisor = 16;
    peakAmplitude = 128.0f;
    skyObjectCount = 150;
}

void Stage::ReleaseStage()
{
    if (backBuffer) {
        backBuffer->Release();
        backBuffer = nullptr;
    }
}

void Stage::ApplyPresetQuality(LONG preset, const RECT* target)
{
    if (preset < 0 || preset > 4)
        return;
    const PresetQuality& q = presetQuality[preset];
    skyObjectCount = q.skyObjectCount;
    launchChanceDivisor = q.launchChanceDivisor;
    burstDivisor = q.burstDivisor;
    if (preset == 4)
        ResizeBackBuffer(target->right, target->bottom);
    else
        ResizeBackBuffer(q.width, q.height);
}

void Stage::ResizeBackBuffer(LONG width, LONG height)
{
    if (width == backBufferWidth && height == backBufferHeight)
        return;
    if (backBuffer) {
        backBuffer->Release();
        backBuffer = nullptr;
    }
    backBufferWidth = width;
    backBufferHeight = height;
    CreateSurface(width, height, 0xff0000ff, nullptr, surfaceClass, IID_ISDib32GL,
                  reinterpret_cast<void**>(&backBuffer));
}

HRESULT Stage::Render(LONG currentPreset, TimedLevel* levels, HDC hdc, RECT* target)
{
    if (!hdc || !levels || !target)
        return S_OK;
    ApplyPresetQuality(currentPreset, target);
    if (!backBuffer)
        return S_OK;
    StretchBlt(hdc, 0, 0, target->right, target->bottom, backBuffer->GetSurfaceDC(), 0, 0, backBufferWidth,
               backBufferHeight, SRCCOPY);
    return S_OK;
}
