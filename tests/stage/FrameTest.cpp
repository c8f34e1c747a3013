/*
 * Checks what a frame puts on the back buffer, first part by part and then through Render. The
 * parts are the ring of level bars, the logos, the sky and its objects; FakeSurface stands in for
 * the buffer and records blits, so most checks compare calls, and real surfaces are used where
 * pixels or sizes matter. Render takes its time step from the host clock, applies the preset's
 * quality and draws the parts in a fixed order, either at once or through a command list. Surfaces
 * lent to a stage are taken back before the stage is destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "stage/Assets.h"
#include "tests/stage/StageTestSupport.h"

namespace {

// Puts the real clock back also when a failed ASSERT returns early, since the clock is shared with
// tests that run later.
struct DrivenClock {
    explicit DrivenClock(DWORD start) { HostUseDrivenClock(start); }
    ~DrivenClock() { HostUseRealClock(); }
};

// Levels jump up at once and fall slowly. Bars lose 8 per time step down to 8, peaks 2 down to 4:
// at frame 31 the bar would be at 7 and is held at 8, at frame 126 the peak would be at 3 and is
// held at 4. The 140 frames reach past both floors.
TEST(Ring, SilenceWhilePlayingDropsBarsAndPeaks)
{
    FakeStage f;
    auto full = MakeLevels(2, 255, 128, 128);
    auto silence = MakeLevels(2, 0, 128, 128);
    f->timeStep = 1.0f;
    f->UpdateRing(full.get());
    for (LONG i = 0; i < ringBarCount; ++i) {
        ASSERT_EQ(f->ringLevel[i], 255);
        ASSERT_EQ(f->ringPeak[i], 255);
    }
    for (int frame = 1; frame <= 140; ++frame) {
        f->UpdateRing(silence.get());
        LONG level = 255 - 8 * frame < 8 ? 8 : 255 - 8 * frame;
        LONG peak = 255 - 2 * frame < 4 ? 4 : 255 - 2 * frame;
        ASSERT_EQ(f->ringLevel[0], level) << "frame " << frame;
        ASSERT_EQ(f->ringPeak[187], peak) << "frame " << frame;
    }
}

TEST(Ring, StoppedPeaksDropFourPerFrameAndBarsEightPerTimeStep)
{
    FakeStage f;
    auto full = MakeLevels(2, 255, 128, 128);
    f->timeStep = 1.0f;
    f->UpdateRing(full.get());
    auto stopped = MakeLevels(0, 255, 128, 128);  // the spectrum is ignored when not playing
    f->timeStep = 0.5f;
    f->UpdateRing(stopped.get());
    // Both read 251, but by different rules: the bar loses 8 * 0.5 = 4 because of the half time
    // step, the peak a flat 4 per call. Another hundred calls take them to their floors.
    EXPECT_EQ(f->ringLevel[10], 251);
    EXPECT_EQ(f->ringPeak[10], 251);
    for (int i = 0; i < 100; ++i) f->UpdateRing(stopped.get());
    EXPECT_EQ(f->ringLevel[10], 8);
    EXPECT_EQ(f->ringPeak[10], 4);
}

TEST(Ring, EachBarListensToEveryFifthBinOfBothChannels)
{
    FakeStage f;
    auto levels = MakeLevels(2, 0, 128, 128);
    // Bar 37 reads bin 5 * 37 = 185 and bar 38 reads bin 190, so the value in bin 186 reaches
    // neither. Bar 38 hears silence and rests on the floors of 8 and 4.
    levels->frequency[0][5 * 37] = 100;
    levels->frequency[1][5 * 37] = 51;       // (100 + 51) / 2 = 75
    levels->frequency[0][5 * 37 + 1] = 255;  // not listened to
    f->timeStep = 1.0f;
    f->UpdateRing(levels.get());
    EXPECT_EQ(f->ringLevel[37], 75);
    EXPECT_EQ(f->ringPeak[37], 75);
    EXPECT_EQ(f->ringLevel[38], 8);
    EXPECT_EQ(f->ringPeak[38], 4);
}

TEST(Ring, BarsStandOnARingOfRadius800)
{
    auto s = std::make_unique<Stage>();
    s->BuildStage();
    EXPECT_EQ(s->ringX[0], 800.0f);
    EXPECT_EQ(s->ringZ[0], 0.0f);
    // Bar i stands at i / 30 radians, and 187 / 30 = 6.233 stops just short of the full turn of
    // 6.283. Coordinates are cut toward zero: the sine gives about -39.9 for ringZ[187], which
    // becomes -39.
    EXPECT_EQ(s->ringX[187], static_cast<float>(static_cast<LONG>(std::cos(187 / 30.0) * 800.0)));
    EXPECT_EQ(s->ringZ[187], static_cast<float>(static_cast<LONG>(std::sin(187 / 30.0) * 800.0)));
    EXPECT_EQ(s->ringZ[47], static_cast<float>(static_cast<LONG>(std::sin(47 / 30.0) * 800.0)));
    s->ReleaseStage();
}

// The width is signed: a negative one means the badge is seen from behind, and 0 means it is edge
// on and no blit is expected.
struct BadgeCase {
    LONG angle;
    LONG offset;  // from backBufferWidth - 1.5 * bw
    LONG width;
};

TEST(Logos, BadgeSpinsAboutAFixedCentreLine)
{
    // The offsets keep the centre near 800 - 384 + 256 = 672 while the width follows the cosine of
    // the angle. At 45 degrees 256 shrinks to 181 and the left edge is 416 + 166 = 582, about half
    // a width left of 672.
    const BadgeCase cases[] = {{0, 128, 256}, {45, 166, 181}, {180, 129, -255}, {90, 0, 0}, {270, 0, 0}};
    FakeSurface badge(256, 100);
    FakeSurface banner(200, 40);
    for (const BadgeCase& c : cases) {
        FakeStage f(800, 600);
        f->badgeSurface = &badge;
        f->bannerSurface = &banner;
        f->badgeAngle = c.angle;
        f->timeStep = 0.0f;
        f->DrawBadge();
        if (c.width == 0) {
            EXPECT_EQ(f.back->callCount, 0u) << "edge on at " << c.angle;
        } else {
            ASSERT_EQ(f.back->callCount, 1u) << c.angle;
            const BlitCall& b = f.back->calls[0];
            EXPECT_EQ(b.op, BlitOp::key);
            EXPECT_EQ(b.keyAtCall, 0xff00ff00u);
            EXPECT_EQ(b.x, 800 - 384 + c.offset) << c.angle;
            // The badge's row depends on the banner's height as well, which is why a banner is set
            // although DrawBadge does not draw it.
            EXPECT_EQ(b.y, 600 - 100 - 40);
            EXPECT_EQ(b.dstSize.cx, c.width) << c.angle;
            EXPECT_EQ(b.dstSize.cy, 100);
        }
        f->badgeSurface = nullptr;
        f->bannerSurface = nullptr;
    }
}

TEST(Logos, BadgeTurnsFourDegreesPerTimeStep)
{
    FakeStage f;
    f->timeStep = 2.6f;
    f->DrawBadge();
    // 4 * 2.6 = 10.4 is kept as 10, and 10 + 10.4 as 20: the stored angle has no fraction.
    EXPECT_EQ(f->badgeAngle, 10);
    f->DrawBadge();
    EXPECT_EQ(f->badgeAngle, 20);
}

TEST(Logos, CornerLogoPulsesWithTheBass)
{
    FakeSurface logo(120, 60);
    struct Case {
        float bass;
        LONG left, topFromBottom, grow;
    };
    // The numbers follow a growth of bass / 4 and a shift outwards of bass / 8 from a margin of
    // 16, so the logo swells about its centre: bass 96 makes it 24 wider with its left edge at 16
    // - 12 = 4. At 255, 16 - 31.875 is cut to -15, and part of the logo lies outside the buffer.
    const Case cases[] = {{96.0f, 4, 28, 24}, {255.0f, -15, 48, 63}};
    for (const Case& c : cases) {
        FakeStage f(640, 480);
        f->cornerLogoSurface = &logo;
        f->bassLevel = c.bass;
        f->DrawCornerLogo();
        ASSERT_EQ(f.back->callCount, 1u);
        const BlitCall& b = f.back->calls[0];
        EXPECT_EQ(b.op, BlitOp::add);
        EXPECT_EQ(b.x, c.left) << c.bass;
        EXPECT_EQ(b.y, 480 - c.topFromBottom - 60) << c.bass;
        EXPECT_EQ(b.dstSize.cx, 120 + c.grow);
        EXPECT_EQ(b.dstSize.cy, 60 + c.grow);
        f->cornerLogoSurface = nullptr;
    }
}

TEST(Logos, BannerSitsInTheLowerRightCorner)
{
    FakeSurface banner(200, 40);
    FakeStage f(800, 600);
    f->bannerSurface = &banner;
    f->DrawBanner();
    ASSERT_EQ(f.back->callCount, 1u);
    EXPECT_EQ(f.back->calls[0].op, BlitOp::add);
    EXPECT_EQ(f.back->calls[0].x, 800 - 200 - 16);
    EXPECT_EQ(f.back->calls[0].y, 600 - 40 - 8);
    EXPECT_EQ(f.back->calls[0].dstSize.cx, 200);
    EXPECT_EQ(f.back->calls[0].dstSize.cy, 40);
    f->bannerSurface = nullptr;
}

TEST(Sky, StretchedTo12800RowsAndScrolled)
{
    FakeSurface sky(64, 1280);
    FakeStage f(640, 480);
    f->skySurface = &sky;
    // The sky's top row lies at skyScroll - 12000, so 500 shows its lower end and 12000 its upper
    // end.
    f->skyScroll = 500.0f;
    f->DrawSky();
    f->skyScroll = 12000.0f;
    f->DrawSky();
    ASSERT_EQ(f.back->callCount, 2u);
    EXPECT_EQ(f.back->calls[0].op, BlitOp::blt);
    EXPECT_EQ(f.back->calls[0].x, 0);
    EXPECT_EQ(f.back->calls[0].y, -11500) << "bottom edge at row 1300";
    EXPECT_EQ(f.back->calls[0].dstSize.cx, 640);
    EXPECT_EQ(f.back->calls[0].dstSize.cy, 12800);
    EXPECT_FALSE(f.back->calls[0].hasSrcRect);
    EXPECT_EQ(f.back->calls[1].y, 0);
    f->skySurface = nullptr;
}

struct SkyCoverCase {
    LONG height;
    float scroll;
    LONG belowFrom;  // first row given the sky's last row, -1: none
    LONG aboveRows;  // rows above the sky given its first row
};

TEST(Sky, RowsTheSkyLeavesUncoveredContinueItsEdgeRows)
{
    // The sky's bottom edge lies at truncate(scroll - 12000) + 12800; a buffer
    // up to 1300 rows is always covered and gets the one sky blit only.
    const SkyCoverCase cases[] = {
        {480, 500.0f, -1, 0},          {1300, 500.0f, -1, 0},       {1301, 500.0f, 1300, 0},  {1301, 500.9f, -1, 0},
        {1440, 500.9f, 1301, 0},       {2160, 500.0f, 1300, 0},     {2160, 1000.0f, 1800, 0}, {2160, 1360.5f, -1, 0},
        {2160, 12000.0f, -1, 0},       {13000, 12000.0f, 12800, 0}, {600, 12010.0f, -1, 10},  {600, 12800.0f, -1, 600},
        {13000, 12100.0f, 12900, 100},
    };
    // The pair at height 1301 turns on truncation: 500.0 gives a bottom edge of 1300 and one
    // uncovered row, while 500.9 gives -11499.1, cut to -11499, and a bottom edge of 1301, which
    // covers it.
    for (const SkyCoverCase& c : cases) {
        FakeSurface sky(64, 1280);
        FakeStage f(320, c.height);
        f->skySurface = &sky;
        f->skyScroll = c.scroll;
        f->DrawSky();
        const FakeSurface& back = *f.back;
        // The sky blit is issued even if it lies wholly outside the buffer, so it counts as 1. At
        // height 600 and scroll 12800 the sky would start at row 800; the strip above it is cut to
        // the 600 rows there are.
        size_t expected = 1 + (c.belowFrom >= 0) + (c.aboveRows > 0);
        ASSERT_EQ(back.callCount, expected) << "height " << c.height << " scroll " << c.scroll;
        EXPECT_EQ(back.calls[0].y, static_cast<LONG>(c.scroll - 12000.0f));
        EXPECT_EQ(back.calls[0].dstSize.cy, 12800);
        // k walks the optional blits in the order they are issued: the strip below the sky first,
        // then the one above. Height 13000 at scroll 12100 has both, starting at rows 12900 and 0.
        size_t k = 1;
        if (c.belowFrom >= 0) {
            const BlitCall& b = back.calls[k++];
            EXPECT_EQ(b.op, BlitOp::blt);
            EXPECT_EQ(b.x, 0);
            EXPECT_EQ(b.y, c.belowFrom) << "height " << c.height << " scroll " << c.scroll;
            EXPECT_EQ(b.dstSize.cx, 320);
            EXPECT_EQ(b.dstSize.cy, c.height - c.belowFrom);
            EXPECT_TRUE(b.hasSrcRect);
            EXPECT_EQ(b.srcPos.x, 0);
            EXPECT_EQ(b.srcPos.y, 1279) << "the row the sky's last row shows";
            EXPECT_EQ(b.srcSize.cx, 64);
            EXPECT_EQ(b.srcSize.cy, 1);
        }
        if (c.aboveRows > 0) {
            const BlitCall& a = back.calls[k++];
            EXPECT_EQ(a.y, 0);
            EXPECT_EQ(a.dstSize.cy, c.aboveRows);
            EXPECT_EQ(a.srcPos.y, 0);
            EXPECT_EQ(a.srcSize.cy, 1);
        }
        f->skySurface = nullptr;
    }
}

// Fills a rasterizer surface: row y of the sky gets its own colour.
ISDib32GL* MakeRowSky(REFCLSID cls, LONG w, LONG h)
{
    ISDib32GL* s = nullptr;
    // Gives null if the surface cannot be made; otherwise the caller has to release it.
    if (FAILED(CreateSurface(w, h, 0, nullptr, cls, IID_ISDib32GL, reinterpret_cast<void**>(&s)))) return nullptr;
    // Colours are distinct while x * 37 stays below 4099 and the sum fits in 24 bits: for a sky of
    // 64 by 1280 the largest is 1279 * 4099 + 63 * 37 = 5244952. A wrong row or column then shows
    // as a wrong pixel.
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) s->SetPixel(x, y, 0xff000000u | static_cast<DWORD>(y * 4099 + x * 37));
    return s;
}

TEST(Sky, TallBackBufferIsCoveredWholeAndShorterOnesAreUnchanged)
{
    // Drawn by the rasterizer onto a buffer poisoned with white: every pixel
    // must come from the sky, rows under its bottom edge repeat its last
    // row, and in a buffer of 1300 rows or fewer the frame is the sky blit alone.
    struct Case {
        LONG width, height;
        float scroll;
        LONG skyW, skyH;
    };
    const Case cases[] = {{37, 2160, 500.0f, 5, 1280},    {37, 2160, 777.25f, 5, 1280}, {50, 1440, 500.9f, 64, 1000},
                          {41, 1300, 500.0f, 7, 1280},    {41, 1301, 500.0f, 7, 1280},  {30, 900, 3000.0f, 9, 300},
                          {33, 14000, 12000.0f, 6, 20000}};
    for (REFCLSID cls : {CLSID_SDib32GLX86, CLSID_SDib32GLPMMX}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.width << "x" << c.height << " scroll " << c.scroll << " sky " << c.skyW << "x" << c.skyH
                         << (IsEqualGUID(cls, CLSID_SDib32GLX86) ? " plain" : " SIMD"));
            ISDib32GL* sky = MakeRowSky(cls, c.skyW, c.skyH);
            ISDib32GL* back = nullptr;
            ISDib32GL* plain = nullptr;
            ASSERT_NE(sky, nullptr);
            ASSERT_EQ(CreateSurface(c.width, c.height, 0xffffffff, nullptr, cls, IID_ISDib32GL,
                                    reinterpret_cast<void**>(&back)),
                      S_OK);
            ASSERT_EQ(CreateSurface(c.width, c.height, 0xffffffff, nullptr, cls, IID_ISDib32GL,
                                    reinterpret_cast<void**>(&plain)),
                      S_OK);
            auto s = std::make_unique<Stage>();
            s->backBuffer = back;
            s->backBufferWidth = c.width;
            s->backBufferHeight = c.height;
            s->skySurface = sky;
            s->skyScroll = c.scroll;
            s->DrawSky();
            LONG top = static_cast<LONG>(c.scroll - 12000.0);
            SIZE size{c.width, 12800};
            plain->Blt(sky, 0, top, &size, nullptr, nullptr);
            LONG bottom = top + 12800;
            for (LONG y = 0; y < c.height; ++y) {
                const PixelARGB* row = back->GetLine(y);
                // Above the sky's bottom edge the reference is plain, which got the sky blit
                // alone. Below it, the reference is the back buffer's own last sky row, which the
                // loop has already checked against plain. With height 2160 and scroll 500 the edge
                // is 1300, so rows 1300 to 2159 must repeat row 1299.
                const PixelARGB* ref = y < bottom ? plain->GetLine(y) : back->GetLine(bottom - 1);
                for (LONG x = 0; x < c.width; ++x) {
                    ASSERT_NE(row[x], 0xffffffffu) << "uncovered at (" << x << ", " << y << ")";
                    ASSERT_EQ(row[x], ref[x]) << "at (" << x << ", " << y << ")";
                }
            }
            // The test releases these surfaces itself, so the stage has to let go of them first.
            s->backBuffer = nullptr;
            s->skySurface = nullptr;
            plain->Release();
            back->Release();
            sky->Release();
        }
    }
}

TEST(Sky, CountDrawsFromTheMoonWithReflectionsUnlessPresetOne)
{
    FakeSurface star(12, 12), moon(48, 48);
    for (LONG preset : {0, 1}) {
        FakeStage f(640, 480);
        f->cameraDistance = 300.0f;
        f->PlaceCamera();
        f->currentPreset = preset;
        f->skySprites[0] = f->skySprites[1] = &star;
        f->skySprites[2] = &moon;
        // Every record is first made active, also those past skyObjectCount, so drawing has to
        // stop by the count: 75 less the one inactive star is 74 objects, or 148 blits with
        // reflections.
        for (Particle& p : f->skyObjects) {
            p = Particle{};
            p.active = 1;
            p.levelScaled = 1;
            p.y = 100.0f;  // in view, and so is its reflection
            p.alpha = 255.0f;
            p.sprite = 1;
        }
        f->skyObjects[0].sprite = 2;
        f->skyObjects[5].active = 0;
        f->skyObjectCount = 75;
        f->bassLevel = 128.0f;
        f->DrawSkyObjects();
        size_t perObject = preset == 1 ? 1 : 2;
        ASSERT_EQ(f.back->callCount, 74 * perObject) << "moon and 73 stars (one inactive)";
        EXPECT_EQ(f.back->calls[0].src, &moon);
        EXPECT_EQ(f.back->calls[0].op, BlitOp::add);
        LONG px, py;
        double scale;
        ASSERT_TRUE(f->ProjectPoint(0.0, 100.0, 0.0, &px, &py, &scale));
        EXPECT_EQ(f.back->calls[0].dstSize.cy, static_cast<LONG>(48 * scale * (4 * 0.25)));
        if (preset == 0) {
            EXPECT_EQ(f.back->calls[1].op, BlitOp::addAlpha);
            EXPECT_EQ(f.back->calls[1].opacity, 128);
            EXPECT_LT(f.back->calls[1].dstSize.cy, 0);
        }
        for (auto& s : f->skySprites) s = nullptr;
    }
}

TEST(Sky, BuildStageDrawsTheStarsFromTheRuntimeGenerator)
{
    // Seeded before the stage exists, so that the stars take the first draws.
    srand(1);
    auto s = std::make_unique<Stage>();
    s->BuildStage();
    ReferenceRand ref(1);
    for (LONG i = 0; i < skyObjectCapacity; ++i) {
        float x = static_cast<float>(ref.Next() % 2000 - 1000);
        float y = static_cast<float>(ref.Next() % 300 + 220);
        float z = static_cast<float>(ref.Next() % 2000 - 1000);
        LONG sprite = ref.Next() % 2;
        const Particle& p = s->skyObjects[i];
        ASSERT_TRUE(p.active);
        ASSERT_EQ(p.levelScaled, 1);
        ASSERT_EQ(p.alpha, 255.0f);
        // Record 0 is the moon at a fixed place. Its four numbers are drawn all the same and then
        // replaced, so ref must draw them before this check, or the stars after it would be off by
        // four.
        if (i == 0) {
            EXPECT_EQ(p.x, 500.0f);
            EXPECT_EQ(p.y, 300.0f);
            EXPECT_EQ(p.z, 500.0f);
            EXPECT_EQ(p.sprite, 2);
            continue;
        }
        ASSERT_EQ(p.x, x) << i;
        ASSERT_EQ(p.y, y) << i;
        ASSERT_EQ(p.z, z) << i;
        ASSERT_EQ(p.sprite, sprite) << i;
    }
    EXPECT_EQ(s->skyObjectCount, 150);
    EXPECT_EQ(s->launchChanceDivisor, 1);
    EXPECT_EQ(s->burstDivisor, 16);
    EXPECT_EQ(s->peakAmplitude, 128.0f);
    EXPECT_EQ(s->cameraDistance, 600.0f);
    s->ReleaseStage();
}

// The surfaces are declared before f, so they outlive it. The size of 640 x 480 matters: presets 0
// to 2 ask for just that, so Render keeps the recording back buffer instead of replacing it with a
// real one.
struct FrameFixture {
    FakeSurface sky{64, 1280}, bar{20, 256}, peak{24, 8}, corner{120, 60}, badge{256, 100}, banner{200, 40},
        star{12, 12}, moon{48, 48}, effect{32, 32}, dancer{140, 212}, floorLogo{200, 100};
    FakeStage f{640, 480};
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target{0, 0, 640, 480};

    FrameFixture()
    {
        Stage& s = *f.stage;
        s.skySurface = &sky;
        s.barSurface = &bar;
        s.barPeakSurface = &peak;
        s.cornerLogoSurface = &corner;
        s.badgeSurface = &badge;
        s.bannerSurface = &banner;
        s.skySprites[0] = s.skySprites[1] = &star;
        s.skySprites[2] = &moon;
        for (auto& e : s.effectSprites) e = &effect;
        for (auto& set : s.danceFrames)
            for (auto& d : set) d = &dancer;
        s.floorLogoSurface = &floorLogo;
        for (Particle& p : s.skyObjects) {
            p = Particle{};
            p.active = 1;
            p.levelScaled = 1;
            p.y = 300.0f;
            p.alpha = 255.0f;
        }
    }
    // Empties the slots before the members go, because the stage has only borrowed these surfaces.
    ~FrameFixture()
    {
        Stage& s = *f.stage;
        s.skySurface = s.barSurface = s.barPeakSurface = s.cornerLogoSurface = s.badgeSurface = s.bannerSurface =
            nullptr;
        for (auto& e : s.skySprites) e = nullptr;
        for (auto& e : s.effectSprites) e = nullptr;
        for (auto& set : s.danceFrames)
            for (auto& d : set) d = nullptr;
        s.floorLogoSurface = nullptr;
        DeleteDC(dc);
    }
};

TEST(Frame, DrawsBackToFrontInTheFixedOrder)
{
    DrivenClock clock(5000);
    FrameFixture fx;
    Stage& s = *fx.f.stage;
    // Set to the clock's start, so that the 35 ms added next are the whole elapsed time and make
    // one time step.
    s.currentTime = 5000;
    HostAdvanceClock(35);
    auto levels = MakeLevels(2, 100, 128, 128);
    ASSERT_EQ(s.Render(0, levels.get(), fx.dc, &fx.target), S_OK);
    EXPECT_FLOAT_EQ(s.timeStep, 1.0f);
    const FakeSurface& back = *fx.f.back;
    ASSERT_GT(back.callCount, 5u);
    // Groups in order: sky, sky objects, ring bars and peaks, dancer reflection,
    // floor logos, dancer, badge, corner logo, banner.
    auto groupOf = [&](const BlitCall& c) -> int {
        if (c.src == &fx.sky) return 0;
        if (c.src == &fx.star || c.src == &fx.moon) return 1;
        if (c.src == &fx.bar || c.src == &fx.peak) return 2;
        if (c.src == &fx.effect) return 3;
        // The dancer's surface is used twice in a frame, so the operation tells its reflection,
        // which goes under the floor logos, from the dancer drawn over them.
        if (c.src == &fx.dancer) return c.op == BlitOp::keyAlpha ? 4 : 6;
        if (c.src == &fx.floorLogo) return 5;
        if (c.src == &fx.badge) return 7;
        if (c.src == &fx.corner) return 8;
        if (c.src == &fx.banner) return 9;
        return -1;
    };
    int last = -1;
    bool seen[10] = {};
    for (size_t i = 0; i < back.callCount; ++i) {
        int g = groupOf(back.calls[i]);
        // A group may repeat but not come back later; a blit from an unexpected surface gives -1
        // and fails once any group has been seen.
        ASSERT_GE(g, last) << "call " << i;
        last = g;
        seen[g] = true;
    }
    // Group 3 is not required, as the test itself puts no particle into the effect pool.
    for (int g : {0, 1, 2, 4, 5, 6, 7, 8, 9}) EXPECT_TRUE(seen[g]) << "group " << g;
    EXPECT_EQ(back.Count(BlitOp::blt), 1u);
}

TEST(Frame, RecordedBlitsReachTheBackBufferAsIfDrawnAtOnce)
{
    // The same frame twice, drawn at once and through the list: the back
    // buffer sees the same calls in the same order, each with its source's key.
    FrameFixture at, listed;
    at.f->recordFrames = false;
    auto levels = MakeLevels(2, 180, 0, 255);
    const FakeSurface* backs[2] = {at.f.back.get(), listed.f.back.get()};
    FrameFixture* fixtures[2] = {&at, &listed};
    for (int k = 0; k < 2; ++k) {
        // Clock, seed, time and bass start equal in both runs; without that the two frames could
        // differ for reasons other than the list.
        DrivenClock clock(5000);
        // Both frames take the same draws, whatever ran before.
        srand(7);
        Stage& s = *fixtures[k]->f.stage;
        s.currentTime = 5000;
        s.bassLevel = 200.0f;
        HostAdvanceClock(35);
        ASSERT_EQ(s.Render(0, levels.get(), fixtures[k]->dc, &fixtures[k]->target), S_OK);
    }
    EXPECT_EQ(at.f->frameCommandCount, 0) << "nothing recorded when drawn at once";
    EXPECT_EQ(static_cast<size_t>(listed.f->frameCommandCount), backs[1]->callCount);
    ASSERT_EQ(backs[0]->callCount, backs[1]->callCount);
    ASSERT_GT(backs[0]->callCount, 100u);
    // Sources are compared by their offset inside the fixture, since each fixture has surfaces of
    // its own at other addresses.
    for (size_t i = 0; i < backs[0]->callCount; ++i) {
        const BlitCall& a = backs[0]->calls[i];
        const BlitCall& b = backs[1]->calls[i];
        ASSERT_EQ(a.op, b.op) << "call " << i;
        // The same source: the same member of each fixture.
        ASSERT_EQ(reinterpret_cast<const char*>(a.src) - reinterpret_cast<const char*>(&at),
                  reinterpret_cast<const char*>(b.src) - reinterpret_cast<const char*>(&listed))
            << "call " << i;
        ASSERT_EQ(a.x, b.x) << "call " << i;
        ASSERT_EQ(a.y, b.y) << "call " << i;
        ASSERT_EQ(a.dstSize.cx, b.dstSize.cx) << "call " << i;
        ASSERT_EQ(a.dstSize.cy, b.dstSize.cy) << "call " << i;
        ASSERT_EQ(a.hasSrcRect, b.hasSrcRect) << "call " << i;
        ASSERT_EQ(a.srcPos.y, b.srcPos.y) << "call " << i;
        ASSERT_EQ(a.srcSize.cy, b.srcSize.cy) << "call " << i;
        ASSERT_EQ(a.opacity, b.opacity) << "call " << i;
        ASSERT_EQ(a.keyAtCall, b.keyAtCall) << "call " << i;
    }
}

TEST(Frame, AFullListIsDrawnBeforeMoreIsRecorded)
{
    FakeSurface sprite(8, 8);
    FakeStage f(640, 480);
    f->recording = true;
    SIZE size{8, 8};
    // x and y spell out the call's number as i % 1000 and i / 1000, so call 1234 sits at (234, 1)
    // and a swapped or lost command can be told.
    const LONG total = frameCommandCapacity + 5;
    for (LONG i = 0; i < total; ++i)
        f->BlitToBackBuffer(BlitKind::add, &sprite, i % 1000, i / 1000, &size, nullptr, nullptr, 255);
    EXPECT_EQ(f.back->callCount, static_cast<size_t>(frameCommandCapacity)) << "the full list went first";
    EXPECT_EQ(f->frameCommandCount, 5);
    f->recording = false;
    f->ReplayFrameCommands();
    ASSERT_EQ(f.back->callCount, static_cast<size_t>(total));
    for (size_t i = 0; i < FakeSurface::capacity; ++i) {
        ASSERT_EQ(f.back->calls[i].x, static_cast<LONG>(i % 1000)) << "call " << i;
        ASSERT_EQ(f.back->calls[i].y, static_cast<LONG>(i / 1000)) << "call " << i;
    }
}

TEST(Frame, NullDeviceContextChangesNothing)
{
    DrivenClock clock(100);
    FrameFixture fx;
    Stage& s = *fx.f.stage;
    s.currentTime = 100;
    HostAdvanceClock(50);
    auto levels = MakeLevels(2, 100, 0, 255);
    EXPECT_EQ(s.Render(0, levels.get(), nullptr, &fx.target), S_OK);
    EXPECT_EQ(s.currentTime, 100u);
    EXPECT_EQ(s.cameraAngle, 0);
    EXPECT_EQ(fx.f.back->callCount, 0u);
    EXPECT_EQ(s.Render(0, nullptr, fx.dc, &fx.target), S_OK);
    EXPECT_EQ(s.Render(0, levels.get(), fx.dc, nullptr), S_OK);
    EXPECT_EQ(fx.f.back->callCount, 0u);
    // The next frame's time step covers the skipped time.
    HostAdvanceClock(20);
    // currentTime still stands at 100 and the clock at 100 + 50 + 20 = 170, so the step is 70 / 35
    // = 2.
    s.Render(0, levels.get(), fx.dc, &fx.target);
    EXPECT_FLOAT_EQ(s.timeStep, 2.0f);
}

TEST(Frame, PresetOneDrawsNoReflections)
{
    DrivenClock clock(100);
    FrameFixture fx;
    Stage& s = *fx.f.stage;
    auto levels = MakeLevels(2, 200, 0, 255);
    s.currentTime = 100;
    HostAdvanceClock(35);
    // A live particle in view, so every mirrored group has something to mirror.
    LONG i = s.AllocateEffect();
    s.effects[i].sprite = 0;
    s.effects[i].y = 100.0f;
    s.effects[i].alpha = 250.0f;
    s.effects[i].scaleX = s.effects[i].scaleY = 1.0;
    s.Render(1, levels.get(), fx.dc, &fx.target);
    const FakeSurface& back = *fx.f.back;
    size_t floorLogos = 0;
    // Reflections are told from upright drawing by how they are blitted: dancer and bars by
    // keyAlpha, stars and moon by a negative height.
    for (size_t k = 0; k < back.callCount; ++k) {
        const BlitCall& c = back.calls[k];
        EXPECT_FALSE(c.src == &fx.dancer && c.op == BlitOp::keyAlpha) << "dancer reflection";
        EXPECT_FALSE(c.src == &fx.bar && c.op == BlitOp::keyAlpha) << "bar reflection";
        EXPECT_FALSE((c.src == &fx.star || c.src == &fx.moon) && c.dstSize.cy < 0) << "sky reflection";
        floorLogos += c.src == &fx.floorLogo;
    }
    EXPECT_EQ(floorLogos, 3u) << "the floor logos lie under the floor and are always drawn";
    EXPECT_EQ(back.Count(BlitOp::add) + back.Count(BlitOp::addAlpha) > 0, true);
}

TEST(Frame, OutOfRangePresetKeepsTheLastQuality)
{
    FrameFixture fx;
    Stage& s = *fx.f.stage;
    auto levels = MakeLevels(2, 0, 128, 128);
    s.Render(2, levels.get(), fx.dc, &fx.target);
    EXPECT_EQ(s.skyObjectCount, 100);
    EXPECT_EQ(s.launchChanceDivisor, 3);
    EXPECT_EQ(s.burstDivisor, 12);
    // 5 matches no preset, so the 100 objects and the divisor 12 of preset 2 stay in force until
    // preset 0 is applied.
    s.Render(5, levels.get(), fx.dc, &fx.target);
    EXPECT_EQ(s.skyObjectCount, 100);
    EXPECT_EQ(s.burstDivisor, 12);
    EXPECT_EQ(s.backBuffer, fx.f.back.get()) << "same size, same back buffer";
    s.Render(0, levels.get(), fx.dc, &fx.target);
    EXPECT_EQ(s.skyObjectCount, 150);
    EXPECT_EQ(s.launchChanceDivisor, 2);
    EXPECT_EQ(s.burstDivisor, 8);
    EXPECT_EQ(s.backBuffer, fx.f.back.get());
}

TEST(Frame, NoBackBufferSkipsTheFrame)
{
    FrameFixture fx;
    Stage& s = *fx.f.stage;
    // The fake surface still belongs to fx.f.back, so nothing is lost by clearing the stage's
    // pointer. Render reports S_OK all the same, and the unmoved camera is the sign that the frame
    // was skipped.
    s.backBuffer = nullptr;
    auto levels = MakeLevels(2, 0, 128, 128);
    LONG angle = s.cameraAngle;
    EXPECT_EQ(s.Render(0, levels.get(), fx.dc, &fx.target), S_OK);
    EXPECT_EQ(s.cameraAngle, angle);
}

}  // namespace

namespace {

TEST(Presets, BackBufferFollowsThePresetSize)
{
    auto s = std::make_unique<Stage>();
    s->BuildStage();
    ASSERT_NE(s->backBuffer, nullptr);
    EXPECT_EQ(s->backBuffer->GetWidth(), 800);
    EXPECT_EQ(s->backBuffer->GetHeight(), 600);
    EXPECT_EQ(s->backBuffer->GetPixel(0, 0), 0xff0000ffu) << "filled pure blue";
    EXPECT_EQ(s->skyObjectCount, 150);

    // Presets 0 to 2 share 640 x 480, 3 has 800 x 600 and 4 takes the window's size. The buffer is
    // replaced when the size changes and kept otherwise, which the pointer comparisons below show.
    RECT window{0, 0, 1024, 700};
    s->ApplyPresetQuality(0, &window);
    EXPECT_EQ(s->backBuffer->GetWidth(), 640);
    EXPECT_EQ(s->backBuffer->GetHeight(), 480);
    EXPECT_EQ(s->skyObjectCount, 150);
    EXPECT_EQ(s->launchChanceDivisor, 2);
    EXPECT_EQ(s->burstDivisor, 8);
    ISDib32GL* first = s->backBuffer;
    s->ApplyPresetQuality(2, &window);
    EXPECT_EQ(s->backBuffer, first) << "same size: kept";
    EXPECT_EQ(s->skyObjectCount, 100);
    s->ApplyPresetQuality(1, &window);
    EXPECT_EQ(s->skyObjectCount, 75);
    EXPECT_EQ(s->launchChanceDivisor, 3);
    EXPECT_EQ(s->burstDivisor, 12);
    s->ApplyPresetQuality(3, &window);
    EXPECT_EQ(s->backBuffer->GetWidth(), 800);
    EXPECT_EQ(s->backBuffer->GetHeight(), 600);
    EXPECT_EQ(s->backBufferWidth, 800);
    EXPECT_EQ(s->skyObjectCount, 200);
    EXPECT_EQ(s->launchChanceDivisor, 1);
    EXPECT_EQ(s->burstDivisor, 4);
    s->ApplyPresetQuality(4, &window);
    EXPECT_EQ(s->backBuffer->GetWidth(), 1024);
    EXPECT_EQ(s->backBuffer->GetHeight(), 700);
    ISDib32GL* windowSized = s->backBuffer;
    // right and bottom serve as width and height, so this still asks for 1024 by 700, not 974 by
    // 680, and the buffer is kept.
    RECT moved{50, 20, 1024, 700};  // left and top are not subtracted
    s->ApplyPresetQuality(4, &moved);
    EXPECT_EQ(s->backBuffer, windowSized);
    s->ApplyPresetQuality(7, &window);
    EXPECT_EQ(s->backBuffer, windowSized);
    EXPECT_EQ(s->skyObjectCount, 200);
    s->ReleaseStage();
    EXPECT_EQ(s->backBuffer, nullptr);
}

TEST(Presets, FailedBackBufferLeavesNoneAndFramesAreSkipped)
{
    auto s = std::make_unique<Stage>();
    s->BuildStage();
    // An empty window asks for a surface of 0 x 0, which cannot be made. The 800 x 600 buffer is
    // given up all the same, so backBuffer ends up null until a later frame brings a usable size.
    RECT empty{0, 0, 0, 0};
    s->ApplyPresetQuality(4, &empty);
    EXPECT_EQ(s->backBuffer, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    auto levels = MakeLevels(2, 0, 128, 128);
    EXPECT_EQ(s->Render(4, levels.get(), dc, &empty), S_OK);
    RECT window{0, 0, 320, 200};
    EXPECT_EQ(s->Render(4, levels.get(), dc, &window), S_OK);
    ASSERT_NE(s->backBuffer, nullptr);
    EXPECT_EQ(s->backBuffer->GetWidth(), 320);
    DeleteDC(dc);
    s->ReleaseStage();
}

TEST(Presets, RenderPresentsTheBackBufferOntoTheTarget)
{
    HostUseDrivenClock(0);
    // Set before BuildStage so that the stage finds no artwork, and emptied again at the end
    // because the path is global.
    std::snprintf(moduleDirectory, sizeof moduleDirectory, "%s", "/nonexistent-tovalune-artwork/");
    auto s = std::make_unique<Stage>();
    s->BuildStage();
    HWND window = HostCreateWindow("stage", 0, 0, 400, 300, nullptr);
    HDC dc = GetDC(window);
    RECT target{0, 0, 400, 300};
    auto levels = MakeLevels(2, 0, 128, 128);
    HostAdvanceClock(35);
    EXPECT_EQ(s->Render(0, levels.get(), dc, &target), S_OK);
    int w = 0, h = 0;
    const DWORD* pixels = HostWindowPixels(window, &w, &h);
    ASSERT_NE(pixels, nullptr);
    // The width is checked because the index of the last pixel below, 299 * 400 + 399, relies on
    // it.
    ASSERT_EQ(w, 400);
    // Without artwork nothing is drawn, so the blue fill shows everywhere.
    EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(pixels[299 * 400 + 399] & 0xFFFFFFu, 0x0000FFu);
    ReleaseDC(window, dc);
    DestroyWindow(window);
    s->ReleaseStage();
    moduleDirectory[0] = '\0';
    HostUseRealClock();
}

}  // namespace

namespace {

TEST(Logos, FloorLogosBreatheWithTheOrbitUnderTheFloor)
{
    // At 90 degrees of orbit (900 tenths) the sine is about 1, so the height
    // factor is (1 * 0.5 + 1) * 0.2, about 0.3; at 270 degrees about 0.1.
    FakeSurface logo(200, 100);
    struct Case {
        LONG angle;
        double factor;
    };
    // At angle 0 the sine drops out and the factor is the plain (0 + 1) * 0.2 = 0.2. The angles go
    // in as tenths of a degree.
    const Case cases[] = {{900, (std::sin(90 * 3.14 / 180) * 0.5 + 1.0) * 0.2},
                          {2700, (std::sin(270 * 3.14 / 180) * 0.5 + 1.0) * 0.2},
                          {0, 0.2}};
    for (const Case& c : cases) {
        FakeStage f(640, 480);
        f->cameraAngle = c.angle;
        f->cameraDistance = 400.0f;
        // Called after angle and distance are set; ProjectPoint below relies on the camera placed
        // here.
        f->PlaceCamera();
        f->floorLogoSurface = &logo;
        f->DrawFloorLogos();
        ASSERT_EQ(f.back->callCount, 3u) << c.angle;
        // Three logos in a row at height -80, in the order they are drawn: the middle one comes
        // first.
        const double xs[] = {0.0, 200.0, -200.0};
        for (int k = 0; k < 3; ++k) {
            const BlitCall& b = f.back->calls[k];
            LONG px, py;
            double scale;
            ASSERT_TRUE(f->ProjectPoint(xs[k], -80.0, 0.0, &px, &py, &scale));
            // The width is cut to a whole number before it is halved; halving first could shift
            // the expected place by a pixel.
            LONG w = static_cast<LONG>(200 * scale);
            LONG h = static_cast<LONG>(100 * scale * c.factor);
            EXPECT_EQ(b.op, BlitOp::addAlpha);
            EXPECT_EQ(b.opacity, 192);
            EXPECT_EQ(b.dstSize.cx, w) << c.angle << " logo " << k;
            EXPECT_EQ(b.dstSize.cy, h) << c.angle << " logo " << k;
            EXPECT_EQ(b.x, px - w / 2);
            EXPECT_EQ(b.y, py - h / 2);
        }
        f->floorLogoSurface = nullptr;
    }
}

}  // namespace
