/*
 * Sets up, resizes and tears down the stage's surfaces and hands out records from its two particle
 * pools. Building comes first: it picks the surface class, loads the images and puts the motion,
 * sky and pool state at its starting values. Each frame then applies its preset, which may replace
 * the back buffer with one of another size but the same class. The pools keep an active flag in
 * each record and a free bit beside it, and the allocate and free calls change both together.
 */
#include "stage/Stage.h"

#include <cmath>
#include <cstdio>

#include "stage/Assets.h"
#include "stage/Trig.h"

namespace {
// One row per preset, indexed by its number; a row's zero size is never used as a size.
struct PresetQuality {
    LONG width, height, skyObjectCount, launchChanceDivisor, burstDivisor;
};
// Preset 4 takes its size from the target rectangle.
constexpr PresetQuality presetQuality[5] = {
    {640, 480, 150, 2, 8}, {640, 480, 75, 3, 12}, {640, 480, 100, 3, 12}, {800, 600, 200, 1, 4}, {0, 0, 200, 1, 4},
};

constexpr PixelARGB backBufferFill = 0xff0000ff;

// Takes the pointer by reference and nulls it, so releasing a slot twice, or one never filled,
// does nothing.
void ReleaseSlot(ISDib32GL*& slot)
{
    if (slot) {
        slot->Release();
        slot = nullptr;
    }
}
}  // namespace

void Stage::BuildStage() { BuildStageWithClass(IsMMXAvailable() == 1 ? CLSID_SDib32GLPMMX : CLSID_SDib32GLX86); }

// Overwrites every surface pointer without releasing it, so the stage must hold no surfaces when
// this is called.
void Stage::BuildStageWithClass(REFCLSID surfaceClassToUse)
{
    backBufferWidth = 800;
    backBufferHeight = 600;
    // Kept because ResizeBackBuffer creates later buffers with the same class.
    surfaceClass = surfaceClassToUse;
    backBuffer = nullptr;
    CreateSurface(800, 600, backBufferFill, nullptr, surfaceClass, IID_ISDib32GL,
                  reinterpret_cast<void**>(&backBuffer));

    LoadAsset("sky.bmp", surfaceClass, &skySurface);
    LoadAsset("sp.bmp", surfaceClass, &barSurface);
    LoadAsset("sp2.bmp", surfaceClass, &barPeakSurface);
    LoadAsset("brenviklogo.bmp", surfaceClass, &cornerLogoSurface);
    LoadAsset("logo_nuki.bmp", surfaceClass, &badgeSurface);
    LoadAsset("hatubai.bmp", surfaceClass, &bannerSurface);
    LoadAsset("star1.bmp", surfaceClass, &skySprites[0]);
    LoadAsset("star2.bmp", surfaceClass, &skySprites[1]);
    LoadAsset("moon.bmp", surfaceClass, &skySprites[2]);
    char name[32];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(name, sizeof name, "flare%d.bmp", i + 1);
        LoadAsset(name, surfaceClass, &effectSprites[i]);
    }
    // Slots 4 to 7, after the four flares in 0 to 3; the smoke takes slot 8.
    for (int i = 0; i < 4; ++i) {
        std::snprintf(name, sizeof name, "light%d.bmp", i + 1);
        LoadAsset(name, surfaceClass, &effectSprites[4 + i]);
    }
    LoadAsset("smoke1.bmp", surfaceClass, &effectSprites[8]);
    for (LONG set = 0; set < danceSetCount; ++set) {
        for (LONG frame = 0; frame < 10; ++frame) {
            // Slots beyond a set's own length stay null: set index 1 has 4 frames, so its slots 4
            // to 9 are empty.
            danceFrames[set][frame] = nullptr;
            if (frame < danceSetFrameCount[set]) {
                std::snprintf(name, sizeof name, "anime%d_f%02d.bmp", static_cast<int>(set + 1),
                              static_cast<int>(frame + 1));
                LoadAsset(name, surfaceClass, &danceFrames[set][frame]);
            }
        }
    }
    LoadAsset("logo.bmp", surfaceClass, &floorLogoSurface);

    moveTimer = currentMove = nextMove = moveFrameCount = moveDuration = moveBaseFrame = 0;
    cameraAngle = 0;
    timeStep = 0.0f;
    zoomVelocity = 0.0f;
    // Both stamps start at the present time, so the first difference between them is not counted
    // from zero.
    previousTime = timeGetTime();
    currentTime = timeGetTime();
    launchChanceDivisor = 1;
    burstDivisor = 16;
    cameraDistance = 600.0f;
    peakAmplitude = 128.0f;
    bassLevel = 0.0f;
    badgeAngle = 0;
    skyScroll = 500.0f;
    skyScrollVelocity = 0.0f;
    skyScrollMin = 500.0f;
    skyScrollMax = 12000.0f;

    // Fills all 200 records, though only 150 are in use at first, because a preset can raise the
    // count to 200 without filling any.
    for (Particle& p : skyObjects) {
        p = Particle{};
        p.active = 1;
        p.levelScaled = 1;
        p.x = static_cast<float>(rand() % 2000 - 1000);
        p.y = static_cast<float>(rand() % 300 + 220);
        p.z = static_cast<float>(rand() % 2000 - 1000);
        p.alpha = 255.0f;
        p.sprite = rand() % 2;
    }
    // The moon replaces record 0, which lies within even the smallest preset count, 75.
    Particle& moon = skyObjects[0];
    moon.x = 500.0f;
    moon.y = 300.0f;
    moon.z = 500.0f;
    moon.sprite = 2;
    moon.active = 1;
    moon.levelScaled = 1;
    moon.alpha = 255.0f;
    skyObjectCount = 150;

    for (Particle& p : effects) p.active = 0;
    for (Firework& f : fireworks) f.active = 0;
    // Must go with the cleared flags above, or the two records of what is free would disagree.
    effectsFree.Reset();
    fireworksFree.Reset();

    // The ring stands still; its bar positions are worked out once.
    for (LONG i = 0; i < ringBarCount; ++i) {
        // Steps of 1/30 radian: the last bar, 187, stands at about 6.23, just short of a full turn
        // of 6.28.
        double angle = i * 0.03333333333333333;
        ringX[i] = static_cast<float>(static_cast<LONG>(StageCos(angle) * 800.0));
        ringZ[i] = static_cast<float>(static_cast<LONG>(StageSin(angle) * 800.0));
    }
}

