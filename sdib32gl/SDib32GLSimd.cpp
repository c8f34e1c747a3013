#include "sdib32gl/SDib32GLSimd.h"

#include <cstdlib>
#include <cstring>

namespace sdib {

#if defined(__x86_64__) || defined(__i386__)
const KernelTable* Sse2Kernels();
const KernelTable* Avx2Kernels();
const KernelTable* PlainSse2Kernels();
const KernelTable* PlainAvx2Kernels();
#define SDIB32GL_X86_SIMD 1
#endif

SimdLevel BestSimdLevel()
{
#ifdef SDIB32GL_X86_SIMD
    __builtin_cpu_init();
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

const KernelTable* ActiveKernels() { return Current().kernels; }

const KernelTable* ActivePlainKernels() { return Current().plain; }

bool SelectSimdLevel(SimdLevel level)
{
    if (level > BestSimdLevel()) return false;
    Current() = Active{level, KernelsFor(level), PlainKernelsFor(level)};
    return true;
}

const KernelTable* PlainKernelsFor(SimdLevel level)
{
    if (level > BestSimdLevel()) return nullptr;
#ifdef SDIB32GL_X86_SIMD
    if (level == SimdLevel::AVX2) return PlainAvx2Kernels();
    if (level == SimdLevel::SSE2) return PlainSse2Kernels();
#endif
    return nullptr;
}

const KernelTable* KernelsFor(SimdLevel level)
{
    if (level > BestSimdLevel()) return nullptr;
#ifdef SDIB32GL_X86_SIMD
    if (level == SimdLevel::AVX2) return Avx2Kernels();
    if (level == SimdLevel::SSE2) return Sse2Kernels();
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
