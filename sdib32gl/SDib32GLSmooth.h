// The filtered blit's row kernels: one per mode, portable and per SIMD
// level, all giving the same bytes. Each destination pixel is made from the
// four source pixels around its centre with 8-bit weights, rounded once
// across and once down:
//   h = (a * (256 - fx) + b * fx + 128) >> 8, per row of taps;
//   v = (h0 * (256 - fy) + h1 * fy + 128) >> 8;
// for all four bytes, then combined with the destination by the mode.
#pragma once

#include <cstdint>

#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLSimd.h"

namespace sdib {

// One destination column: its two source columns and the weight of the
// second (0..255).
struct SmoothColumn {
    std::int32_t x0, x1;
    std::uint32_t fx;
};

struct SmoothParams {
    unsigned fy;    // weight of row r1, 0..255
    unsigned w;     // opacity weight 0..256 (the ALPHA modes)
    PixelARGB key;  // source key (the KEY modes)
};

// d[i] combined with the pixel filtered from rows r0 and r1 at columns c[i].
using SmoothKernel = void (*)(PixelARGB* d, const PixelARGB* r0, const PixelARGB* r1, const SmoothColumn* c, LONG n,
                              const SmoothParams& p);

// The modes without a key in two passes, the same bytes: each source row
// filtered across once into a row of pixels whose bytes are the formula's
// h, then two such rows blended down (v) and combined with the destination.
// A row enlarged downwards is filtered across once for all the rows it shows.
using SmoothAcrossKernel = void (*)(PixelARGB* h, const PixelARGB* s, const SmoothColumn* c, LONG n);
using SmoothDownKernel = void (*)(PixelARGB* d, const PixelARGB* h0, const PixelARGB* h1, LONG n,
                                  const SmoothParams& p);

constexpr unsigned smoothModeCount = 5;

struct SmoothTable {
    SmoothKernel taps[smoothModeCount];  // every mode, from the four taps
    SmoothAcrossKernel across;
    SmoothDownKernel down[smoothModeCount];  // null for the keyed modes
};

// The kernels of a level, null when the level is not built here.
const SmoothTable* SmoothTableFor(SimdLevel level);
// Those of the active level.
const SmoothTable* ActiveSmoothTable();

namespace sse2 {
const SmoothTable* Smooth();
}

// The key rule shared by every level: the nearest tap decides whether the
// pixel is drawn; key taps beside it take its colour. False: not drawn.
inline bool FixKeyTaps(PixelARGB& a, PixelARGB& b, PixelARGB& c, PixelARGB& e, unsigned fx, unsigned fy, PixelARGB key)
{
    const PixelARGB nearest = fy >= 128 ? (fx >= 128 ? e : c) : (fx >= 128 ? b : a);
    if (nearest == key) return false;
    if (a == key) a = nearest;
    if (b == key) b = nearest;
    if (c == key) c = nearest;
    if (e == key) e = nearest;
    return true;
}

}  // namespace sdib
