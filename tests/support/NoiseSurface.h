// A plain-class surface of random pixels in four colours (two of them the
// usual keys, so keyed blits skip whole areas), the same for each seed.
// Shared by the band replay tests of the stage and of the frame workers.
#pragma once

#include <random>

#include "sdib32gl/ISDib32GL.h"

namespace testsupport {

inline ISDib32GL* NoiseSurface(LONG w, LONG h, unsigned seed)
{
    ISDib32GL* s = nullptr;
    if (FAILED(CreateSurface(w, h, 0, nullptr, CLSID_SDib32GLX86, IID_ISDib32GL, reinterpret_cast<void**>(&s))))
        return nullptr;
    std::mt19937 rng(seed);
    const PixelARGB colours[] = {0xff00ff00, 0xffff00ff, 0xff204080, 0x80ffffff};
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) s->GetLine(y)[x] = colours[rng() % 4];
    return s;
}
}  // namespace testsupport
