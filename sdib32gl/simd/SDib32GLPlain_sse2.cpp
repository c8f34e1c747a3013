#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLSimd.h"

namespace {
// clang-format off
#include "sdib32gl/SDib32GLPixel.h"
#include "sdib32gl/simd/SDib32GLPlain.inl"
// clang-format on
}  // namespace

namespace sdib {
const KernelTable* PlainSse2Kernels()
{
    static const KernelTable table = MakePlainTable();
    return &table;
}
}  // namespace sdib
