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
    static const YuvKernel best = YuvKernelRuns(YuvKernel::avx2) ? YuvKernel::avx2 : YuvKernel::portable;
    return best;
}

void ConvertToYuv(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, YuvMatrix matrix,
                  const YuvPlanes& out, YuvKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kernel == YuvKernel::avx2 && YuvKernelRuns(kernel)) {
        ConvertToYuvAvx2(pixels, width, height, firstRow, endRow, matrix, out);
        return;
    }
#endif
    ConvertRows(pixels, width, height, firstRow, endRow, matrix, out);
}

YuvConverter::YuvConverter(int n) : threads(std::max(1, n)), kernel(BestYuvKernel()) {}

YuvConverter::~YuvConverter()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    start.notify_all();
    for (std::thread& t : helpers) t.join();
}

void YuvConverter::ConvertBand(const Job& j, int band, int bands)
{
    // Bands of whole row pairs, so no block is split between two threads.
    const long pairs = (j.height + 1) / 2;
    const int first = static_cast<int>(pairs * band / bands) * 2;
    const int end = static_cast<int>(pairs * (band + 1) / bands) * 2;
    if (end > first) ConvertToYuv(j.pixels, j.width, j.height, first, end, j.matrix, j.out, kernel);
}

void YuvConverter::Help(int band)
{
    long seen = 0;
    for (;;) {
        Job mine;
        {
            std::unique_lock<std::mutex> lock(mutex);
            start.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            mine = job;
        }
        ConvertBand(mine, band, threads);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = --pending == 0;
        }
        if (last) done.notify_one();
    }
}

void YuvConverter::Convert(const std::uint32_t* pixels, int width, int height, YuvMatrix matrix, const YuvPlanes& out)
{
    const Job j{pixels, width, height, matrix, out};
    if (threads == 1 || height < 2 * threads) {
        ConvertBand(j, 0, 1);
        return;
    }
    if (helpers.empty())
        for (int band = 1; band < threads; ++band) helpers.emplace_back([this, band] { Help(band); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        job = j;
        pending = threads - 1;
        ++generation;
    }
    start.notify_all();
    ConvertBand(j, 0, threads);
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
}

}  // namespace tvlplayer
