// Checks shared by the image-reading targets: what any loaded image must
// satisfy, and its pixels in the surfaces' 32-bit layout.
#pragma once

#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "graphic/GraphicLoader.h"
#include "graphic/GraphicTypes.h"
#include "graphic/ImageLimits.h"

namespace fuzz {

// Larger images are checked for their size but not copied out, so one run
// keeps its memory small; the library itself allows up to maxImagePixels.
constexpr std::int64_t copyPixelLimit = std::int64_t{1} << 22;

struct Decoded {
    bool ok = false;
    LONG width = 0, height = 0;
    std::vector<uint8_t> argb;  // top row first, 4 bytes a pixel
};

// Every code the conversion knows, with its bytes per pixel.
struct PixelCode {
    LONG code;
    int bytes;
};
inline constexpr PixelCode pixelCodes[] = {{PIXEL_R8G8B8, 3},   {PIXEL_A8R8G8B8, 4}, {PIXEL_X8R8G8B8, 4},
                                           {PIXEL_R5G6B5, 2},   {PIXEL_X1R5G5B5, 2}, {PIXEL_A1R5G5B5, 2},
                                           {PIXEL_A4R4G4B4, 2}, {PIXEL_R3G3B2, 1},   {PIXEL_A8R3G3B2, 2},
                                           {PIXEL_X4R4G4B4, 2}, {PIXEL_P8, 1}};

// Reads the loaded image out of the loader, checking what holds for every
// successful read: both blocks present, a size within the library's limit,
// conversions that stay inside their rows.
inline void ReadBack(CGraphicLoader& loader, size_t variant, Decoded& out)
{
    if (loader.infoBlock == nullptr || loader.bitsBlock == nullptr) Fail("image reported without both blocks");
    LONG size[2] = {0, 0};
    if (loader.GetImageSize(size) != 1) Fail("GetImageSize refuses a loaded image");
    if (!ImageSizeAllowed(size[0], size[1]) && !ImageSizeAllowed(size[0], -std::int64_t{size[1]}))
        Fail("image larger than the library's limit");
    out.ok = true;
    out.width = size[0];
    out.height = size[1] < 0 ? -size[1] : size[1];
    std::int64_t pixels = std::int64_t{out.width} * out.height;
    if (pixels > copyPixelLimit) return;

    // The surfaces' layout into an exact buffer (the sanitizer sees any
    // overrun); an unsupported bit count may refuse, which is clean.
    out.argb.assign(size_t(pixels) * 4, 0);
    if (!loader.CopyPixelsTo(out.argb.data(), out.width * 4, PIXEL_A8R8G8B8)) out.argb.clear();

    // One more code, with a pitch wider than the row: the bytes past each
    // row must be left alone.
    const PixelCode& pc = pixelCodes[variant % (sizeof pixelCodes / sizeof pixelCodes[0])];
    const size_t rowBytes = size_t(out.width) * pc.bytes;
    const size_t pitch = rowBytes + 3;
    std::vector<uint8_t> other(pitch * size_t(out.height), 0x5A);
    if (loader.CopyPixelsTo(other.data(), LONG(pitch), pc.code)) {
        for (LONG y = 0; y < out.height; ++y)
            for (size_t k = rowBytes; k < pitch; ++k)
                if (other[size_t(y) * pitch + k] != 0x5A) Fail("conversion wrote past the row");
    }
}

}  // namespace fuzz
