// Plain class: 32-bit word arithmetic, one specialised loop per operation.
#include "sdib32gl/SDib32GLVariant.h"

namespace {
const sdib::KernelTable* NoKernels() { return nullptr; }
}  // namespace

SDIB32GL_DEFINE_VARIANT(CSDib32GLX86, sdib::X86Arith, NoKernels)
