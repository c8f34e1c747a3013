// The conversion's row loops, written for the vectoriser and compiled once
// for each instruction set (YuvConverter.cpp, YuvConverter_avx2.cpp); the
// unnamed namespace keeps each compilation's copy to itself.
#pragma once

#include "tools/player/YuvConverter.h"

#include <algorithm>
#include <cstdint>

namespace tvlplayer {
namespace {

// The matrix's Kr and Kb are exact in ten-thousandths (BT.709 0.2126 and
// 0.0722, BT.601 0.299 and 0.114), so each sample is a fraction of whole
// numbers: Y = 16 + 219·L / (255·10⁴) with L = Kr·R + Kg·G + Kb·B in those
// units, and Cb = 128 + 28·T / (255·(10⁴ − Kb)) with T = (10⁴ − Kb)·ΣB −
// Kr·ΣR − Kg·ΣG over the block's four pixels (Cr the same with R and Kr).
// Rounding half up is then one unsigned division by a constant: exact, and
// the compiler turns it into multiplications it can vectorize.
template <std::uint32_t kr, std::uint32_t kb> struct Matrix {
    static constexpr std::uint32_t kg = 10000 - kr - kb;
    static constexpr std::uint32_t lumaDen = 255u * 10000u;
    static constexpr std::uint32_t cbDen = 255u * (10000u - kb);
    static constexpr std::uint32_t crDen = 255u * (10000u - kr);

    static std::uint8_t Luma(std::uint32_t p)
    {
        const std::uint32_t r = (p >> 16) & 255u, g = (p >> 8) & 255u, b = p & 255u;
        // 2·(16·den + 219·L) + den over 2·den: below 2^31 for any pixel.
        return static_cast<std::uint8_t>((438u * (kr * r + kg * g + kb * b) + 33u * lumaDen) / (2u * lumaDen));
    }

    // Sums of four pixels' channels (0..1020). The offset keeps the
    // numerators positive: 128 of the result's 257 halves outweigh the
    // most negative 56·T.
    static std::uint8_t Cb(std::int32_t rs, std::int32_t gs, std::int32_t bs)
    {
        const std::int32_t t = static_cast<std::int32_t>(10000u - kb) * bs - static_cast<std::int32_t>(kr) * rs -
                               static_cast<std::int32_t>(kg) * gs;
        return static_cast<std::uint8_t>(static_cast<std::uint32_t>(56 * t + static_cast<std::int32_t>(257u * cbDen)) /
                                         (2u * cbDen));
    }
    static std::uint8_t Cr(std::int32_t rs, std::int32_t gs, std::int32_t bs)
    {
        const std::int32_t u = static_cast<std::int32_t>(10000u - kr) * rs - static_cast<std::int32_t>(kg) * gs -
                               static_cast<std::int32_t>(kb) * bs;
        return static_cast<std::uint8_t>(static_cast<std::uint32_t>(56 * u + static_cast<std::int32_t>(257u * crDen)) /
                                         (2u * crDen));
    }
};

using Bt709 = Matrix<2126, 722>;
using Bt601 = Matrix<2990, 1140>;
static_assert(257u * Bt601::cbDen > 56u * (10000u - 1140u) * 1020u, "Cb numerator stays positive");
static_assert(257u * Bt709::crDen > 56u * (10000u - 2126u) * 1020u, "Cr numerator stays positive");
static_assert(438u * 255u * 10000u + 33u * 255u * 10000u < (1u << 31), "luma numerator fits");

template <typename M> void LumaRow(const std::uint32_t* __restrict src, std::uint8_t* __restrict dst, int width)
{
    for (int x = 0; x < width; ++x) dst[x] = M::Luma(src[x]);
}

template <typename M>
void ChromaRow(const std::uint32_t* __restrict top, const std::uint32_t* __restrict bottom, std::uint8_t* __restrict cb,
               std::uint8_t* __restrict cr, int width)
{
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        const std::uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
        // Two channels at once in one word: red and blue never carry into each other.
        const std::uint32_t rb = (a & 0xFF00FFu) + (b & 0xFF00FFu) + (c & 0xFF00FFu) + (d & 0xFF00FFu);
        const std::int32_t rs = static_cast<std::int32_t>(rb >> 16), bs = static_cast<std::int32_t>(rb & 0xFFFFu);
        const std::int32_t gs =
            static_cast<std::int32_t>(((a >> 8) & 255u) + ((b >> 8) & 255u) + ((c >> 8) & 255u) + ((d >> 8) & 255u));
        cb[x] = M::Cb(rs, gs, bs);
        cr[x] = M::Cr(rs, gs, bs);
    }
    if (width & 1) {
        const std::uint32_t a = top[width - 1], c = bottom[width - 1];
        const std::int32_t rs = static_cast<std::int32_t>(2 * (((a >> 16) & 255u) + ((c >> 16) & 255u)));
        const std::int32_t gs = static_cast<std::int32_t>(2 * (((a >> 8) & 255u) + ((c >> 8) & 255u)));
        const std::int32_t bs = static_cast<std::int32_t>(2 * ((a & 255u) + (c & 255u)));
        cb[pairs] = M::Cb(rs, gs, bs);
        cr[pairs] = M::Cr(rs, gs, bs);
    }
}

template <typename M>
void ConvertRowsWith(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, const YuvPlanes& out)
{
    for (int row = firstRow; row < endRow; row += 2) {
        const std::uint32_t* top = pixels + static_cast<std::ptrdiff_t>(row) * width;
        const bool pair = row + 1 < height;
        const std::uint32_t* bottom = pair ? top + width : top;
        LumaRow<M>(top, out.y + row * out.yStride, width);
        if (pair) LumaRow<M>(bottom, out.y + (row + 1) * out.yStride, width);
        ChromaRow<M>(top, bottom, out.u + (row / 2) * out.uStride, out.v + (row / 2) * out.vStride, width);
    }
}

void ConvertRows(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, YuvMatrix matrix,
                 const YuvPlanes& out)
{
    endRow = std::min(endRow, height);
    if (matrix == YuvMatrix::bt709)
        ConvertRowsWith<Bt709>(pixels, width, height, firstRow, endRow, out);
    else
        ConvertRowsWith<Bt601>(pixels, width, height, firstRow, endRow, out);
}

}  // namespace
}  // namespace tvlplayer
