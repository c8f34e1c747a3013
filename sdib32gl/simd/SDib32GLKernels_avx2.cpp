// The AVX2 vector type (8 pixels); the kernels are SDib32GLKernels.h,
// compiled here with -mavx2 in this instruction set's own namespace.
#include <immintrin.h>

#include "sdib32gl/simd/SDib32GLKernels.h"

namespace sdib::avx2 {

struct V256 {
    using R = __m256i;
    static constexpr LONG N = 8;
    static constexpr bool regather = true;  // a group is one or two loads
    static R Load(const PixelARGB* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    // Per group of eight pixels (from 0 on, and the last eight of a row of
    // no multiple of eight), 16 entries after the columns. A row whose
    // groups' columns all lie within eight pixels of each other (any
    // enlargement) reads each group from one load of eight source pixels:
    // entry 8 the first pixel loaded, entries 0..7 the offsets from it.
    // Otherwise groups whose columns lie within sixteen (reductions down to a
    // half) read two loads, the offsets' low three bits picking within one
    // and their top bits set for the second; other groups keep their
    // columns, entry 8 -1. The plan's last entry says which of these the row
    // needs: one load a group, two, or either kind of group.
    enum GatherForm : std::int32_t { oneLoad, twoLoads, anyGroup };
    static void PrepareGather(std::int32_t* plan, LONG n, LONG width)
    {
        if (n < N) return;
        const LONG groups = n / N + (n % N != 0);
        auto columns = [&](LONG k) { return plan + (k < n / N ? k * N : n - N); };
        auto span = [&](LONG k) {
            const std::int32_t* i = columns(k);
            return i[0] < i[7] ? i[7] - i[0] : i[0] - i[7];
        };
        std::int32_t form = width >= 8 ? oneLoad : anyGroup;
        for (LONG k = 0; k < groups && form != anyGroup; ++k) {
            const std::int32_t d = span(k);
            if (d >= 8) form = d < 16 && width >= 16 ? twoLoads : anyGroup;
        }
        const LONG window = form == oneLoad ? 8 : 16;
        for (LONG k = 0; k < groups; ++k) {
            const std::int32_t* i = columns(k);
            std::int32_t* g = plan + ((n + 7) & ~7) + 16 * k;
            const std::int32_t lo = i[0] < i[7] ? i[0] : i[7];
            if (span(k) < window && width >= window) {
                const std::int32_t base = lo < width - window ? lo : width - window;
                for (LONG j = 0; j < N; ++j) {
                    const std::int32_t o = i[j] - base;
                    g[j] = o < 8 ? o : static_cast<std::int32_t>(static_cast<std::uint32_t>(o - 8) | 0x80808080u);
                }
                g[8] = base;
            } else {
                for (LONG j = 0; j < N; ++j) g[j] = i[j];
                g[8] = -1;
            }
        }
        plan[GatherPlanSize(n) - 1] = form;
    }
    static R GatherOne(const PixelARGB* s, LONG, const std::int32_t* plan, LONG n, LONG k, LONG)
    {
        const std::int32_t* g = plan + ((n + 7) & ~7) + 16 * k;
        return _mm256_permutevar8x32_epi32(Load(s + g[8]), Load(reinterpret_cast<const PixelARGB*>(g)));
    }
    static R GatherTwo(const PixelARGB* s, LONG, const std::int32_t* plan, LONG n, LONG k, LONG)
    {
        const std::int32_t* g = plan + ((n + 7) & ~7) + 16 * k;
        const R at = Load(reinterpret_cast<const PixelARGB*>(g));
        const R first = _mm256_permutevar8x32_epi32(Load(s + g[8]), at);
        return _mm256_blendv_epi8(first, _mm256_permutevar8x32_epi32(Load(s + g[8] + 8), at), at);
    }
    static R Gather(const PixelARGB* s, LONG width, const std::int32_t* plan, LONG n, LONG k, LONG i)
    {
        const std::int32_t* g = plan + ((n + 7) & ~7) + 16 * k;
        if (g[8] >= 0) return GatherTwo(s, width, plan, n, k, i);
        return _mm256_setr_epi32(static_cast<int>(s[g[0]]), static_cast<int>(s[g[1]]), static_cast<int>(s[g[2]]),
                                 static_cast<int>(s[g[3]]), static_cast<int>(s[g[4]]), static_cast<int>(s[g[5]]),
                                 static_cast<int>(s[g[6]]), static_cast<int>(s[g[7]]));
    }
    // The gatherers of each plan form, each its own type, so the loops call
    // them directly.
    template <R (*G)(const PixelARGB*, LONG, const std::int32_t*, LONG, LONG, LONG)> struct Gatherer {
        R operator()(const PixelARGB* s, LONG w, const std::int32_t* g, LONG n, LONG k, LONG i) const
        {
            return G(s, w, g, n, k, i);
        }
    };
    // Calls body with the gatherer the prepared plan of n >= N columns needs.
    template <class F> static void WithGather(const std::int32_t* plan, LONG n, F body)
    {
        switch (plan[GatherPlanSize(n) - 1]) {
        case oneLoad: body(Gatherer<GatherOne>{}); break;
        case twoLoads: body(Gatherer<GatherTwo>{}); break;
        default: body(Gatherer<Gather>{}); break;
        }
    }
    static void Store(PixelARGB* p, R v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static R Zero() { return _mm256_setzero_si256(); }
    static R Set16(short v) { return _mm256_set1_epi16(v); }
    static R Set32(PixelARGB v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
    static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
    static R Mul16(R a, R b) { return _mm256_mullo_epi16(a, b); }
    static R MulHi16(R a, R b) { return _mm256_mulhi_epi16(a, b); }
    static R Sll16(R a) { return _mm256_slli_epi16(a, 8); }
    static R Srl16(R a) { return _mm256_srli_epi16(a, 8); }
    static R Srl7(R a) { return _mm256_srli_epi16(a, 7); }
    static R AddSat8(R a, R b) { return _mm256_adds_epu8(a, b); }
    static R SubSat8(R a, R b) { return _mm256_subs_epu8(a, b); }
    static R Add8(R a, R b) { return _mm256_add_epi8(a, b); }
    static R Sub8(R a, R b) { return _mm256_sub_epi8(a, b); }
    static R Eq32(R a, R b) { return _mm256_cmpeq_epi32(a, b); }
    static R And(R a, R b) { return _mm256_and_si256(a, b); }
    static R Or(R a, R b) { return _mm256_or_si256(a, b); }
    // Each pixel's alpha in both of its 16-bit lanes.
    static R AlphaPairs(R a)
    {
        const R pick = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7, -1,
                                        7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
        return _mm256_shuffle_epi8(a, pick);
    }
    // The top bit of each pixel, one bit per pixel.
    static unsigned Mask32(R a) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(a))); }
    static R Select(R m, R a, R b) { return _mm256_blendv_epi8(b, a, m); }
    // Whether every bit of m is set in a; whether none is.
    static bool AllSet(R a, R m) { return _mm256_testc_si256(a, m) != 0; }
    static bool NoneSet(R a, R m) { return _mm256_testz_si256(a, m) != 0; }
};

const KernelTable* Kernels()
{
    static const KernelTable table = simd::MakeTable<V256, PmmxArith>();
    return &table;
}

const KernelTable* PlainKernels()
{
    static const KernelTable table = simd::MakeTable<V256, X86Arith>();
    return &table;
}

}  // namespace sdib::avx2
