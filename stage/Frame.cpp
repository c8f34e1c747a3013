/*
 * Composes one frame and hands it to the window. Render first settles quality, timing, loudness
 * and camera, because the draw methods depend on them, then draws from back to front: sky, sky
 * objects, ring, fireworks, dancer and finally the flat overlays. The overlays and the sky go
 * straight to BlitToBackBuffer in pixel coordinates, while the rest is placed by x, y and z.
 * bassLevel makes several of the sprites pulse.
 */
#include <cmath>
#include <cstdlib>

#include "stage/Stage.h"
#include "stage/Trig.h"
#include "stage/Truncate.h"

namespace {
constexpr PixelARGB spriteKey = 0xff00ff00;
constexpr float badgeRadians = 0.017444445f;  // 3.14 / 180
constexpr LONG skyRows = 12800;               // the sky's stretched height
}  // namespace

void Stage::DrawSky()
{
    if (!skySurface) return;
    SIZE size{backBufferWidth, skyRows};
    // A skyScroll of 500 puts the top at -11500 and the bottom at row 1300; 12000 puts the top at
    // row 0.
    LONG top = TruncateToLong(skyScroll - 12000.0);
    BlitToBackBuffer(BlitKind::blt, skySurface, 0, top, &size, nullptr, nullptr, 255);
    // The sky is the only background: rows it leaves uncovered (below its
    // bottom edge in a buffer taller than 1300 rows) would keep the last
    // frame's glows. Its first and last rows are continued over them.
    LONG sw = skySurface->GetWidth();
    LONG sh = skySurface->GetHeight();
    if (sw <= 0 || sh <= 0) return;
    // Widened so that adding the sky's height cannot overflow a LONG.
    long long bottom = static_cast<long long>(top) + skyRows;
    if (bottom < backBufferHeight) {
        // The source row that the sky's last row shows.
        POINT last{0, static_cast<LONG>((skyRows - 1ll) * sh / skyRows)};
        SIZE row{sw, 1};
        // When the sky lies wholly above the buffer, the fill starts at row 0 and covers
        // everything.
        LONG from = bottom > 0 ? static_cast<LONG>(bottom) : 0;
        SIZE fill{backBufferWidth, backBufferHeight - from};
        BlitToBackBuffer(BlitKind::blt, skySurface, 0, from, &fill, &last, &row, 255);
    }
    if (top > 0) {
        POINT first{0, 0};
        SIZE row{sw, 1};
        SIZE fill{backBufferWidth, top < backBufferHeight ? top : backBufferHeight};
        BlitToBackBuffer(BlitKind::blt, skySurface, 0, 0, &fill, &first, &row, 255);
    }
}

void Stage::DrawSkyObjects()
{
    // The preset's count is capped, since it is set independently of the array's size.
    LONG count = skyObjectCount < skyObjectCapacity ? skyObjectCount : skyObjectCapacity;
    for (LONG i = 0; i < count; ++i) {
        const Particle& p = skyObjects[i];
        if (!p.active || !(p.alpha > 0.0f)) continue;
        // Together with the factor 4 below, a bassLevel of 128 gives a height scale of 1. An
        // object that ignores the level gets a fixed 4.
        double g = p.levelScaled == 1 ? bassLevel * 0.001953125 : 1.0;
        ISDib32GL* sprite = p.sprite >= 0 && p.sprite < 3 ? skySprites[p.sprite] : nullptr;
        DrawGlow(sprite, p.x, p.y, p.z, 255, 1.0, 4 * g);
        if (currentPreset != 1) DrawGlow(sprite, p.x, -p.y, p.z, 128, 1.0, -4 * g);  // below the floor, upside down
    }
}

// Bars jump up to a louder level at once and sink gradually. Without playback the input is ignored
// and both bar and peak only fall until they reach their floors.
void Stage::UpdateRing(const TimedLevel* levels)
{
    bool playing = levels->state == play_state;
    for (LONG i = 0; i < ringBarCount; ++i) {
        // Averages both channels at every fifth band, so 5 * (ringBarCount - 1) must stay inside
        // the frequency arrays.
        LONG v = (levels->frequency[0][5 * i] + levels->frequency[1][5 * i]) / 2;
        LONG& level = ringLevel[i];
        if (v >= level && playing)
            level = v;
        else
            level = TruncateToLong(level - timeStep * 8.0);
        if (level > 255)
            level = 255;
        else if (level < 8)
            level = 8;
        LONG& peak = ringPeak[i];
        if (playing) {
            if (v >= peak)
                peak = v;
            else
                peak = TruncateToLong(peak - 2 * timeStep);
        } else {
            // A fixed step per call, unlike the fall during playback, which follows timeStep.
            peak -= 4;
        }
        if (peak > 255)
            peak = 255;
        else if (peak < 4)
            peak = 4;
        DrawBar(barSurface, ringX[i], 0.0f, ringZ[i], level);
        DrawGlow(barPeakSurface, ringX[i], static_cast<float>(peak), ringZ[i], 255, 1.0, 1.0);
    }
}

