/*
 * Builds the MakePlainTable kernel table on the first call, has PatchPlainSse2Kernels alter it,
 * and returns a pointer to that one static copy.
 */
#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLSimd.h"

namespace {
// clang-format off
#include "sdib32gl/SDib32GLPixel.h"
#include "sdib32gl/simd/SDib32GLPlain.inl"
// clang-format on
}  // namespace

namespace sdib {
void PatchPlainSse2Kernels(KernelTable& table);

const KernelTable* PlainSse2Kernels()
{
    static const KernelTable table = [] {
        KernelTable t = MakePlainTable();
        PatchPlainSse2Kernels(t);
        return t;
    }();
    return &table;
}
}  // namespace sdib
