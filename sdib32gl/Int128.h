// A signed 128-bit integer for the few set-up sums that outgrow 64 bits
// (rotation steps, ellipse error terms). The compilers' own 128-bit type
// exists only on 64-bit targets; this one is the same two's-complement
// arithmetic everywhere: wrapping +, -, *, and / truncating toward zero.
#pragma once

#include <cstdint>

namespace sdib {

// The value is hi * 2^64 + lo modulo 2^128, with the sign in the top bit of hi. Both halves are
// unsigned so that overflow wraps instead of being undefined; -1 is all ones in both.
class Int128 {
  public:
    constexpr Int128() = default;
    // Sign-extends: hi repeats the sign of v, so -5 stays -5 in 128 bits.
    constexpr Int128(std::int64_t v) : lo(static_cast<std::uint64_t>(v)), hi(v < 0 ? ~0ull : 0ull) {}

    // Keeps the low half only; the caller must know that the value fits in 64 bits.
    explicit constexpr operator std::int64_t() const { return static_cast<std::int64_t>(lo); }

    friend constexpr Int128 operator+(Int128 a, Int128 b)
    {
        Int128 r;
        r.lo = a.lo + b.lo;
        // An unsigned sum smaller than one of its operands has wrapped, which is the carry into
        // hi.
        r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
        return r;
    }
    friend constexpr Int128 operator-(Int128 a) { return Int128(0) - a; }
    friend constexpr Int128 operator-(Int128 a, Int128 b)
    {
        Int128 r;
        r.lo = a.lo - b.lo;
        r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
        return r;
    }
    friend constexpr Int128 operator*(Int128 a, Int128 b)
    {
        Int128 r = MultiplyLow(a.lo, b.lo);
        // The cross products only reach the high half, and a.hi * b.hi lies wholly above bit 127.
        // Modulo 2^128 this is right for negative operands too.
        r.hi += a.hi * b.lo + a.lo * b.hi;
        return r;
    }
    friend constexpr Int128 operator/(Int128 a, Int128 b)
    {
        // Divides magnitudes and restores the sign, so -7 / 2 gives -3.
        const bool negative = a.Negative() != b.Negative();
        Int128 q = DivideMagnitudes(a.Negative() ? -a : a, b.Negative() ? -b : b);
        return negative ? -q : q;
    }
    Int128& operator+=(Int128 b) { return *this = *this + b; }
    Int128& operator-=(Int128 b) { return *this = *this - b; }

    friend constexpr bool operator==(Int128 a, Int128 b) { return a.lo == b.lo && a.hi == b.hi; }
    friend constexpr bool operator<(Int128 a, Int128 b)
    {
        // The sign counts only in the high halves; the low halves compare unsigned.
        const auto ah = static_cast<std::int64_t>(a.hi), bh = static_cast<std::int64_t>(b.hi);
        return ah != bh ? ah < bh : a.lo < b.lo;
    }
    friend constexpr bool operator>(Int128 a, Int128 b) { return b < a; }
    friend constexpr bool operator<=(Int128 a, Int128 b) { return !(b < a); }
    friend constexpr bool operator>=(Int128 a, Int128 b) { return !(a < b); }

    // 1 << n for n in 0..126.
    static constexpr Int128 Bit(int n)
    {
        Int128 r;
        if (n < 64)
            r.lo = 1ull << n;
        else
            r.hi = 1ull << (n - 64);
        return r;
    }

  private:
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    constexpr bool Negative() const { return (hi >> 63) != 0; }

    static constexpr Int128 MultiplyLow(std::uint64_t a, std::uint64_t b)
    {
        const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        // Sums three values below 2^32, so it cannot overflow; its upper part carries into hi.
        const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        Int128 r;
        r.lo = (middle << 32) | (p00 & 0xFFFFFFFFu);
        r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return r;
    }

    // Both non-negative (as unsigned magnitudes); shift-and-subtract.
    static constexpr Int128 DivideMagnitudes(Int128 n, Int128 d)
    {
        Int128 q, r;
        if (d.lo == 0 && d.hi == 0) return q;  // the callers never divide by zero
        for (int i = 127; i >= 0; --i) {
            r.hi = (r.hi << 1) | (r.lo >> 63);
            r.lo = (r.lo << 1) | ((i >= 64 ? n.hi >> (i - 64) : n.lo >> i) & 1);
            // r stays below d between rounds, and d is at most 2^127, so the shift above loses no
            // bit.
            if (!(r.hi < d.hi || (r.hi == d.hi && r.lo < d.lo))) {
                r = r - d;
                if (i >= 64)
                    q.hi |= 1ull << (i - 64);
                else
                    q.lo |= 1ull << i;
            }
        }
        return q;
    }
};

}  // namespace sdib
