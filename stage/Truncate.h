// Conversions of the stage's floating values to integers, toward zero. A
// value outside the 32-bit range (or not a number) gives 0x80000000, the
// value the processor's own conversion yields, instead of undefined results.
#pragma once

#include <windows.h>

inline LONG TruncateToLong(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return static_cast<LONG>(0x80000000u);
    return static_cast<LONG>(v);
}

// |v| in two's complement: the most negative value stays as it is.
inline LONG WrappingAbs(LONG v) { return v < 0 ? static_cast<LONG>(0u - static_cast<DWORD>(v)) : v; }
