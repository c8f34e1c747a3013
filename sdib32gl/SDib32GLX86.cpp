// Plain class: 32-bit word arithmetic; straight rows run that arithmetic's
// row kernels of the active SIMD level.
#include "sdib32gl/SDib32GLVariant.h"

template class CSDib32GLVariant<sdib::X86Arith>;

CSDib32GLX86::~CSDib32GLX86() = default;
