// The proportional look: which art set a sprite is drawn from, where the sky
// and the camera put things at every size, and that the classic look is
// untouched by any of it.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/stage/StageTestSupport.h"

namespace {

// Checks how the stage picks and places artwork under its two looks, using recorded blits and
// projected coordinates in place of images. SetStage supplies one sprite in four sizes, and the
// BlitArt tests read from the back surface which size was drawn, how, and with what key. The sky
// and camera tests set the look, call PlaceLook, then measure the resulting positions over several
// frame sizes. That order matters, since PlaceLook works from the look and the frame size already
// set.
constexpr LONG moonSlot = 8;  // skySprites[2] in load order

// A stage whose moon has its three larger sets.
struct SetStage : FakeStage {
    // The sizes are exact multiples of 10 by 8, so an enlargement can be worked out by hand. They
    // sit in artSets one place down: index 0 holds the double size and index 2 the fourfold one.
    FakeSurface base{10, 8}, x2{20, 16}, x3{30, 24}, x4{40, 32};
    SetStage() : FakeStage(1280, 720)
    {
        stage->skySprites[2] = &base;
        stage->artSets[0][moonSlot] = &x2;
        stage->artSets[1][moonSlot] = &x3;
        stage->artSets[2][moonSlot] = &x4;
        // Matches the state SetLook leaves after choosing the proportional look, while keeping the
        // sets assigned above.
        stage->artSetsLoaded = true;
        stage->look = proportionalLook;
    }
    ~SetStage()
    {
        // The surfaces are members, destroyed after this body but before the FakeStage base, so
        // the stage must let go of them first or it would hold dangling pointers during its own
        // teardown.
        stage->skySprites[2] = nullptr;
        for (auto& sets : stage->artSets) sets[moonSlot] = nullptr;
    }
};

TEST(Look, ClassicUnlessTheHostChoosesAnother)
{
    FakeStage s;
    EXPECT_EQ(s->look, classicLook);
    // Values outside the two looks are refused and must leave the current look unchanged.
    EXPECT_FALSE(s->SetLook(2));
    EXPECT_FALSE(s->SetLook(-1));
    EXPECT_EQ(s->look, classicLook);
    EXPECT_TRUE(s->SetLook(proportionalLook));
    EXPECT_EQ(s->look, proportionalLook);
    EXPECT_TRUE(s->artSetsLoaded);  // no artwork here: every set stays empty
    for (const auto& sets : s->artSets)
        for (ISDib32GL* set : sets) EXPECT_EQ(set, nullptr);
    EXPECT_TRUE(s->SetLook(classicLook));
    EXPECT_EQ(s->look, classicLook);
}

TEST(Look, EachSpriteComesFromTheSetThatKeepsItsEnlargementWithinTheLimit)
{
    struct Case {
        SIZE dst;
        bool area;  // the bottom 6 rows, as a ring bar's
        int factor;
        bool filtered;
        double enlargement;
    };
    // The expected set is the smallest whose larger axis ratio is at most 1.5. For 25 by 20 the
    // base would need 2.5, so the double set is used at 1.25. For 100 by 80 even the fourfold set
    // needs 2.5, so the blit is filtered. Negative sizes count by magnitude. With an area, the
    // ratio is against its 10 by 6: a height of 18 is 3 times, or 1.5 from the double set.
    const Case cases[] = {
        {{12, 10}, false, 1, false, 1.25},     {{8, 6}, false, 1, false, 0.8},    {{25, 20}, false, 2, false, 1.25},
        {{-40, 32}, false, 3, false, 4 / 3.0}, {{30, -20}, false, 2, false, 1.5}, {{100, 80}, false, 4, true, 2.5},
        {{20, 12}, true, 2, false, 1.0},       {{10, 18}, true, 2, false, 1.5},
    };
    for (const Case& c : cases) {
        // A new stage for each case keeps the call count at one and the largest enlargement free
        // of earlier cases.
        SetStage s;
        FakeSurface* sets[] = {&s.base, &s.x2, &s.x3, &s.x4};
        s.base.colorKey = 0xff00ff00;
        POINT pos{0, 2};
        SIZE area{10, 6};
        s->BlitArt(BlitKind::key, &s.base, 5, 7, &c.dst, c.area ? &pos : nullptr, c.area ? &area : nullptr, 255);
        ASSERT_EQ(s.back->callCount, 1u) << c.dst.cx << "x" << c.dst.cy;
        const BlitCall& call = s.back->calls[0];
        EXPECT_EQ(call.src, sets[c.factor - 1]) << c.dst.cx << "x" << c.dst.cy;
        EXPECT_EQ(call.op, c.filtered ? BlitOp::smooth : BlitOp::key);
        EXPECT_EQ(call.x, 5);
        EXPECT_EQ(call.y, 7);
        EXPECT_EQ(call.dstSize.cx, c.dst.cx);  // the drawn size stays what it was
        EXPECT_EQ(call.dstSize.cy, c.dst.cy);
        // Only the base was given this key, so for a larger set the match shows that the key was
        // carried over before the blit.
        EXPECT_EQ(call.keyAtCall, 0xff00ff00u);
        if (c.area) {
            // The source area must grow with the set: row 2 and size 10 by 6 become row 4 and 20
            // by 12 in the double set.
            EXPECT_EQ(call.srcPos.y, 2 * c.factor);
            EXPECT_EQ(call.srcSize.cx, 10 * c.factor);
            EXPECT_EQ(call.srcSize.cy, 6 * c.factor);
        }
        const double counted = c.filtered ? s->frameLargestFilteredEnlargement : s->frameLargestEnlargement;
        EXPECT_NEAR(counted, c.enlargement, 1e-9) << c.dst.cx << "x" << c.dst.cy;
    }
}

TEST(Look, ArtOfOneSizeIsEnlargedFiltered)
{
    SetStage s;
    for (auto& sets : s->artSets) sets[moonSlot] = nullptr;  // a custom moon of one size
    // Against the 10 by 8 base these are 1.5 and 3 times. The first is exactly at the limit and
    // stays an ordinary add; the second has no larger set to turn to and goes through the smooth
    // blit, opacity kept.
    SIZE small{15, 12}, large{30, 24};
    s->BlitArt(BlitKind::add, &s.base, 0, 0, &small, nullptr, nullptr, 255);
    s->BlitArt(BlitKind::addAlpha, &s.base, 0, 0, &large, nullptr, nullptr, 128);
    ASSERT_EQ(s.back->callCount, 2u);
    EXPECT_EQ(s.back->calls[0].op, BlitOp::add);
    EXPECT_EQ(s.back->calls[1].op, BlitOp::smooth);
    EXPECT_EQ(s.back->calls[1].src, &s.base);
    EXPECT_EQ(s.back->calls[1].opacity, 128);
    EXPECT_NEAR(s->frameLargestFilteredEnlargement, 3.0, 1e-9);
}

TEST(Look, TheClassicLookDrawsAsItAlwaysHas)
{
    SetStage s;
    s->look = classicLook;
    // Ten times the base, with larger sets available, yet the base itself must be drawn
    // unfiltered.
    SIZE big{100, 80};
    s->BlitArt(BlitKind::keyAlpha, &s.base, 3, 4, &big, nullptr, nullptr, 128);
    ASSERT_EQ(s.back->callCount, 1u);
    EXPECT_EQ(s.back->calls[0].src, &s.base);
    EXPECT_EQ(s.back->calls[0].op, BlitOp::keyAlpha);
}

// Where the sky's glow band (91.9 % down its bitmap) falls, as a part of the height.
double BandAt(Stage& s)
{
    s.DrawSky();
    // With a top of -1000, 2000 rows and a height of 1080, the band lies at row 838, or about 0.78
    // of the height.
    return (s.frameSkyTop + 0.919 * s.frameSkyRows) / s.backBufferHeight;
}

TEST(Look, TheSkyBandKeepsItsPlaceFrom720pTo4K)
{
    const SIZE sizes[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    for (float scroll : {500.0f, 3000.0f, 11000.0f}) {
        double first = -1, classicFirst = -1, classicLargestMove = 0;
        for (SIZE size : sizes) {
            FakeStage s(size.cx, size.cy);
            FakeSurface sky(256, 2560);
            s->skySurface = &sky;
            s->skyScroll = scroll;
            s->look = proportionalLook;
            s->PlaceLook();
            double band = BandAt(*s.stage);
            if (first < 0) first = band;
            // The 720p frame is the reference; 0.02 allows about 14 rows there and 43 at 2160.
            EXPECT_NEAR(band, first, 0.02) << size.cx << "x" << size.cy << " scroll " << scroll;
            s->look = classicLook;
            double classic = BandAt(*s.stage);
            if (classicFirst < 0) classicFirst = classic;
            classicLargestMove = std::max(classicLargestMove, std::fabs(classic - classicFirst));
            // The sky was declared after the stage and is destroyed before it, so the pointer is
            // cleared first.
            s->skySurface = nullptr;
        }
        if (scroll == 500.0f) {
            EXPECT_GT(classicLargestMove, 0.2);  // what the classic look does
        }
    }
}

TEST(Look, TheCameraKeepsDancerFeetAndFloorLogosInWideAndTallFrames)
{
    struct Case {
        LONG w, h;
        double dancerShare;  // least part of the height the dancer takes
    };
    const Case cases[] = {{1280, 720, 0.4}, {2560, 1080, 0.4}, {1800, 500, 0.4}, {1080, 1920, 1 / 3.0}};
    for (const Case& c : cases) {
        FakeStage s(c.w, c.h);
        s->look = proportionalLook;
        s->PlaceLook();
        // Read after PlaceLook, and used below for both the spacing and the size of the logos.
        const double k = s->lookFloorLogoSpread;
        double smallest = 1e9;
        for (float distance : {300.0f, 425.0f, 550.0f})
            for (LONG angle = 0; angle < 3600; angle += 50) {
                s->cameraAngle = angle;
                s->cameraDistance = distance;
                // Must follow the angle and distance, as the projections below depend on the
                // camera it places. The loops give 72 angles at 3 distances, 216 views per frame
                // size.
                s->PlaceCamera();
                LONG x, y;
                double scale;
                // The dancer: 212 rows about (0, 32, 0), 148 wide, feet on the bottom row.
                ASSERT_TRUE(s->ProjectPoint(0, 32, 0, &x, &y, &scale));
                const double half = 106 * scale, side = 74 * scale;
                EXPECT_GE(y - half, 0) << c.w << "x" << c.h << " angle " << angle;
                EXPECT_LE(y + half, c.h) << c.w << "x" << c.h << " angle " << angle << " distance " << distance;
                EXPECT_GE(x - side, 0);
                EXPECT_LE(x + side, c.w);
                smallest = std::min(smallest, 2 * half / c.h);
                // The three floor logos, 208 wide, at x = 0 and +-200.
                for (double lx : {-200.0, 0.0, 200.0}) {
                    ASSERT_TRUE(s->ProjectPoint(lx * k, -80, 0, &x, &y, &scale));
                    // With a spread of 1.25 the outer logos would centre at 250 either side and
                    // reach 130 from their centres, before scaling.
                    const double lw = 104 * k * scale;
                    EXPECT_GE(x - lw, 0) << c.w << "x" << c.h << " logo " << lx << " angle " << angle;
                    EXPECT_LE(x + lw, c.w) << c.w << "x" << c.h << " logo " << lx << " angle " << angle;
                    EXPECT_LE(y, c.h);
                }
            }
        // Judged on the smallest view of all, so no angle or distance may shrink the dancer below
        // the share: 288 rows at 720, 640 at 1920.
        EXPECT_GE(smallest, c.dancerShare) << c.w << "x" << c.h;
    }
}

}  // namespace
