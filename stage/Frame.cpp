/*
 * Composes one frame of the stage in the back buffer and passes it to ShowFrame. Render updates
 * timing, audio levels and camera first, then paints from back to front, so a later draw lies over
 * an earlier one. The sky comes first because it is the background; the badge, corner logo and
 * banner come last, in screen coordinates. In the proportional look the painters also read the
 * scales that PlaceLook derives from the back buffer size, so it has to run before them.
 */
#include <cmath>
#include <algorithm>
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
    if (transparentFrame) {
        // No sky: black over the whole frame, white in the cover pass.
        SIZE whole{backBufferWidth, backBufferHeight};
        frameSkyTop = 0;
        frameSkyRows = 0;
        BlitToBackBuffer(BlitKind::blt, backgroundBlack, 0, 0, &whole, nullptr, nullptr, 255);
        return;
    }
    if (!skySurface) return;
    const bool proportional = look == proportionalLook;
    // The new look stretches the sky with its reference frame's height, so
    // the horizon keeps its place at every size, and filters it.
    const double rows = proportional ? skyRows * lookReferenceHeight / 720.0 : skyRows;
    const LONG stretched = proportional ? TruncateToLong(rows) : skyRows;
    if (stretched <= 0) return;
    SIZE size{backBufferWidth, stretched};
    // The top edge scales with the reference height just as the row count does. With skyScroll 0,
    // a 720-row frame gets top -12000 and bottom edge 800; a 1920x1080 one gets 19200 rows, top
    // -18000 and bottom edge 1200, the same share of the height.
    LONG top = proportional ? TruncateToLong((backBufferHeight - lookReferenceHeight) / 2.0 +
                                             (skyScroll - 12000.0) * lookReferenceHeight / 720.0)
                            : TruncateToLong(skyScroll - 12000.0);
    const BlitKind kind = proportional ? BlitKind::smoothBlt : BlitKind::blt;
    frameSkyTop = top;
    frameSkyRows = stretched;
    if (proportional)
        frameSkyEnlargement = std::max(static_cast<double>(backBufferWidth) / skySurface->GetWidth(),
                                       static_cast<double>(stretched) / skySurface->GetHeight());
    BlitToBackBuffer(kind, skySurface, 0, top, &size, nullptr, nullptr, 255);
    // The sky is the only background: rows it leaves uncovered (below its
    // bottom edge in a buffer taller than 1300 rows) would keep the last
    // frame's glows. Its first and last rows are continued over them.
    LONG sw = skySurface->GetWidth();
    LONG sh = skySurface->GetHeight();
    if (sw <= 0 || sh <= 0) return;
    // Added in 64 bits so that a far scroll position cannot overflow LONG.
    long long bottom = static_cast<long long>(top) + stretched;
    if (bottom < backBufferHeight) {
        // The source row that the sky's last row shows.
        POINT last{0, proportional ? sh - 1 : static_cast<LONG>((skyRows - 1ll) * sh / skyRows)};
        SIZE row{sw, 1};
        // A sky wholly above the frame has a negative bottom; the fill then starts at row 0 and
        // covers the full height.
        LONG from = bottom > 0 ? static_cast<LONG>(bottom) : 0;
        SIZE fill{backBufferWidth, backBufferHeight - from};
        BlitToBackBuffer(kind, skySurface, 0, from, &fill, &last, &row, 255);
    }
    if (top > 0) {
        POINT first{0, 0};
        SIZE row{sw, 1};
        // Capped at the buffer height for a sky that starts below the frame.
        SIZE fill{backBufferWidth, top < backBufferHeight ? top : backBufferHeight};
        BlitToBackBuffer(kind, skySurface, 0, 0, &fill, &first, &row, 255);
    }
}

void Stage::DrawSkyObjects()
{
    LONG count = skyObjectCount < skyObjectCapacity ? skyObjectCount : skyObjectCapacity;
    for (LONG i = 0; i < count; ++i) {
        const Particle& p = skyObjects[i];
        // Written as a negated comparison so that a NaN alpha is skipped too.
        if (!p.active || !(p.alpha > 0.0f)) continue;
        // The factor is 1/512, so a bassLevel of 256 halves the sprite's height scale.
        double g = p.levelScaled == 1 ? bassLevel * 0.001953125 : 1.0;
        ISDib32GL* sprite = p.sprite >= 0 && p.sprite < 3 ? skySprites[p.sprite] : nullptr;
        DrawGlow(sprite, p.x, p.y, p.z, 255, 1.0, 4 * g);
        // The reflection mirrors y about the floor at 0, flips the sprite with a negative height
        // scale and is drawn at about half opacity. Preset 1 goes without it.
        if (currentPreset != 1) DrawGlow(sprite, p.x, -p.y, p.z, 128, 1.0, -4 * g);  // below the floor, upside down
    }
}

