/*
 * Turns 0xAARRGGBB frames into planar YUV, band by band. Convert cuts a frame into runs of row
 * pairs and gives each to the ten-bit routine, or to the 8-bit one followed, for yuva420, by the
 * alpha copy. The 8-bit arithmetic is ConvertRows from YuvRows.h, reached directly or through its
 * AVX2 build, as the kernel picked at construction says. Bands share only the source pixels and
 * write separate rows of the planes, so they need no lock.
 */
#include "tools/player/YuvConverter.h"

#include "tools/player/YuvRows.h"

#include <algorithm>

namespace tvlplayer {

#if defined(__x86_64__) || defined(__i386__)
// Defined in YuvConverter_avx2.cpp and declared in no header, so both signatures must change
// together.
void ConvertToYuvAvx2(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, YuvMatrix matrix,
                      const YuvPlanes& out);
#endif

bool YuvKernelRuns(YuvKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kernel == YuvKernel::avx2) return __builtin_cpu_supports("avx2");
#endif
    return kernel == YuvKernel::portable;
}

YuvKernel BestYuvKernel()
{
    static const YuvKernel best = YuvKernelRuns(YuvKernel::avx2) ? YuvKernel::avx2 : YuvKernel::portable;
    return best;
}

void ConvertToYuv(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, YuvMatrix matrix,
                  const YuvPlanes& out, YuvKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    // Asked again here because a caller may name avx2 on a processor without it; the portable
    // loops then give the same samples.
    if (kernel == YuvKernel::avx2 && YuvKernelRuns(kernel)) {
        ConvertToYuvAvx2(pixels, width, height, firstRow, endRow, matrix, out);
        return;
    }
#endif
    ConvertRows(pixels, width, height, firstRow, endRow, matrix, out);
}

void ConvertAlphaRows(const std::uint32_t* pixels, int width, int firstRow, int endRow, const YuvPlanes& out)
{
    if (!out.a) return;
    for (int row = firstRow; row < endRow; ++row) {
        const std::uint32_t* src = pixels + static_cast<std::ptrdiff_t>(row) * width;
        std::uint8_t* dst = out.a + row * out.aStride;
        for (int x = 0; x < width; ++x) dst[x] = static_cast<std::uint8_t>(src[x] >> 24);
    }
}

// The same fractions as the 8-bit samples (YuvRows.h) at ten bits: Y = 64 +
// 876·L / (255·10⁴), Cb = 512 + 448·T / (255·(10⁴ − Kb)), Cr likewise, each
// of the pixel alone; alpha 0..255 to 0..1023. Rounded half up, exactly.
void ConvertToYuva444p10(const std::uint32_t* pixels, int width, int firstRow, int endRow, YuvMatrix matrix,
                         const YuvPlanes& out)
{
    // 64-bit because white has l = 2550000, and 1752·l is already 4467600000, past 32 bits.
    const std::int64_t kr = matrix == YuvMatrix::bt709 ? 2126 : 2990;
    const std::int64_t kb = matrix == YuvMatrix::bt709 ? 722 : 1140;
    const std::int64_t kg = 10000 - kr - kb;
    const std::int64_t lumaDen = 255 * 10000, cbDen = 255 * (10000 - kb), crDen = 255 * (10000 - kr);
    // Low byte first on any host, at byte 2·x, since the strides count bytes.
    auto store = [](std::uint8_t* row, int x, std::int64_t v) {
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    for (int row = firstRow; row < endRow; ++row) {
        const std::uint32_t* src = pixels + static_cast<std::ptrdiff_t>(row) * width;
        std::uint8_t* y = out.y + row * out.yStride;
        std::uint8_t* u = out.u + row * out.uStride;
        std::uint8_t* v = out.v + row * out.vStride;
        std::uint8_t* a = out.a + row * out.aStride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = src[x];
            const std::int64_t r = (p >> 16) & 255u, g = (p >> 8) & 255u, b = p & 255u, al = p >> 24;
            const std::int64_t l = kr * r + kg * g + kb * b;
            const std::int64_t t = (10000 - kb) * b - kr * r - kg * g;
            const std::int64_t w = (10000 - kr) * r - kg * g - kb * b;
            // The offsets keep every numerator positive (the most negative
            // chroma reaches 64 of the 512).
            store(y, x, (2 * 876 * l + 129 * lumaDen) / (2 * lumaDen));
            // Pure blue has t = cbDen and gives (896 + 1025) / 2 = 960; yellow has t = -cbDen and
            // gives 64.
            store(u, x, (2 * 448 * t + 1025 * cbDen) / (2 * cbDen));
            store(v, x, (2 * 448 * w + 1025 * crDen) / (2 * crDen));
            store(a, x, (2 * 1023 * al + 255) / 510);
        }
    }
}

YuvConverter::YuvConverter(int n) : bands(n), kernel(BestYuvKernel()) {}

void YuvConverter::Convert(const std::uint32_t* pixels, int width, int height, YuvMatrix matrix, const YuvPlanes& out)
{
    // Bands of whole row pairs, so no block is split between two threads.
    auto convertBand = [&](int band, int count) {
        // An odd last row counts as a pair: 5 rows in 2 bands make 3 pairs, split into rows 0..1
        // and 2..4, where min cuts the end from 6 to 5.
        const long pairs = (height + 1) / 2;
        const int first = static_cast<int>(pairs * band / count) * 2;
        const int end = std::min(height, static_cast<int>(pairs * (band + 1) / count) * 2);
        if (end <= first) return;
        // This routine writes its own alpha plane, so it skips the separate alpha copy below.
        if (out.layout == YuvLayout::yuva444p10) {
            ConvertToYuva444p10(pixels, width, first, end, matrix, out);
            return;
        }
        ConvertToYuv(pixels, width, height, first, end, matrix, out, kernel);
        if (out.layout == YuvLayout::yuva420) ConvertAlphaRows(pixels, width, first, end, out);
    };
    // With fewer than two rows per thread some band could be empty, so the caller converts the
    // whole frame as band 0 of 1.
    if (bands.Threads() == 1 || height < 2 * bands.Threads()) {
        convertBand(0, 1);
        return;
    }
    bands.Run(convertBand);
}

}  // namespace tvlplayer
