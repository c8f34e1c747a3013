// Small fixtures for the image-library tests: hand-made bitmaps and a loader wrapper that reports the failure text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphic/GraphicLoader.h"
#include "tests/support/ScratchFiles.h"

namespace testutil {

// Builds small BMP files byte by byte in memory and reads images back through CGraphicLoader, so
// tests can compare pixels, block sizes and failure text. MakeBmp lays out a whole file with the
// little-endian writers and asks a callback, often Pattern, for each pixel; a test may then patch
// header fields with the same writers before saving. LoadImage turns a saved file into a Loaded,
// where a refused image carries its text in error and leaves the other fields at their defaults.
// Inner then strips the report down to the bare message.
inline void Put16(Bytes& b, size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, std::uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
inline std::uint32_t Get32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// An uncompressed bottom-up BMP. pixel(x, y) gives blue, green, red, alpha of
// the picture's row y (0 = top); 8-bit files take the index from blue.
template <typename PixelFn>
Bytes MakeBmp(int width, int height, int bitCount, PixelFn pixel, const Bytes& colourTable = {})
{
    // BMP rows are padded to a multiple of 4 bytes. Five 24-bit pixels are 120 bits, (120 + 31) /
    // 32 gives 4 words, so 16 bytes with one of padding.
    const int stride = ((width * bitCount + 31) / 32) * 4;
    const std::uint32_t offBits = 54 + static_cast<std::uint32_t>(colourTable.size());
    // The zero fill supplies the row padding and the header fields not written below, among them
    // compression at offset 30.
    Bytes b(offBits + static_cast<size_t>(stride) * height, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, offBits);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(width));
    Put32(b, 22, static_cast<std::uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<unsigned>(bitCount));
    Put32(b, 34, static_cast<std::uint32_t>(stride * height));
    std::copy(colourTable.begin(), colourTable.end(), b.begin() + 54);
    for (int y = 0; y < height; ++y) {
        // Rows are stored last first: with height 3, picture row 0 lands in stored row 2.
        std::uint8_t* row = b.data() + offBits + static_cast<size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixel(x, y);
            const std::uint8_t c[4] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                       static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
            // Only the low bitCount / 8 bytes are kept, so 24-bit files lose alpha and 8-bit files
            // keep just the blue byte.
            for (int k = 0; k < bitCount / 8; ++k) row[x * (bitCount / 8) + k] = c[k];
        }
    }
    return b;
}

// A deterministic colourful pixel: 0xAARRGGBB.
inline std::uint32_t Pattern(int x, int y)
{
    // Each channel is masked to 8 bits before its shift so that none spills into the next.
    // Pattern(1, 1) is 0x740A4C30.
    return static_cast<std::uint32_t>(((x * 37 + y * 11) & 0xFF) | (((x * 5 + y * 71) & 0xFF) << 8) |
                                      (((x * 13 ^ y * 7) & 0xFF) << 16) | (((x + y * 3) * 29 & 0xFF) << 24));
}

// Loads through CGraphicLoader; returns the failure text ("" on success) and
// the image as top-down 0xAARRGGBB words (code 21).
struct Loaded {
    std::string error;
    int width = 0;
    int height = 0;
    int bitCount = 0;
    size_t infoSize = 0;
    size_t bitsSize = 0;
    std::vector<std::uint32_t> pixels;
};

inline Loaded LoadImage(const std::string& path, LONG offset = 0, const char* plugins = nullptr)
{
    Loaded out;
    CGraphicLoader loader;
    try {
        loader.Load(path.c_str(), offset, plugins);
    } catch (const std::exception& e) {
        out.error = e.what();
        EXPECT_EQ(loader.infoBlock, nullptr) << "a refused image must leave no block";
        EXPECT_EQ(loader.bitsBlock, nullptr) << "a refused image must leave no block";
        // Pixels stay empty here, so a test must assert that error is "" before it indexes them.
        return out;
    }
    LONG size[2];
    EXPECT_EQ(loader.GetImageSize(size), 1);
    out.width = size[0];
    out.height = size[1];
    // The blocks are handles, not pointers: the header can be read only between LocalLock and its
    // matching LocalUnlock.
    auto* h = static_cast<BITMAPINFOHEADER*>(LocalLock(loader.infoBlock));
    out.bitCount = h->biBitCount;
    LocalUnlock(loader.infoBlock);
    out.infoSize = LocalSize(loader.infoBlock);
    out.bitsSize = LocalSize(loader.bitsBlock);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    EXPECT_TRUE(loader.CopyPixelsTo(out.pixels.data(), out.width * 4, 21));
    return out;
}

// The inner text of a wrapped "ErrorMsg=%s\nFile=%s\nOffset=%d" report.
inline std::string Inner(const std::string& wrapped)
{
    const std::string head = "ErrorMsg=";
    // The marker makes a comparison with a bare message fail when the wrapper is absent, and also
    // when the load succeeded and the text is "".
    if (wrapped.rfind(head, 0) != 0) return "(unwrapped) " + wrapped;
    return wrapped.substr(head.size(), wrapped.find("\nFile=") - head.size());
}

}  // namespace testutil
