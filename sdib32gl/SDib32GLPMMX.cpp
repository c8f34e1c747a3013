// Saturating class: the straight blits run the row kernels of the active
// SIMD level; the other operations share its exact scalar arithmetic.
#include "sdib32gl/SDib32GLVariant.h"

SDIB32GL_DEFINE_VARIANT(CSDib32GLPMMX, sdib::PmmxArith, sdib::ActiveKernels)
