// The portable 128-bit integer against the compiler's own, where it has one,
// over seeded operands of every size the set-up sums reach, and the signs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "sdib32gl/Int128.h"

namespace {

using sdib::Int128;

#ifdef __SIZEOF_INT128__
__extension__ typedef __int128 Native;

// The low and high 64 bits, compared through the type's own operations.
std::int64_t Low(Int128 v) { return static_cast<std::int64_t>(v); }
std::int64_t High(Int128 v) { return Low((v - Int128(Low(v))) / Int128::Bit(64)); }
std::int64_t Low(Native v) { return static_cast<std::int64_t>(v); }
std::int64_t High(Native v) { return static_cast<std::int64_t>((v - Low(v)) / (Native(1) << 64)); }

// The product modulo 2^128, as Int128 gives it (a signed overflow would be
// undefined for the compiler's type).
Native WrappedProduct(Native a, Native b)
{
    __extension__ typedef unsigned __int128 Unsigned;
    return static_cast<Native>(static_cast<Unsigned>(a) * static_cast<Unsigned>(b));
}

std::int64_t Operand(std::mt19937_64& random)
{
    const int bits = static_cast<int>(random() % 63) + 1;
    std::int64_t v = static_cast<std::int64_t>(random() >> (64 - bits));
    return (random() & 1) ? -v : v;
}

TEST(Int128, MatchesTheCompilersType)
{
    std::mt19937_64 random(14);
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t a = Operand(random), b = Operand(random), c = Operand(random);
        const std::int64_t d = Operand(random) | 1;
        const Int128 x = Int128(a) * b + c, y = Int128(c) * a - b;
        const Native nx = Native(a) * b + c, ny = Native(c) * a - b;
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << c << " " << d);
        EXPECT_EQ(Low(x), Low(nx));
        EXPECT_EQ(High(x), High(nx));
        EXPECT_EQ(Low(x / d), Low(nx / d));
        EXPECT_EQ(High(x / d), High(nx / d));
        EXPECT_EQ(Low(x / y), Low(ny == 0 ? 0 : nx / ny));
        EXPECT_EQ(Low(x * y), Low(WrappedProduct(nx, ny)));
        EXPECT_EQ(High(x * y), High(WrappedProduct(nx, ny)));
        EXPECT_EQ(x < y, nx < ny);
        EXPECT_EQ(x >= 0, nx >= 0);
        EXPECT_EQ(-x == Int128(0) - x, true);
    }
}
#endif

TEST(Int128, DividesTowardZeroAndKeepsSigns)
{
    struct Row {
        std::int64_t n, d, q;
    };
    const Row rows[] = {{7, 2, 3}, {-7, 2, -3}, {7, -2, -3}, {-7, -2, 3}, {0, 5, 0}, {-1, 3, 0}, {6, 3, 2}};
    for (const Row& r : rows) EXPECT_EQ(static_cast<std::int64_t>(Int128(r.n) / Int128(r.d)), r.q) << r.n << "/" << r.d;
    // Beyond 64 bits: (2^62 * 12) / 8 = 2^62 * 1.5, and back down again.
    const Int128 big = Int128::Bit(62) * 12;
    EXPECT_TRUE(big > Int128::Bit(64));
    EXPECT_EQ(static_cast<std::int64_t>(big / 8), (std::int64_t(1) << 62) + (std::int64_t(1) << 61));
    EXPECT_EQ(static_cast<std::int64_t>(-big / 16), -(std::int64_t(3) << 60));
    EXPECT_TRUE(-big < 0);
}

}  // namespace