void Stage::DrawFloorLogos()
{
    // For a cameraSine from -1 to 1 the height scale swings between 0.1 and 0.3.
    double h = (cameraSine * 0.5 + 1.0) * 0.2;
    DrawGlow(floorLogoSurface, 0.0f, -80.0f, 0.0f, 192, 1.0, h);
    DrawGlow(floorLogoSurface, 200.0f, -80.0f, 0.0f, 192, 1.0, h);
    DrawGlow(floorLogoSurface, -200.0f, -80.0f, 0.0f, 192, 1.0, h);
}

void Stage::DrawBadge()
{
    LONG angle = badgeAngle;
    // Advanced before the surface test, so the angle keeps running without a badge image.
    badgeAngle = TruncateToLong(timeStep * 4.0 + badgeAngle);
    if (!badgeSurface) return;
    float c = StageCosf(angle * badgeRadians);
    LONG bw = badgeSurface->GetWidth();
    // Half the current width is taken off so that the badge turns about a fixed centre. In a
    // 640-wide buffer with a 256-wide image, angle 0 gives left 384 and width 256, and angle 60
    // gives left 448 and width 128; both centre on 512.
    LONG left = static_cast<LONG>((backBufferWidth - 1.5 * bw) + (256 - std::abs(static_cast<LONG>(c * 256.0)) / 2));
    LONG height = badgeSurface->GetHeight();
    // Stands on top of the banner, or on the bottom edge when there is none.
    LONG top = backBufferHeight - height - (bannerSurface ? bannerSurface->GetHeight() : 0);
    LONG width = static_cast<LONG>(StageCos(static_cast<double>(angle * badgeRadians)) * 256.0);
    if (width == 0 || height == 0) return;  // edge on
    badgeSurface->SetColorKey(spriteKey);
    SIZE size{width, height};
    BlitToBackBuffer(BlitKind::key, badgeSurface, left, top, &size, nullptr, nullptr, 255);
}

void Stage::DrawCornerLogo()
{
    if (!cornerLogoSurface) return;
    double l = bassLevel;
    LONG w = cornerLogoSurface->GetWidth();
    LONG h = cornerLogoSurface->GetHeight();
    // The logo grows by a quarter of the bass level and moves out by an eighth, which keeps its
    // centre still: at 128 it is 32 pixels wider and starts 16 further left.
    LONG left = static_cast<LONG>(16.0 - l * 0.125);
    LONG top = static_cast<LONG>(backBufferHeight - l * 0.125) - 16 - h;
    SIZE size{static_cast<LONG>(w + l * 0.25), static_cast<LONG>(h + l * 0.25)};
    BlitToBackBuffer(BlitKind::add, cornerLogoSurface, left, top, &size, nullptr, nullptr, 255);
}

void Stage::DrawBanner()
{
    if (!bannerSurface) return;
    LONG w = bannerSurface->GetWidth();
    LONG h = bannerSurface->GetHeight();
    SIZE size{w, h};
    BlitToBackBuffer(BlitKind::add, bannerSurface, backBufferWidth - w - 16, backBufferHeight - h - 8, &size, nullptr,
                     nullptr, 255);
}

HRESULT Stage::Render(LONG preset, TimedLevel* levels, HDC hdc, RECT* target)
{
    if (!hdc || !levels || !target) return S_OK;
    // Must come before the buffer test, since it may replace backBuffer.
    ApplyPresetQuality(preset, target);
    if (!backBuffer) return S_OK;  // nothing to draw into
    currentPreset = preset;

    UpdateTiming();
    LONG amplitude = AnalyseAudio(levels);
    MoveCamera(levels, amplitude);

    // The blits are recorded and drawn once the frame is composed.
    frameCommandCount = 0;
    // Switched on only after the early returns and off again before ShowFrame, so no path leaves
    // Render with it set.
    recording = recordFrames;
    DrawSky();
    DrawSkyObjects();
    UpdateRing(levels);

    LaunchFirework(levels->state, amplitude);
    UpdateFireworks();
    UpdateEffects();

    LONG danceFrame = UpdateDance(levels->state, amplitude);
    // The logos go between reflection and dancer, so they cover the first and are covered by the
    // second.
    DrawDancerReflection(danceFrame);
    DrawFloorLogos();
    DrawDancer(danceFrame);

    DrawBadge();
    DrawCornerLogo();
    DrawBanner();
    recording = false;
    ShowFrame(hdc, target);
    return S_OK;
}
