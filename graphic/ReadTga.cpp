// Uncompressed TGA (colour-mapped type 1, true-colour type 2). TGA has no
// signature, so this reader comes last and takes plausible headers only.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphic/CFile.h"
#include "graphic/ExceptionEx.h"
#include "graphic/GraphicLoader.h"
#include "graphic/ImageLimits.h"
#include "graphic/StreamUtil.h"

namespace {

// One colour-map entry of 15/16, 24 or 32 bits as blue, green, red, alpha.
void MapEntry(const BYTE* p, int entryBits, BYTE* out)
{
    // Five bits are widened by repeating the top bits in the low ones, so 31 becomes 255 and 16
    // becomes 132. The top bit of the 16 is ignored and the entry is made opaque.
    if (entryBits <= 16) {
        const unsigned v = Le16(p);
        const auto five = [](unsigned c) { return static_cast<BYTE>((c << 3) | (c >> 2)); };
        out[0] = five(v & 31);
        out[1] = five((v >> 5) & 31);
        out[2] = five((v >> 10) & 31);
        out[3] = 255;
    } else {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = entryBits == 32 ? p[3] : 255;
    }
}

}  // namespace

// An implausible header returns false; from the size check onwards the file is taken to be a TGA
// and failures throw.
bool CGraphicLoader::ReadTga(CFile& file)
{
    BYTE h[18];
    if (file.Read(h, 1, sizeof h) != sizeof h) return false;
    const int idLength = h[0];
    const int mapType = h[1];
    const int imageType = h[2];
    const int firstEntry = Le16(h + 3);
    const int mapLength = Le16(h + 5);
    const int entryBits = h[7];
    const LONG width = Le16(h + 12);
    const LONG height = Le16(h + 14);
    const int depth = h[16];
    const bool topLeft = (h[17] & 0x20) != 0;

    // Plausibility stands in for a signature.
    if (mapType > 1) return false;
    if (imageType == 1) {
        if (depth != 8 || mapType != 1 || mapLength == 0) return false;
    } else if (imageType == 2) {
        if (depth != 24 && depth != 32) return false;
    } else {
        return false;
    }
    if (mapType == 1 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return false;
    if (width == 0 || height == 0) return false;
    if (!ImageSizeAllowed(width, height)) throw ExceptionEx("Image Size Error");

    // Rounds up to whole bytes, so a 15-bit entry takes two.
    const int entryBytes = (entryBits + 7) / 8;
    // A true-colour file may carry a map too. It lies before the pixels, so it has to be counted
    // here and read below even though no pixel uses it.
    const std::int64_t mapBytes = mapType == 1 ? static_cast<std::int64_t>(mapLength) * entryBytes : 0;
    // A DIB colour table has no alpha, so 8-bit pixels with a 32-bit map are expanded to 32-bit
    // pixels to keep it.
    const int outDepth = (depth == 8 && entryBits == 32) ? 32 : depth;
    const int pixelBytes = depth / 8;
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * pixelBytes;
    const std::int64_t stride = (static_cast<std::int64_t>(width) * (outDepth / 8) + 3) & ~std::int64_t{3};
    // Catches a truncated file before the image blocks are allocated. The sum is 64-bit. A stream
    // whose length is unknown counts as having 0 bytes left and is refused too.
    if (BytesLeft(file.handle) < idLength + mapBytes + rowBytes * height) throw ExceptionEx("TGA Read Error");
    std::fseek(file.handle, idLength, SEEK_CUR);

    // Index i names map entry i - firstEntry; entries the map lacks are black.
    BYTE map[256][4] = {};
    if (mapType == 1) {
        std::vector<BYTE> raw(static_cast<size_t>(mapBytes));
        if (file.Read(raw.data(), 1, raw.size()) != raw.size()) throw ExceptionEx("TGA Read Error");
        for (int i = 0; i < mapLength; ++i) {
            const int index = firstEntry + i;
            // With firstEntry 16, the first stored entry goes to map[16]. Entries from 256 up are
            // dropped, since an 8-bit pixel cannot name them.
            if (index < 256) MapEntry(raw.data() + static_cast<size_t>(i) * entryBytes, entryBits, map[index]);
        }
    }

    // 1024 is 256 table entries of four bytes.
    const size_t infoBytes = sizeof(BITMAPINFOHEADER) + (outDepth == 8 ? 1024 : 0);
    if (!AllocateImageBlocks(*this, infoBytes, static_cast<SIZE_T>(stride * height))) throw BadAllocation();
    BYTE* info = static_cast<BYTE*>(LocalLock(infoBlock));
    BYTE* bits = static_cast<BYTE*>(LocalLock(bitsBlock));
    // No guard object holds the locks, so each throw below calls this first; a new exit must do
    // the same.
    auto unlock = [&] {
        if (info) LocalUnlock(infoBlock);
        if (bits) LocalUnlock(bitsBlock);
    };
    if (!info || !bits) {
        unlock();
        throw BadAllocation();
    }
    FillInfoHeader(reinterpret_cast<BITMAPINFOHEADER*>(info), width, height, static_cast<WORD>(outDepth),
                   static_cast<DWORD>(stride * height));
    if (outDepth == 8) {
        BYTE* table = info + sizeof(BITMAPINFOHEADER);
        for (int i = 0; i < 256; ++i) {
            // Blue, green and red only; the fourth byte of a DIB table entry is reserved and stays
            // 0.
            std::memcpy(table + i * 4, map[i], 3);
            table[i * 4 + 3] = 0;
        }
    }

    std::vector<BYTE> line;
    // The allocation can throw while both blocks are locked.
    try {
        line.resize(static_cast<size_t>(rowBytes));
    } catch (...) {
        unlock();
        throw;
    }
    // With height 3, the first row of a top-left file goes to block row 2, and the first row of a
    // bottom-left file to block row 0.
    for (LONG r = 0; r < height; ++r) {
        if (file.Read(line.data(), 1, line.size()) != line.size()) {
            unlock();
            throw ExceptionEx("TGA Read Error");
        }
        // Bottom-left files store the bottom row first, as the block does.
        BYTE* out = bits + (topLeft ? height - 1 - r : r) * stride;
        // Equal depths allow a straight copy plus cleared padding. Otherwise each index is
        // replaced by its four map bytes, and rows of width * 4 bytes need no padding.
        if (outDepth == depth) {
            std::memcpy(out, line.data(), line.size());
            std::memset(out + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
        } else {
            for (LONG x = 0; x < width; ++x) std::memcpy(out + x * 4, map[line[static_cast<size_t>(x)]], 4);
        }
    }
    unlock();
    return true;
}
