/*
 * Settles which instruction set the blits use and hands out the kernel tables built for it. The
 * first request for the active level probes the processor, applies the environment cap and stores
 * the level with both tables in one function-local static; later requests read that record. A null
 * table stands for the portable level, where callers run their per-pixel loops. SelectSimdLevel
 * overwrites the record, so a table pointer fetched earlier still belongs to the former level.
 */
#include "sdib32gl/SDib32GLSimd.h"

#include <cstdlib>
#include <cstring>

#include "sdib32gl/SDib32GLPixel.h"

namespace sdib {

#if defined(__x86_64__) || defined(__i386__)
// Each instruction set's tables, from simd/SDib32GLKernels_<set>.cpp.
namespace sse2 {
const KernelTable* Kernels();
const KernelTable* PlainKernels();
}  // namespace sse2
namespace avx2 {
const KernelTable* Kernels();
const KernelTable* PlainKernels();
}  // namespace avx2
#define SDIB32GL_X86_SIMD 1
#endif

SimdLevel BestSimdLevel()
{
#ifdef SDIB32GL_X86_SIMD
    __builtin_cpu_init();
    // Tested from the widest set down, because a processor with AVX2 supports SSE2 as well.
    if (__builtin_cpu_supports("avx2")) return SimdLevel::AVX2;
    if (__builtin_cpu_supports("sse2")) return SimdLevel::SSE2;
#endif
    return SimdLevel::Portable;
}

namespace {
SimdLevel ChooseLevel()
{
    SimdLevel level = BestSimdLevel();
    if (const char* v = std::getenv("TOVALUNE_SIMD")) {
        SimdLevel cap = level;
        if (std::strcmp(v, "portable") == 0)
            cap = SimdLevel::Portable;
        else if (std::strcmp(v, "sse2") == 0)
            cap = SimdLevel::SSE2;
        else if (std::strcmp(v, "avx2") == 0)
            cap = SimdLevel::AVX2;
        // The setting can only lower the level: avx2 on a processor limited to SSE2 stays at SSE2,
        // and an unknown word leaves cap equal to level.
        if (cap < level) level = cap;
    }
    return level;
}

struct Active {
    SimdLevel level;
    const KernelTable* kernels;
    const KernelTable* plain;
};
Active& Current()
{
    static Active active = [] {
        const SimdLevel level = ChooseLevel();
        return Active{level, KernelsFor(level), PlainKernelsFor(level)};
    }();
    return active;
}
}  // namespace

SimdLevel ActiveSimdLevel() { return Current().level; }

template <> const KernelTable* ActiveKernelsOf<PmmxArith>() { return Current().kernels; }
template <> const KernelTable* ActiveKernelsOf<X86Arith>() { return Current().plain; }

bool SelectSimdLevel(SimdLevel level)
{
    // Refused before the record is touched, so a failed switch keeps the former level and tables.
    if (level > BestSimdLevel()) return false;
    Current() = Active{level, KernelsFor(level), PlainKernelsFor(level)};
    return true;
}

const KernelTable* PlainKernelsFor(SimdLevel level)
{
    if (level > BestSimdLevel()) return nullptr;
#ifdef SDIB32GL_X86_SIMD
    if (level == SimdLevel::AVX2) return avx2::PlainKernels();
    if (level == SimdLevel::SSE2) return sse2::PlainKernels();
#endif
    return nullptr;
}

const KernelTable* KernelsFor(SimdLevel level)
{
    if (level > BestSimdLevel()) return nullptr;
#ifdef SDIB32GL_X86_SIMD
    if (level == SimdLevel::AVX2) return avx2::Kernels();
    if (level == SimdLevel::SSE2) return sse2::Kernels();
#endif
    return nullptr;
}

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::AVX2: return "avx2";
    case SimdLevel::SSE2: return "sse2";
    default: return "portable";
    }
}

}  // namespace sdib
