// Upper bound on decoded images, checked by every reader before it allocates:
// each side at most 65535 pixels (what TGA and most tools hold) and at most
// 2^28 pixels in all (1 GiB at 32 bits), so stride x height fits 32 bits.
#pragma once

#include <cstdint>

constexpr std::int64_t maxImageSide = 65535;
constexpr std::int64_t maxImagePixels = std::int64_t{1} << 28;

inline bool ImageSizeAllowed(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= maxImageSide && height <= maxImageSide &&
           width * height <= maxImagePixels;
}

// Bytes per row of a bottom-up bitmap: whole bytes rounded up to 4.
inline std::int64_t RowStride(std::int64_t width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }
