// The SSE2 vector type (4 pixels); the kernels are SDib32GLKernels.h,
// compiled here with -msse2 in this instruction set's own namespace.
#include <emmintrin.h>

#include "sdib32gl/simd/SDib32GLKernels.h"

namespace sdib::sse2 {

struct V128 {
    using R = __m128i;
    static constexpr LONG N = 4;
    static constexpr bool regather = false;  // a group is four loads
    static R Load(const PixelARGB* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // The columns themselves, one by one.
    static void PrepareGather(std::int32_t*, LONG, LONG) {}
    static R Gather(const PixelARGB* s, LONG, const std::int32_t* plan, LONG, LONG, LONG at)
    {
        const std::int32_t* i = plan + at;
        return _mm_set_epi32(static_cast<int>(s[i[3]]), static_cast<int>(s[i[2]]), static_cast<int>(s[i[1]]),
                             static_cast<int>(s[i[0]]));
    }
    template <class F> static void WithGather(const std::int32_t*, LONG, F body) { body(Gather); }
    static void Store(PixelARGB* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static R Zero() { return _mm_setzero_si128(); }
    static R Set16(short v) { return _mm_set1_epi16(v); }
    static R Set32(PixelARGB v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
    static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
    static R Mul16(R a, R b) { return _mm_mullo_epi16(a, b); }
    static R MulHi16(R a, R b) { return _mm_mulhi_epi16(a, b); }
    static R Sll16(R a) { return _mm_slli_epi16(a, 8); }
    static R Srl16(R a) { return _mm_srli_epi16(a, 8); }
    static R Srl7(R a) { return _mm_srli_epi16(a, 7); }
    static R AddSat8(R a, R b) { return _mm_adds_epu8(a, b); }
    static R SubSat8(R a, R b) { return _mm_subs_epu8(a, b); }
    static R Add8(R a, R b) { return _mm_add_epi8(a, b); }
    static R Sub8(R a, R b) { return _mm_sub_epi8(a, b); }
    static R Eq32(R a, R b) { return _mm_cmpeq_epi32(a, b); }
    static R And(R a, R b) { return _mm_and_si128(a, b); }
    static R Or(R a, R b) { return _mm_or_si128(a, b); }
    // Each pixel's alpha in both of its 16-bit lanes.
    static R AlphaPairs(R a)
    {
        const R w = _mm_srli_epi32(a, 24);
        return _mm_or_si128(w, _mm_slli_epi32(w, 16));
    }
    // The top bit of each pixel, one bit per pixel.
    static unsigned Mask32(R a) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(a))); }
    // mask ? a : b
    static R Select(R m, R a, R b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    // Whether every bit of m is set in a; whether none is.
    static bool AllSet(R a, R m) { return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, m), m)) == 0xFFFF; }
    static bool NoneSet(R a, R m)
    {
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, m), _mm_setzero_si128())) == 0xFFFF;
    }
};

const KernelTable* Kernels()
{
    static const KernelTable table = simd::MakeTable<V128, PmmxArith>();
    return &table;
}

const KernelTable* PlainKernels()
{
    static const KernelTable table = simd::MakeTable<V128, X86Arith>();
    return &table;
}

}  // namespace sdib::sse2
