// The stage's own sine and cosine: correctly rounded values worked out to
// 400 bits elsewhere, and agreement with the C library over the arguments
// the stage uses, where a difference is allowed only when the library's
// value is the farther one from the unrounded result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "stage/Trig.h"

namespace {

struct DoubleRow {
    double x, sine, cosine;
};

// sin and cos to 400 bits, rounded once to double.
const DoubleRow doubleRows[] = {
    {0x1.0p-1, 0x1.eaee8744b05f0p-2, 0x1.c1528065b7d50p-1},
    {0x1.0p+0, 0x1.aed548f090ceep-1, 0x1.14a280fb5068cp-1},
    {0x1.3a64088e5bd78p-2, 0x1.35798a365575bp-2, 0x1.e80ec708176c7p-1},   // a camera angle
    {0x1.4a77b2p+1, 0x1.0fe312faebf17p-1, -0x1.b1d84fb42c1b8p-1},         // a firework angle
    {0x1.4aea04a462d9bp+0, 0x1.ec51c96a15558p-1, 0x1.192e0c0ce7947p-2},   // a camera angle
    {0x1.921fb54442d18p+0, 0x1.0000000000000p+0, 0x1.1a62633145c07p-54},  // pi/2
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1.0000000000000p+0},
    {0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52, 0x1.0000000000000p+0},
    {0x1.0p-27, 0x1.0000000000000p-27, 0x1.0000000000000p+0},
    {0x1.e848p+19, -0x1.6664b2568d867p-2, 0x1.df9df9906d32cp-1},  // 1e6
    {0x1.c3a34c6a7ef9ep+21, 0x1.fff645f06bff3p-1, -0x1.8f3258f7b3b02p-7},
    {-0x1.7d7840p+24, 0x1.de01f480b7c81p-2, -0x1.c4caea726bc17p-1},
    {0x1.36428988da16ep+2, -0x1.fb4ff5fd34a64p-1, 0x1.147f62101b951p-3},  // a yaw
    {0x1.a0666c32eeaep+14, 0x1.008a46638edd3p-1, -0x1.bb17bc7c1a26ap-1},
};

TEST(StageTrig, DoublesAreCorrectlyRounded)
{
    for (const DoubleRow& row : doubleRows) {
        EXPECT_EQ(StageSin(row.x), row.sine) << std::hexfloat << row.x;
        EXPECT_EQ(StageCos(row.x), row.cosine) << std::hexfloat << row.x;
        EXPECT_EQ(StageSin(-row.x), -row.sine) << std::hexfloat << row.x;
        EXPECT_EQ(StageCos(-row.x), row.cosine) << std::hexfloat << row.x;
    }
    EXPECT_EQ(StageSin(0.0), 0.0);
    EXPECT_TRUE(std::signbit(StageSin(-0.0)));
    EXPECT_EQ(StageCos(0.0), 1.0);
    EXPECT_EQ(StageTan(0.5), 0x1.17b4f5bf3474ap-1);
    EXPECT_EQ(StageTan(1.0), 0x1.8eb245cbee3a6p+0);
}

struct FloatRow {
    float x, sine, cosine;
};

const FloatRow floatRows[] = {
    {0x1.3a6408p-2f, 0x1.35798ap-2f, 0x1.e80ec8p-1f},  {-0x1.54b592p+18f, 0x1.30a2a2p-3f, 0x1.fa4dd8p-1f},
    {0x1.4a77b2p+1f, 0x1.0fe312p-1f, -0x1.b1d85p-1f},  {0x1.8p+3f, -0x1.12b9bp-1f, 0x1.b00dap-1f},
    {0x1.000002p+20f, 0x1.c84710p-2f, 0x1.ca5cf2p-1f}, {0x1.0p-30f, 0x1.0p-30f, 0x1.0p+0f},
};

TEST(StageTrig, FloatsAreCorrectlyRounded)
{
    for (const FloatRow& row : floatRows) {
        EXPECT_EQ(StageSinf(row.x), row.sine) << std::hexfloat << row.x;
        EXPECT_EQ(StageCosf(row.x), row.cosine) << std::hexfloat << row.x;
    }
}

// Where ours and the library's differ, the library's must be the farther
// from the unrounded value (and both within one step of each other).
template <class T> void ExpectLibraryNoCloser(const char* what, double x, bool cosine, T ours, T library)
{
    if (ours == library) return;
    const StageDoubleDouble exact = StageSinCosUnrounded(x, cosine);
    const double oursOff = std::fabs((static_cast<double>(ours) - exact.hi) - exact.lo);
    const double libraryOff = std::fabs((static_cast<double>(library) - exact.hi) - exact.lo);
    EXPECT_EQ(std::nextafter(ours, library), library) << what << " " << std::hexfloat << x;
    EXPECT_LT(oursOff, libraryOff) << what << " " << std::hexfloat << x;
}

TEST(StageTrig, AgreesWithTheLibraryOverTheStagesArguments)
{
    int differ = 0, total = 0;
    auto both = [&](const char* what, double x) {
        const double s = StageSin(x), c = StageCos(x);
        differ += (s != std::sin(x)) + (c != std::cos(x));
        total += 2;
        ExpectLibraryNoCloser(what, x, false, s, std::sin(x));
        ExpectLibraryNoCloser(what, x, true, c, std::cos(x));
    };
    for (int i = 0; i < 188; ++i) both("ring", i * 0.03333333333333333);
    for (int k = -16; k <= 391; ++k) both("firework", static_cast<double>(k * 0.017444445f));
    constexpr double degreesToRadians = 0.017444444444444446;
    for (int angle = 0; angle < 200000; angle += 3) {
        const double t = angle * 0.1 * degreesToRadians;
        both("orbit", t);
        both("yaw", 4.71 + t);
        both("pitch", StageSin(t) * -5.0 * degreesToRadians);
    }
    for (int angle = -100000; angle < 100000; angle += 7) {
        const float x = angle * 0.017444445f;
        const float c = StageCosf(x);
        ExpectLibraryNoCloser("badge", x, true, c, std::cos(x));
        both("badge", x);
    }
    // The library's last bit is off now and then; ours is not.
    std::printf("%d of %d library results differ by one step, each the farther one\n", differ, total);
}

}  // namespace