void Stage::UpdateRing(const TimedLevel* levels)
{
    bool playing = levels->state == play_state;
    for (LONG i = 0; i < ringBarCount; ++i) {
        // Each bar averages both channels at every fifth frequency entry: bar 3 reads entry 15.
        // The last index, 5 * (ringBarCount - 1), must stay inside the array.
        LONG v = (levels->frequency[0][5 * i] + levels->frequency[1][5 * i]) / 2;
        LONG& level = ringLevel[i];
        // A bar jumps up at once but sinks by 8 per unit of timeStep: from 200 to 192 for a step
        // of 1. When not playing it sinks whatever the levels hold.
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
            // The peak marker falls at a quarter of the bar's speed, so it hangs above a dropping
            // bar.
            if (v >= peak)
                peak = v;
            else
                peak = TruncateToLong(peak - 2 * timeStep);
        } else {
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
    // As cameraSine goes from -1 to 1, the height scale goes from 0.1 to 0.3, flattening the logos
    // as the view changes.
    double h = (cameraSine * 0.5 + 1.0) * 0.2;
    // FrameTheScene repeats these positions and scales to keep the logos in view, so change both
    // together. A spread of 0.5 puts the outer logos at 100 and -100, at half size.
    if (look == proportionalLook && lookFloorLogoSpread != 1.0) {
        const double k = lookFloorLogoSpread;
        for (float x : {0.0f, 200.0f, -200.0f})
            DrawGlow(floorLogoSurface, static_cast<float>(x * k), -80.0f, 0.0f, 192, k, h * k);
        return;
    }
    DrawGlow(floorLogoSurface, 0.0f, -80.0f, 0.0f, 192, 1.0, h);
    DrawGlow(floorLogoSurface, 200.0f, -80.0f, 0.0f, 192, 1.0, h);
    DrawGlow(floorLogoSurface, -200.0f, -80.0f, 0.0f, 192, 1.0, h);
}

void Stage::DrawBadge()
{
    // This frame uses the angle from before the step; the angle advances even when there is no
    // badge to draw.
    LONG angle = badgeAngle;
    badgeAngle = TruncateToLong(timeStep * 4.0 + badgeAngle);
    if (!badgeSurface) return;
    float c = StageCosf(angle * badgeRadians);
    LONG bw = badgeSurface->GetWidth();
    // Taking off half the absolute width keeps the centre still during the turn. For a 256-wide
    // badge in a 1280-wide frame, face on gives left 1024 and width 256; at 60 degrees it is 1088
    // and 128, both centred on 1152.
    LONG left = static_cast<LONG>((backBufferWidth - 1.5 * bw) + (256 - std::abs(static_cast<LONG>(c * 256.0)) / 2));
    LONG height = badgeSurface->GetHeight();
    LONG top = backBufferHeight - height - (bannerSurface ? bannerSurface->GetHeight() : 0);
    // Negative past a quarter turn; the sign is passed on to the blit.
    LONG width = static_cast<LONG>(StageCos(static_cast<double>(angle * badgeRadians)) * 256.0);
    if (look == proportionalLook) {
        // The same badge in a frame of logos scaled by k.
        const double k = lookScreenScale;
        const double bannerHeight = bannerSurface ? bannerSurface->GetHeight() : 0;
        left =
            static_cast<LONG>(backBufferWidth - 1.5 * bw * k + (256 - std::abs(static_cast<LONG>(c * 256.0)) / 2) * k);
        top = static_cast<LONG>(backBufferHeight - (height + bannerHeight) * k);
        width = static_cast<LONG>(StageCos(static_cast<double>(angle * badgeRadians)) * 256.0 * k);
        height = static_cast<LONG>(height * k);
    }
    if (width == 0 || height == 0) return;  // edge on
    // The key must be set before BlitArt, which copies it from this surface to any larger set it
    // draws instead.
    KeySource(badgeSurface, spriteKey);
    SIZE size{width, height};
    BlitArt(BlitKind::key, badgeSurface, left, top, &size, nullptr, nullptr, 255);
}

void Stage::DrawCornerLogo()
{
    if (!cornerLogoSurface) return;
    double l = bassLevel;
    LONG w = cornerLogoSurface->GetWidth();
    LONG h = cornerLogoSurface->GetHeight();
    // The logo pulses about a fixed centre: it moves by an eighth of the bass level and grows by a
    // quarter. At level 128, left goes from 16 to 0 while the width gains 32.
    LONG left = static_cast<LONG>(16.0 - l * 0.125);
    LONG top = static_cast<LONG>(backBufferHeight - l * 0.125) - 16 - h;
    SIZE size{static_cast<LONG>(w + l * 0.25), static_cast<LONG>(h + l * 0.25)};
    if (look == proportionalLook) {
        const double k = lookScreenScale;
        left = static_cast<LONG>((16.0 - l * 0.125) * k);
        top = static_cast<LONG>(backBufferHeight - (l * 0.125 + 16 + h) * k);
        size = SIZE{static_cast<LONG>((w + l * 0.25) * k), static_cast<LONG>((h + l * 0.25) * k)};
        if (size.cx == 0 || size.cy == 0) return;
    }
    BlitArt(BlitKind::add, cornerLogoSurface, left, top, &size, nullptr, nullptr, 255);
}

void Stage::DrawBanner()
{
    if (!bannerSurface) return;
    LONG w = bannerSurface->GetWidth();
    LONG h = bannerSurface->GetHeight();
    SIZE size{w, h};
    LONG left = backBufferWidth - w - 16, top = backBufferHeight - h - 8;
    if (look == proportionalLook) {
        const double k = lookScreenScale;
        size = SIZE{static_cast<LONG>(w * k), static_cast<LONG>(h * k)};
        if (size.cx == 0 || size.cy == 0) return;
        // The margins scale with the art. At k = 1.5 in a 1920x1080 frame, a 200x40 banner is
        // 300x60 at (1596, 1008), leaving 24 columns and 12 rows free.
        left = static_cast<LONG>(backBufferWidth - (w + 16) * k);
        top = static_cast<LONG>(backBufferHeight - (h + 8) * k);
    }
    BlitArt(BlitKind::add, bannerSurface, left, top, &size, nullptr, nullptr, 255);
}

HRESULT Stage::Render(LONG preset, TimedLevel* levels, HDC hdc, RECT* target)
{
    if (!hdc || !levels || !target) return S_OK;
    ApplyPresetQuality(preset, target);
    if (!backBuffer) return S_OK;  // nothing to draw into
    currentPreset = preset;
    // Set before any drawing, since DrawSky chooses between sky and plain backdrop by it.
    transparentFrame = transparentBackground && PrepareTransparentFrame();
    if (look == proportionalLook) PlaceLook();

    UpdateTiming();
    LONG amplitude = AnalyseAudio(levels);
    MoveCamera(levels, amplitude);

    // The blits are recorded, and drawn as they are (see BeginStream) or
    // once the frame is composed.
    frameCommandCount = 0;
    frameWork = 0;
    frameWorkTotal = 0;
    frameCommandsTotal = 0;
    frameStreamed = false;
    recording = recordFrames;
    BeginStream();
    DrawSky();
    DrawSkyObjects();
    UpdateRing(levels);

    LaunchFirework(levels->state, amplitude);
    UpdateFireworks();
    UpdateEffects();

    // One frame index serves both the reflection and the dancer, so their poses match. The floor
    // logos go between them, over the reflection and under the dancer.
    LONG danceFrame = UpdateDance(levels->state, amplitude);
    DrawDancerReflection(danceFrame);
    DrawFloorLogos();
    DrawDancer(danceFrame);

    DrawBadge();
    DrawCornerLogo();
    DrawBanner();
    // Recording ends and the totals are saved before ShowFrame, so they cover just the scene's own
    // blits.
    recording = false;
    lastFrameWork = frameWorkTotal;
    lastFrameCommands = frameCommandsTotal;
    ShowFrame(hdc, target);
    return S_OK;
}
