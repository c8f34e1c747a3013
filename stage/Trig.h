// The stage's own sine, cosine and tangent. The runtime libraries do not
// agree in the last bit (one uses the processor's x87 instructions, another
// its own polynomials), and one bit in a camera angle moves a sprite by a
// pixel, so the stage computes them itself, the same way on every platform:
// the argument is reduced by pi/2 in double-double arithmetic and the series
// summed to about 100 bits before the one rounding to double (or float).
// Results are correctly rounded but for cases closer to a rounding boundary
// than 2^-100. glibc's differ in about one double result in a thousand and
// in 1.3 % of float ones, by one step, glibc's being the farther one
// (tests/stage/TrigTest.cpp; win32/tools/TrigAgreement.cpp over every
// argument the stage can form).
#pragma once

struct StageDoubleDouble {
    double hi;
    double lo;  // |lo| <= half an ulp of hi
};

double StageSin(double x);
double StageCos(double x);
double StageTan(double x);
float StageSinf(float x);
float StageCosf(float x);

// The unrounded values (hi + lo) behind StageSin and StageCos, for tests
// that check how close a result came to a rounding boundary. Arguments with
// |x| >= 2^28 (never reached by the stage) are out of range: {NaN, 0}.
StageDoubleDouble StageSinCosUnrounded(double x, bool cosine);
