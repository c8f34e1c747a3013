// Saturating class: mixed alpha and saturating bytes; straight rows run its
// row kernels of the active SIMD level.
#include "sdib32gl/SDib32GLVariant.h"

template class CSDib32GLVariant<sdib::PmmxArith>;

CSDib32GLPMMX::~CSDib32GLPMMX() = default;
