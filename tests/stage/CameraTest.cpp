/*
 * Checks where the stage puts its camera, how ProjectPoint turns world points into pixels, and
 * which blits the sprite, glow and bar draws then issue. PlaceCamera derives the camera from
 * cameraDistance and cameraAngle, so the fields are set before it is called, and it is called
 * before projecting or drawing. The draws land on f.back, a FakeSurface whose records are compared
 * with sizes and positions worked out from the projected point. Several expectations reuse the
 * first test's result: the origin at (321, 335), scale 1.1906.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/stage/StageTestSupport.h"

namespace {

TEST(Camera, PlacesAndProjectsTheWorkedExample)
{
    FakeStage f(640, 480);
    f->cameraAngle = 0;
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    // The camera orbits at cameraDistance + 192, so 300 gives 492 along x; at angle 0 the sine is
    // zero, and with it posZ and pitch.
    EXPECT_EQ(f->camera.posX, 492);
    EXPECT_EQ(f->camera.posZ, 0);
    EXPECT_DOUBLE_EQ(f->camera.posY, 80.0);
    EXPECT_DOUBLE_EQ(f->camera.pitch, 0.0);
    EXPECT_DOUBLE_EQ(f->camera.yaw, 4.71);
    EXPECT_DOUBLE_EQ(f->camera.fieldOfView, 1.0);
    EXPECT_EQ(f->camera.centreX, 320);
    EXPECT_EQ(f->camera.centreY, 240);
    LONG x, y;
    double scale;
    ASSERT_TRUE(f->ProjectPoint(0.0, 0.0, 0.0, &x, &y, &scale));
    // Yaw 4.71 falls about 0.0024 short of three quarter turns, which moves the origin 1.4 pixels
    // right of centre 320. Its y is 240 + 80 * 1.1906 = 335.2, and the scale agrees with 320 /
    // tan(0.5) / 492.
    EXPECT_EQ(x, 321);
    EXPECT_EQ(y, 335);
    EXPECT_NEAR(scale, 1.1906, 0.00005);
}

TEST(Camera, OrbitsAtTheFixedOffsetAndNods)
{
    FakeStage f(800, 600);
    f->cameraDistance = 550.0f;
    f->cameraAngle = 900;  // 90 degrees in tenths, 3.14/180 per degree
    f->PlaceCamera();
    double t = 90.0 * 3.14 / 180.0;
    // With 3.14 for pi, t is 1.57, just under a quarter turn, and the casts truncate: cos(t) * 742
    // = 0.59 becomes 0 and sin(t) * 742 = 741.9998 becomes 741.
    EXPECT_EQ(f->camera.posX, static_cast<LONG>(std::cos(t) * 742.0));
    EXPECT_EQ(f->camera.posZ, static_cast<LONG>(std::sin(t) * 742.0));
    EXPECT_NEAR(f->camera.posY, (std::sin(t) + 1.0) * 80.0, 1e-9);
    EXPECT_NEAR(f->camera.pitch, -std::sin(t) * 5.0 * 3.14 / 180.0, 1e-12);
    EXPECT_EQ(f->camera.centreX, 400);
    EXPECT_EQ(f->camera.centreY, 300);
}

// A point behind the camera still projects successfully, with a scale of about 586 / (492 - 1000)
// = -1.15, so a true result alone does not mean that it can be drawn.
TEST(Camera, PointBehindTheCameraHasNegativeScaleAndDrawsNothing)
{
    FakeStage f(640, 480);
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    LONG x, y;
    double scale;
    ASSERT_TRUE(f->ProjectPoint(1000.0, 0.0, 0.0, &x, &y, &scale));  // beyond the camera at x = 492
    EXPECT_LT(scale, 0.0);
    FakeSurface sprite(16, 16);
    f->DrawSprite(&sprite, 1000.0f, 0.0f, 0.0f, 255, 1.0, 1.0);
    f->DrawGlow(&sprite, 1000.0f, 0.0f, 0.0f, 255, 1.0, 1.0);
    f->DrawBar(&sprite, 1000.0f, 0.0f, 0.0f, 8);
    EXPECT_EQ(f.back->callCount, 0u);
}

TEST(Camera, PointOnTheViewPlaneFailsWithNeutralOutputs)
{
    FakeStage f(640, 480);
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    // Seeded with values other than the expected 0, 0 and 1.0, so the checks prove that a failed
    // projection still writes all three outputs.
    LONG x = 7, y = 7;
    double scale = 0.0;
    // The camera's own position lies on its view plane (Z2 = 0).
    EXPECT_FALSE(f->ProjectPoint(492.0, 80.0, 0.0, &x, &y, &scale));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(scale, 1.0);
}

// One draw and its expected outcome; op is not looked at when calls is 0, since there is then no
// record to compare.
struct SpriteCase {
    const char* what;
    bool glow;
    LONG alpha;
    double scaleY;
    int calls;
    BlitOp op;
};

class SpriteOps : public ::testing::TestWithParam<SpriteCase> {};

// At scale 1.1906 the 40 x 30 source becomes 47 x 35 and is blitted at (321 - 23, 335 - 17) =
// (298, 318). With scaleY -4 the height is -142: the sign stays in the size, and y is 335 - 71 =
// 264.
TEST_P(SpriteOps, ChooseTheBlitAndCentreOnTheProjectedPoint)
{
    const SpriteCase& c = GetParam();
    FakeStage f(640, 480);
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    FakeSurface sprite(40, 30);
    if (c.glow)
        f->DrawGlow(&sprite, 0.0f, 0.0f, 0.0f, c.alpha, 1.0, c.scaleY);
    else
        f->DrawSprite(&sprite, 0.0f, 0.0f, 0.0f, c.alpha, 1.0, c.scaleY);
    ASSERT_EQ(f.back->callCount, static_cast<size_t>(c.calls)) << c.what;
    if (!c.calls) return;
    const BlitCall& b = f.back->calls[0];
    EXPECT_EQ(b.op, c.op) << c.what;
    EXPECT_EQ(b.src, &sprite);
    // The sprite's key starts at 0, so this value shows that the draw itself set it.
    EXPECT_EQ(b.keyAtCall, 0xff00ff00u) << "key set before the blit";
    EXPECT_FALSE(b.hasSrcRect) << "whole source";
    LONG px, py;
    double scale;
    ASSERT_TRUE(f->ProjectPoint(0.0, 0.0, 0.0, &px, &py, &scale));
    LONG w = static_cast<LONG>(40 * scale);
    LONG h = static_cast<LONG>(30 * scale * c.scaleY);
    EXPECT_EQ(b.dstSize.cx, w);
    EXPECT_EQ(b.dstSize.cy, h) << c.what;
    // Centred on (321, 335) whatever the sign of the height.
    EXPECT_EQ(b.x, 321 - w / 2);
    EXPECT_EQ(b.y, 335 - std::abs(h / 2));
    EXPECT_EQ(b.opacity, c.alpha == 255 ? 255 : c.alpha);
}

INSTANTIATE_TEST_SUITE_P(Stage, SpriteOps,
                         ::testing::Values(SpriteCase{"sprite opaque", false, 255, 1.0, 1, BlitOp::key},
                                           SpriteCase{"sprite translucent", false, 128, 1.0, 1, BlitOp::keyAlpha},
                                           SpriteCase{"sprite upside down", false, 255, -1.0, 1, BlitOp::key},
                                           SpriteCase{"sprite invisible", false, 0, 1.0, 0, BlitOp::key},
                                           SpriteCase{"sprite negative alpha", false, -5, 1.0, 0, BlitOp::key},
                                           SpriteCase{"glow opaque", true, 255, 1.0, 1, BlitOp::add},
                                           SpriteCase{"glow translucent", true, 128, 1.0, 1, BlitOp::addAlpha},
                                           SpriteCase{"glow flipped reflection", true, 128, -4.0, 1, BlitOp::addAlpha},
                                           SpriteCase{"glow invisible", true, 0, 1.0, 0, BlitOp::add}));

TEST(Camera, SpriteWhoseWidthTruncatesToZeroIsNotDrawn)
{
    FakeStage f(640, 480);
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    // Only the width vanishes; the height is still 35, so one zero side is enough to drop the
    // blit.
    FakeSurface sprite(1, 30);
    f->DrawSprite(&sprite, 0.0f, 0.0f, 0.0f, 255, 0.5, 1.0);  // 1 * 1.19 * 0.5 -> 0
    f->DrawGlow(&sprite, 0.0f, 0.0f, 0.0f, 255, 0.5, 1.0);
    EXPECT_EQ(f.back->callCount, 0u);
}

TEST(Camera, EmptySlotIsSkipped)
{
    FakeStage f(640, 480);
    f->PlaceCamera();
    f->DrawSprite(nullptr, 0.0f, 0.0f, 0.0f, 255, 1.0, 1.0);
    f->DrawGlow(nullptr, 0.0f, 0.0f, 0.0f, 255, 1.0, 1.0);
    f->DrawBar(nullptr, 0.0f, 0.0f, 0.0f, 100);
    EXPECT_EQ(f.back->callCount, 0u);
}

// Level 8 picks the lowest 8 of 256 rows, from row 248 on. At scale 1.1906 that gives a 23 x 9
// blit at (310, 326), its foot at the floor point's y of 335; the reflection has height -9 and
// starts at 335.
TEST(Camera, BarShowsItsBottomRowsAndHangsItsReflection)
{
    for (LONG preset : {0, 1}) {
        FakeStage f(640, 480);
        f->cameraDistance = 300.0f;
        f->PlaceCamera();
        f->currentPreset = preset;
        FakeSurface bar(20, 256);
        f->DrawBar(&bar, 0.0f, 0.0f, 0.0f, 8);
        ASSERT_EQ(f.back->callCount, preset == 1 ? 1u : 2u) << "preset " << preset;
        const BlitCall& b = f.back->calls[0];
        LONG px, py;
        double scale;
        ASSERT_TRUE(f->ProjectPoint(0.0, 0.0, 0.0, &px, &py, &scale));
        LONG w = static_cast<LONG>(20 * scale);
        LONG h = static_cast<LONG>(8 * scale);
        EXPECT_EQ(b.op, BlitOp::key);
        EXPECT_EQ(b.keyAtCall, 0xff00ff00u);
        EXPECT_EQ(b.x, 321 - w / 2);
        EXPECT_EQ(b.y, 335 - h);
        EXPECT_EQ(b.dstSize.cx, w);
        EXPECT_EQ(b.dstSize.cy, h);
        ASSERT_TRUE(b.hasSrcRect);
        EXPECT_EQ(b.srcPos.x, 0);
        EXPECT_EQ(b.srcPos.y, 256 - 8);
        EXPECT_EQ(b.srcSize.cx, 20);
        EXPECT_EQ(b.srcSize.cy, 8);
        if (preset == 1) continue;
        const BlitCall& r = f.back->calls[1];
        EXPECT_EQ(r.op, BlitOp::keyAlpha);
        EXPECT_EQ(r.opacity, 128);
        EXPECT_EQ(r.x, b.x);
        EXPECT_EQ(r.y, 335) << "hangs down from the floor point";
        EXPECT_EQ(r.dstSize.cx, w);
        EXPECT_EQ(r.dstSize.cy, -h);
        EXPECT_EQ(r.srcPos.y, 256 - 8);
        EXPECT_EQ(r.srcSize.cy, 8);
    }
}

// Unclamped, level 255 on a bitmap of 100 rows would start reading at row -155.
TEST(Camera, BarLevelIsClampedToTheBitmapHeight)
{
    FakeStage f(640, 480);
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    FakeSurface bar(20, 100);
    f->DrawBar(&bar, 0.0f, 0.0f, 0.0f, 255);
    ASSERT_GE(f.back->callCount, 1u);
    const BlitCall& b = f.back->calls[0];
    EXPECT_EQ(b.srcPos.y, 0);
    EXPECT_EQ(b.srcSize.cy, 100);
    LONG px, py;
    double scale;
    ASSERT_TRUE(f->ProjectPoint(0.0, 0.0, 0.0, &px, &py, &scale));
    EXPECT_EQ(b.dstSize.cy, static_cast<LONG>(100 * scale));
}

}  // namespace

namespace {

TEST(Camera, PointAlmostOnTheViewPlaneIsSkippedWithoutOverflow)
{
    FakeStage f(640, 480);
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    FakeSurface sprite(32, 32);
    // Beside the camera at (492, 80, 0): the scale is of the order of 1e11,
    // so sizes leave the 32-bit range and the draws are skipped.
    for (float z : {1e-6f, 1e-5f, -1e-5f}) {
        // Here 32 * scale is far beyond 2147483647. Both signs of z are tried because they lie on
        // opposite sides of the view plane.
        f->DrawSprite(&sprite, 492.0f, 80.0f, z, 255, 1.0, 1.0);
        f->DrawGlow(&sprite, 492.0f, 80.0f, z, 128, 1.0, -4.0);
        f->DrawBar(&sprite, 492.0f, 80.0f, z, 20);
    }
    EXPECT_EQ(f.back->callCount, 0u);
    // Closer to sane: huge but representable sprites are still drawn whole.
    f->DrawSprite(&sprite, 491.9999f, 80.0f, 0.0f, 255, 1.0, 1.0);
    ASSERT_EQ(f.back->callCount, 1u);
    // The point is about 0.0001 in front of the camera, so the scale is near 6 million and the
    // width near 200 million, which a LONG still holds.
    EXPECT_GT(f.back->calls[0].dstSize.cx, 1000000);
    EXPECT_LT(f.back->calls[0].x, 0);
}

}  // namespace

namespace {

TEST(Camera, SpritesWhollyOutsideTheBackBufferAreNotBlitted)
{
    FakeStage f(640, 480);
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    FakeSurface sprite(40, 40);
    LONG x, y;
    double scale;
    // Find world x positions whose sprite just leaves and just meets the right edge.
    float inside = 0.0f, outside = 0.0f;
    // Half a world unit moves the point only about 0.6 pixel, so the sprite's left edge passes
    // over each column and inside ends on the last one that shows it, 639.
    for (float wx = 0.0f; wx < 2000.0f; wx += 0.5f) {
        ASSERT_TRUE(f->ProjectPoint(0.0, 0.0, -wx, &x, &y, &scale));
        LONG w = static_cast<LONG>(40 * scale);
        LONG left = x - w / 2;
        if (left < 640)
            inside = wx;
        else {
            outside = wx;
            break;
        }
    }
    ASSERT_GT(outside, 0.0f);
    f->DrawGlow(&sprite, 0.0f, 0.0f, -inside, 255, 1.0, 1.0);
    ASSERT_EQ(f.back->callCount, 1u);
    EXPECT_EQ(f.back->calls[0].x, 639) << "one column left on screen";
    f->DrawGlow(&sprite, 0.0f, 0.0f, -outside, 255, 1.0, 1.0);
    EXPECT_EQ(f.back->callCount, 1u);
    // Wholly above the top edge.
    f->DrawSprite(&sprite, 0.0f, 600.0f, 0.0f, 255, 1.0, 1.0);
    // The point lands near y = 240 + (80 - 600) * 1.19 = -379, and the 47 high sprite around it
    // ends far above row 0.
    EXPECT_EQ(f.back->callCount, 1u);
}

}  // namespace
