// 0xAARRGGBB frames to limited-range YUV 4:2:0 for the video encoders: the
// BT.709 or BT.601 matrix, every sample rounded exactly (the nearest
// integer, halves up), chroma from the average of each 2×2 block. Frames
// with alpha (a transparent background, straight alpha in the top byte) go
// to 4:2:0 with an alpha plane (the byte as it is) or to 10-bit 4:4:4 with
// a 10-bit alpha plane, every sample of the pixel's own. A frame
// is converted in bands of row pairs over a few threads; each sample depends
// only on its own pixels, so the pictures are the same whatever the count.
#pragma once

#include "tools/player/BandThreads.h"

#include <cstddef>
#include <cstdint>

namespace tvlplayer {

enum class YuvMatrix { bt601, bt709 };

// yuv420: 8-bit planes, chroma halved both ways (the alpha plane unused);
// yuva420: the same and an 8-bit alpha plane; yuva444p10: four full planes
// of 16-bit little-endian words holding 10-bit samples (strides in bytes).
enum class YuvLayout { yuv420, yuva420, yuva444p10 };

struct YuvPlanes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;  // Cb, (width + 1) / 2 × (height + 1) / 2 in 4:2:0
    std::uint8_t* v = nullptr;  // Cr
    std::ptrdiff_t yStride = 0, uStride = 0, vStride = 0;
    std::uint8_t* a = nullptr;
    std::ptrdiff_t aStride = 0;
    YuvLayout layout = YuvLayout::yuv420;
};

// The same loops compiled for the baseline instruction set and for AVX2;
// both give the same samples.
enum class YuvKernel { portable, avx2 };
bool YuvKernelRuns(YuvKernel kernel);
YuvKernel BestYuvKernel();

// Rows [firstRow, endRow) of a width × height frame; firstRow even, endRow
// even or the height. An odd last column or row counts twice in its block.
void ConvertToYuv(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, YuvMatrix matrix,
                  const YuvPlanes& out, YuvKernel kernel = BestYuvKernel());

// Rows [firstRow, endRow) of the planes' alpha, or of all four 10-bit
// planes (yuva444p10); any rows.
void ConvertAlphaRows(const std::uint32_t* pixels, int width, int firstRow, int endRow, const YuvPlanes& out);
void ConvertToYuva444p10(const std::uint32_t* pixels, int width, int firstRow, int endRow, YuvMatrix matrix,
                         const YuvPlanes& out);

// Whole frames (in the planes' layout) over `threads` threads, the caller's included; the helpers
// start with the first frame and are joined at destruction. One caller at a
// time.
class YuvConverter {
  public:
    explicit YuvConverter(int threads);
    YuvConverter(const YuvConverter&) = delete;
    YuvConverter& operator=(const YuvConverter&) = delete;

    void Convert(const std::uint32_t* pixels, int width, int height, YuvMatrix matrix, const YuvPlanes& out);
    int Threads() const { return bands.Threads(); }

  private:
    BandThreads bands;
    YuvKernel kernel;
};

}  // namespace tvlplayer
