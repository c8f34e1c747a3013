#include "stage/Trig.h"

#include <cmath>
#include <limits>

namespace {

using DD = StageDoubleDouble;

// ---- double-double arithmetic (no fused multiply-add, so every build
// rounds each step alike) ----
inline DD TwoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline DD QuickTwoSum(double a, double b)  // |a| >= |b|
{
    const double s = a + b;
    return {s, b - (s - a)};
}

inline void Split(double a, double& high, double& low)
{
    const double c = 134217729.0 * a;  // 2^27 + 1
    high = c - (c - a);
    low = a - high;
}

inline DD TwoProduct(double a, double b)
{
    const double p = a * b;
    double ah, al, bh, bl;
    Split(a, ah, al);
    Split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DD Add(DD a, DD b)
{
    DD s = TwoSum(a.hi, b.hi);
    const DD t = TwoSum(a.lo, b.lo);
    s = QuickTwoSum(s.hi, s.lo + t.hi);
    return QuickTwoSum(s.hi, s.lo + t.lo);
}

inline DD AddDouble(DD a, double b)
{
    const DD s = TwoSum(a.hi, b);
    return QuickTwoSum(s.hi, s.lo + a.lo);
}

inline DD Multiply(DD a, DD b)
{
    const DD p = TwoProduct(a.hi, b.hi);
    return QuickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DD MultiplyDouble(DD a, double b)
{
    const DD p = TwoProduct(a.hi, b);
    return QuickTwoSum(p.hi, p.lo + a.lo * b);
}

inline DD Divide(DD a, DD b)
{
    const double q1 = a.hi / b.hi;
    DD r = Add(a, MultiplyDouble(b, -q1));
    const double q2 = r.hi / b.hi;
    r = Add(r, MultiplyDouble(b, -q2));
    const double q3 = r.hi / b.hi;
    const DD q = QuickTwoSum(q1, q2);
    return AddDouble(q, q3);
}

// pi/2 in pieces of 24 bits: k times a piece is exact for |k| < 2^29.
constexpr double halfPi[8] = {0x1.921fb4p+0,  0x1.4442d0p-24,  0x1.846988p-48,  0x1.8cc516p-72,
                              0x1.01b838p-96, 0x1.a25204p-120, 0x1.382228p-145, 0x1.9f31d0p-169};
constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
constexpr double reductionLimit = 268435456.0;  // 2^28

// Reduces x to r in about [-pi/4, pi/4] with x = r + k pi/2; returns k mod 4.
int Reduce(double x, DD& r)
{
    const double k = std::floor(x * twoOverPi + 0.5);
    r = {x - k * halfPi[0], 0.0};  // exact: both terms lie within a factor 2
    for (int i = 1; i < 8; ++i) r = AddDouble(r, -(k * halfPi[i]));
    const double quarter = k - 4.0 * std::floor(k * 0.25);
    return static_cast<int>(quarter);
}

// (-1)^n / (2n+1)! and (-1)^n / (2n)!: the leading ones as double-double,
// the tail (below 2^-60 of the result) in double.
constexpr DD sinHead[8] = {
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},  {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73}, {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},  {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97}, {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
};
constexpr double sinTail[5] = {-0x1.2f49b46814157p-57, 0x1.71b8ef6dcf572p-66, -0x1.761b41316381ap-75,
                               0x1.3f3ccdd165fa9p-84, -0x1.d1ab1c2dccea3p-94};
constexpr DD cosHead[9] = {
    {-0x1.0000000000000p-1, 0.0},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107},
};
constexpr double cosTail[5] = {0x1.e542ba4020225p-62, -0x1.0ce396db7f853p-70, 0x1.f2cf01972f578p-80,
                               -0x1.88e85fc6a4e5ap-89, 0x1.0a18a2635085dp-98};

// The series of sin r (or cos r) for |r| <= about pi/4.
DD Series(DD r, bool cosine)
{
    const DD r2 = Multiply(r, r);
    const double* tail = cosine ? cosTail : sinTail;
    const DD* head = cosine ? cosHead : sinHead;
    const int headCount = cosine ? 9 : 8;
    double t = tail[4];
    for (int i = 3; i >= 0; --i) t = t * r2.hi + tail[i];
    DD p = MultiplyDouble(r2, t);
    for (int i = headCount - 1; i >= 0; --i) {
        p = Add(p, head[i]);
        p = Multiply(p, r2);
    }
    p = AddDouble(p, 1.0);
    return cosine ? p : Multiply(p, r);
}

inline DD Negate(DD v) { return {-v.hi, -v.lo}; }

// The double nearest hi + lo, as a float: only when hi lies exactly halfway
// between two floats does lo decide the direction.
float RoundToFloat(DD v)
{
    const float f = static_cast<float>(v.hi);
    const double d = v.hi - static_cast<double>(f);
    if (d == 0.0 || v.lo == 0.0) return f;
    const float toward =
        std::nextafter(f, d > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    if (std::fabs(d) * 2.0 != std::fabs(static_cast<double>(toward) - static_cast<double>(f))) return f;
    // Exactly halfway in hi: the remainder lo picks the side.
    if ((d > 0.0) == (v.lo > 0.0)) return toward;
    return f;
}

}  // namespace

StageDoubleDouble StageSinCosUnrounded(double x, bool cosine)
{
    if (!(std::fabs(x) < reductionLimit)) return {std::numeric_limits<double>::quiet_NaN(), 0.0};
    if (x == 0.0) return cosine ? DD{1.0, 0.0} : DD{x, 0.0};
    DD r;
    const int quarter = Reduce(x, r) + (cosine ? 1 : 0);
    switch (quarter & 3) {
    case 0: return Series(r, false);
    case 1: return Series(r, true);
    case 2: return Negate(Series(r, false));
    default: return Negate(Series(r, true));
    }
}

// Beyond 2^28 (no stage argument comes near) the library's value is used.
double StageSin(double x) { return std::fabs(x) < reductionLimit ? StageSinCosUnrounded(x, false).hi : std::sin(x); }

double StageCos(double x) { return std::fabs(x) < reductionLimit ? StageSinCosUnrounded(x, true).hi : std::cos(x); }

double StageTan(double x)
{
    if (!(std::fabs(x) < reductionLimit)) return std::tan(x);
    if (x == 0.0) return x;
    return Divide(StageSinCosUnrounded(x, false), StageSinCosUnrounded(x, true)).hi;
}

float StageSinf(float x)
{
    const double d = x;
    return std::fabs(d) < reductionLimit ? RoundToFloat(StageSinCosUnrounded(d, false)) : std::sin(x);
}

float StageCosf(float x)
{
    const double d = x;
    return std::fabs(d) < reductionLimit ? RoundToFloat(StageSinCosUnrounded(d, true)) : std::cos(x);
}
