// Plain class: 32-bit word arithmetic, one specialised loop per operation;
// straight rows run that arithmetic compiled for the active SIMD level.
#include "sdib32gl/SDib32GLVariant.h"

SDIB32GL_DEFINE_VARIANT(CSDib32GLX86, sdib::X86Arith, sdib::ActivePlainKernels)
