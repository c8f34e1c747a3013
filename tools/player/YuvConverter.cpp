/*
 * Picks the row loops the processor can run and spreads a frame over threads. Convert cuts the
 * frame into bands of row pairs, and each band goes through ConvertToYuv to the AVX2 or the
 * portable build of the same loops.
 */
#include "tools/player/YuvConverter.h"

#include "tools/player/YuvRows.h"

#include <algorithm>

namespace tvlplayer {

#if defined(__x86_64__) || defined(__i386__)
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
    // The processor is asked once; later calls reuse the answer.
    static const YuvKernel best = YuvKernelRuns(YuvKernel::avx2) ? YuvKernel::avx2 : YuvKernel::portable;
    return best;
}

void ConvertToYuv(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, YuvMatrix matrix,
                  const YuvPlanes& out, YuvKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    // Checked again because a caller may name avx2 on a processor without it; that falls back to
    // the portable loops.
    if (kernel == YuvKernel::avx2 && YuvKernelRuns(kernel)) {
        ConvertToYuvAvx2(pixels, width, height, firstRow, endRow, matrix, out);
        return;
    }
#endif
    ConvertRows(pixels, width, height, firstRow, endRow, matrix, out);
}

YuvConverter::YuvConverter(int n) : bands(n), kernel(BestYuvKernel()) {}

void YuvConverter::Convert(const std::uint32_t* pixels, int width, int height, YuvMatrix matrix, const YuvPlanes& out)
{
    // Bands of whole row pairs, so no block is split between two threads.
    auto convertBand = [&](int band, int count) {
        // Height 5 in 2 bands: 3 pairs give rows 0 to 2 and 2 to 6, and ConvertRows cuts the 6
        // back to 5.
        const long pairs = (height + 1) / 2;
        const int first = static_cast<int>(pairs * band / count) * 2;
        const int end = static_cast<int>(pairs * (band + 1) / count) * 2;
        if (end > first) ConvertToYuv(pixels, width, height, first, end, matrix, out, kernel);
    };
    if (bands.Threads() == 1 || height < 2 * bands.Threads()) {
        convertBand(0, 1);
        return;
    }
    bands.Run(convertBand);
}

}  // namespace tvlplayer