void Stage::ReleaseStage()
{
    for (ISDib32GL*& s : effectSprites) ReleaseSlot(s);
    for (auto& set : danceFrames)
        for (ISDib32GL*& s : set) ReleaseSlot(s);
    ReleaseSlot(floorLogoSurface);
    ReleaseSlot(badgeSurface);
    ReleaseSlot(bannerSurface);
    ReleaseSlot(cornerLogoSurface);
    ReleaseSlot(barSurface);
    ReleaseSlot(barPeakSurface);
    for (ISDib32GL*& s : skySprites) ReleaseSlot(s);
    ReleaseSlot(skySurface);
    ReleaseArtSets();
    // The views point at the back buffer's rows, so they go before it does.
    ReleaseBandViews();
    ReleaseTransparentSurfaces();
    ReleaseSlot(backBuffer);
}

// A preset outside 0 to 4 changes nothing, the buffer size included; target is read for preset 4
// alone.
void Stage::ApplyPresetQuality(LONG preset, const RECT* target)
{
    if (preset < 0 || preset > 4) return;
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
    // Runs every frame, so an unchanged size must cost nothing: presets 0 to 2 share 640 x 480 and
    // keep one buffer.
    if (width == backBufferWidth && height == backBufferHeight) return;
    ReleaseBandViews();
    ReleaseCoverViews();
    // The cover buffer has the back buffer's size, so it is dropped too and stays null here.
    ReleaseSlot(coverBuffer);
    ReleaseSlot(backBuffer);
    backBufferWidth = width;
    backBufferHeight = height;
    CreateSurface(width, height, backBufferFill, nullptr, surfaceClass, IID_ISDib32GL,
                  reinterpret_cast<void**>(&backBuffer));
}

LONG Stage::AllocateEffect()
{
    LONG index = -1;
    if (scanForFreeRecords) {
        for (LONG i = 0; i < effectCapacity; ++i) {
            if (!effects[i].active) {
                index = i;
                // Keeps the free bits in step with the flags, so scanForFreeRecords can be
                // switched at any time.
                effectsFree.Take(i);
                break;
            }
        }
    } else {
        index = effectsFree.TakeLowest();
    }
    // Only the flag is set; the other fields still hold the record's previous values.
    if (index >= 0) effects[index].active = 1;
    return index;
}

LONG Stage::AllocateFirework()
{
    LONG index = -1;
    if (scanForFreeRecords) {
        for (LONG i = 0; i < fireworkCapacity; ++i) {
            if (!fireworks[i].active) {
                index = i;
                fireworksFree.Take(i);
                break;
            }
        }
    } else {
        index = fireworksFree.TakeLowest();
    }
    if (index >= 0) fireworks[index].active = 1;
    return index;
}

// The index must be a valid one, not the -1 of a full pool. Freeing record 3 while 0 to 2 are in
// use makes 3 the next one handed out.
void Stage::FreeEffect(LONG index)
{
    effects[index].active = 0;
    effectsFree.Release(index);
}

void Stage::FreeFirework(LONG index)
{
    fireworks[index].active = 0;
    fireworksFree.Release(index);
}
