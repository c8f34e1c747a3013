/*
 * Turns an image in a file into two memory blocks, a header area and pixel rows, and later copies
 * those pixels out in a caller's layout. Load lets readers try the file from the given offset
 * until one accepts it; if a std::exception ends the attempt, it frees the blocks and throws one
 * combined message. GetImageSize and CopyPixelsTo work only from those blocks, so they need a
 * successful Load first. Copying takes each row through a BGRA form and a packer chosen by format
 * code, unless both layouts already match.
 */
#include "graphic/GraphicLoader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "graphic/CFile.h"
#include "graphic/ExceptionEx.h"
#include "graphic/GraphicTypes.h"
#include "graphic/ImageLimits.h"

CGraphicLoader::CGraphicLoader() = default;

CGraphicLoader::~CGraphicLoader() { FreeBlocks(); }

// Clearing each handle after the free makes a second call harmless: Load calls this on failure and
// the destructor calls it again.
void CGraphicLoader::FreeBlocks()
{
    if (infoBlock) {
        LocalFree(infoBlock);
        infoBlock = nullptr;
    }
    if (bitsBlock) {
        LocalFree(bitsBlock);
        bitsBlock = nullptr;
    }
}

bool AllocateImageBlocks(CGraphicLoader& loader, SIZE_T infoBytes, SIZE_T bitsBytes)
{
    // Both handles are stored before the result is checked, so when only one allocation succeeds
    // FreeBlocks can still find it.
    loader.infoBlock = LocalAlloc(LMEM_MOVEABLE, infoBytes);
    loader.bitsBlock = LocalAlloc(LMEM_MOVEABLE, bitsBytes);
    return loader.infoBlock && loader.bitsBlock;
}

void FillInfoHeader(BITMAPINFOHEADER* header, LONG width, LONG height, WORD bitCount, DWORD sizeImage)
{
    std::memset(header, 0, sizeof *header);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = bitCount;
    header->biCompression = 0;
    header->biSizeImage = sizeImage;
}

void CGraphicLoader::Load(const char* path, LONG offset, const char* plugInDirectory)
{
    const char* inner = nullptr;
    // Owns the message text, because the exception behind e.what() is gone once its handler ends,
    // while inner is still used after it.
    std::string caught;
    try {
        CFile file(path, "rb");
        if (!file.handle) {
            // Only regular files are images; a folder or a pipe is said to be one.
            if (file.refusal == CFile::Refusal::folder) throw ExceptionEx("File Is A Folder");
            if (file.refusal == CFile::Refusal::notRegular) throw ExceptionEx("File Not Regular");
            throw ExceptionEx("File Not Found");
        }
        bool read = false;
        // A negative offset names no position in the file.
        if (offset < 0) throw ExceptionEx("Picture Format Error");
        if (plugInDirectory) {
            std::fseek(file.handle, offset, SEEK_SET);
            read = ReadWithPlugIns(file, plugInDirectory);
        } else {
            // TGA comes last because the format has no signature at its start, whereas the others
            // can be recognised by their first bytes.
            bool (CGraphicLoader::*const readers[])(CFile&) = {&CGraphicLoader::ReadBmp, &CGraphicLoader::ReadJpeg,
                                                               &CGraphicLoader::ReadPng, &CGraphicLoader::ReadTga};
            for (auto reader : readers) {
                // A reader may have consumed bytes before refusing, so every try starts again at
                // the offset. A reader that throws ends the search, so a damaged BMP is never
                // offered to the JPEG reader.
                if (std::fseek(file.handle, offset, SEEK_SET) != 0) break;
                if ((this->*reader)(file)) {
                    read = true;
                    break;
                }
            }
        }
        if (!read) throw ExceptionEx("Picture Format Error");
        return;
    } catch (const std::bad_alloc&) {
        inner = "bad allocation";
    } catch (const std::exception& e) {
        // Copying the text can itself run out of memory; without the inner try that exception
        // would leave Load before FreeBlocks is reached.
        try {
            caught = e.what();
            inner = caught.c_str();
        } catch (...) {
            inner = "bad allocation";
        }
    }
    // A refused image leaves nothing behind.
    FreeBlocks();
    throw ExceptionEx("ErrorMsg=%s\nFile=%s\nOffset=%d", inner, path ? path : "", static_cast<int>(offset));
}

namespace {

// Locks a block for the lifetime of the guard.
class BlockLock {
  public:
    explicit BlockLock(HLOCAL block) : handle(block), data(block ? static_cast<BYTE*>(LocalLock(block)) : nullptr) {}
    ~BlockLock()
    {
        if (data) LocalUnlock(handle);
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;
    HLOCAL handle;
    BYTE* data;
};

// Where the colour table of an info block starts: behind the header the block
// names when that is a known header size, else behind the first 40 bytes.
size_t ColourTableOffset(const BITMAPINFOHEADER& h, size_t infoSize)
{
    // The result never exceeds infoSize as long as the caller has checked for at least 40 bytes. A
    // header claiming 124 bytes in a 100-byte block ends up at 40.
    switch (h.biSize) {
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        if (h.biSize <= infoSize) return h.biSize;
        break;
    default: break;
    }
    return sizeof(BITMAPINFOHEADER);
}

// One BGRA row into the destination layout.
using PackRow = void (*)(const BYTE* bgra, BYTE* out, LONG width);

// Keeps the top bits of each channel without rounding and stacks them as alpha, red, green, blue
// from the high end. With 5, 6, 5, 0 bits, blue 0, green 128 and red 255 become 0, 32 and 31, so
// the word is 0xFC00.
inline WORD Pack16(const BYTE* p, int rBits, int gBits, int bBits, int aBits)
{
    unsigned v = 0;
    if (aBits) v = static_cast<unsigned>(p[3] >> (8 - aBits));
    v = (v << rBits) | static_cast<unsigned>(p[2] >> (8 - rBits));
    v = (v << gBits) | static_cast<unsigned>(p[1] >> (8 - gBits));
    v = (v << bBits) | static_cast<unsigned>(p[0] >> (8 - bBits));
    return static_cast<WORD>(v);
}

template <int R, int G, int B, int A> void PackWords(const BYTE* bgra, BYTE* out, LONG width)
{
    for (LONG x = 0; x < width; ++x, bgra += 4, out += 2) {
        const WORD v = Pack16(bgra, R, G, B, A);
        out[0] = static_cast<BYTE>(v);
        out[1] = static_cast<BYTE>(v >> 8);
    }
}

void PackR8G8B8(const BYTE* bgra, BYTE* out, LONG width)
{
    for (LONG x = 0; x < width; ++x, bgra += 4, out += 3) {
        out[0] = bgra[0];
        out[1] = bgra[1];
        out[2] = bgra[2];
    }
}

// CopyPixelsTo also compares against this function's address to know that BGRA can be built in the
// destination without a row buffer.
void PackBGRA(const BYTE* bgra, BYTE* out, LONG width) { std::memcpy(out, bgra, static_cast<size_t>(width) * 4); }

void PackR3G3B2(const BYTE* bgra, BYTE* out, LONG width)
{
    for (LONG x = 0; x < width; ++x, bgra += 4) *out++ = static_cast<BYTE>(Pack16(bgra, 3, 3, 2, 0));
}

void PackA8R3G3B2(const BYTE* bgra, BYTE* out, LONG width)
{
    for (LONG x = 0; x < width; ++x, bgra += 4, out += 2) {
        out[0] = static_cast<BYTE>(Pack16(bgra, 3, 3, 2, 0));
        out[1] = bgra[3];
    }
}

struct FormatInfo {
    PackRow pack;
    int bytes;
    BYTE opaqueAlpha;  // alpha field for sources without alpha
};

// On an unknown code info is left unset. X and A layouts share packers and differ in the alpha fed
// in: through PackWords<5, 5, 5, 1>, 255 sets bit 15 and 0 clears it.
bool LookupFormat(LONG format, FormatInfo* info)
{
    switch (format) {
    case PIXEL_R8G8B8: *info = {PackR8G8B8, 3, 0}; return true;
    case PIXEL_A8R8G8B8: *info = {PackBGRA, 4, 255}; return true;
    case PIXEL_X8R8G8B8: *info = {PackBGRA, 4, 0}; return true;
    case PIXEL_R5G6B5: *info = {PackWords<5, 6, 5, 0>, 2, 0}; return true;
    case PIXEL_X1R5G5B5: *info = {PackWords<5, 5, 5, 1>, 2, 0}; return true;
    case PIXEL_A1R5G5B5: *info = {PackWords<5, 5, 5, 1>, 2, 255}; return true;
    case PIXEL_A4R4G4B4: *info = {PackWords<4, 4, 4, 4>, 2, 255}; return true;
    case PIXEL_R3G3B2: *info = {PackR3G3B2, 1, 0}; return true;
    case PIXEL_A8R3G3B2: *info = {PackA8R3G3B2, 2, 255}; return true;
    case PIXEL_X4R4G4B4: *info = {PackWords<4, 4, 4, 4>, 2, 0}; return true;
    // No packer is needed: the only source accepted for P8 is 8-bit, and that is copied directly.
    case PIXEL_P8: *info = {nullptr, 1, 0}; return true;
    default: return false;
    }
}

}  // namespace

int CGraphicLoader::GetImageSize(LONG* size)
{
    if (!size || !infoBlock) return 0;
    BlockLock info(infoBlock);
    if (!info.data || LocalSize(infoBlock) < sizeof(BITMAPINFOHEADER)) return 0;
    BITMAPINFOHEADER h;
    std::memcpy(&h, info.data, sizeof h);
    size[0] = h.biWidth;
    // A top-down image (a plug-in may return one) has the same size.
    size[1] = h.biHeight == INT32_MIN ? 0 : (h.biHeight < 0 ? -h.biHeight : h.biHeight);
    return 1;
}

bool CGraphicLoader::CanCopyPixels(LONG format)
{
    BYTE probe[4];
    return CopyPixelsTo(probe, 0, format, /*dryRun=*/true);
}

bool CGraphicLoader::CopyPixelsTo(void* destination, LONG pitch, LONG format)
{
    return CopyPixelsTo(destination, pitch, format, false);
}

// All checks on the blocks come before the dryRun return, so a real copy can then fail only on
// allocating the row buffer. The pitch and the size of destination are not checked: the caller
// must provide room for every row.
bool CGraphicLoader::CopyPixelsTo(void* destination, LONG pitch, LONG format, bool dryRun)
{
    if (!destination || !infoBlock || !bitsBlock) return false;
    FormatInfo out;
    if (!LookupFormat(format, &out)) return false;
    BlockLock info(infoBlock);
    BlockLock bits(bitsBlock);
    if (!info.data || !bits.data) return false;
    const size_t infoSize = LocalSize(infoBlock);
    if (infoSize < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, info.data, sizeof h);
    const int bitCount = h.biBitCount;
    if (bitCount != 8 && bitCount != 24 && bitCount != 32) return false;
    if (format == PIXEL_P8 && bitCount != 8) return false;
    const bool topDown = h.biHeight < 0;
    const std::int64_t width = h.biWidth;
    // Widened before negating, because the most negative LONG has no positive counterpart; as
    // 2147483648 it is then refused by the size check.
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
    if (!ImageSizeAllowed(width, height)) return false;
    // Rows of 8/24/32-bit images round their byte count up to 4.
    const std::int64_t stride = (width * (bitCount / 8) + 3) & ~std::int64_t{3};
    // For 5 x 4 pixels at 24 bits, stride is 16 rather than 15, so the block must hold 64 bytes. A
    // larger block is accepted.
    if (static_cast<std::int64_t>(LocalSize(bitsBlock)) < stride * height) return false;
    const LONG w = static_cast<LONG>(width);
    const LONG rows = static_cast<LONG>(height);
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(bitCount / 8);
    if (dryRun) return true;

    // Colour table, missing entries black, so any index stays inside the block.
    BYTE table[256][4] = {};
    if (bitCount == 8) {
        const size_t at = ColourTableOffset(h, infoSize);
        // With a 104-byte info block and a 40-byte header, 64 bytes remain, giving 16 entries;
        // indexes 16 to 255 stay black.
        const size_t entries = std::min<size_t>(256, (infoSize - at) / 4);
        std::memcpy(table, info.data + at, entries * 4);
    }

    std::vector<BYTE> row;
    const bool direct = (bitCount == 8 && format == PIXEL_P8) || (bitCount == 24 && format == PIXEL_R8G8B8) ||
                        (bitCount == 32 && (format == PIXEL_A8R8G8B8 || format == PIXEL_X8R8G8B8));
    if (!direct && out.pack != PackBGRA) {
        try {
            row.resize(static_cast<size_t>(w) * 4);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    BYTE* dst = static_cast<BYTE*>(destination);
    for (LONG y = 0; y < rows; ++y, dst += pitch) {
        // Output runs top to bottom, so a bottom-up image of 4 rows starts with source row 3.
        const LONG sourceRow = topDown ? y : rows - 1 - y;
        const BYTE* src = bits.data + static_cast<std::int64_t>(sourceRow) * stride;
        if (direct) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        // 32-bit layouts take the expansion straight into the destination.
        const bool straight = out.pack == PackBGRA;
        BYTE* p = straight ? dst : row.data();
        if (bitCount == 8) {
            for (LONG x = 0; x < w; ++x, p += 4) {
                const BYTE* c = table[src[x]];
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] = out.opaqueAlpha;
            }
        } else if (bitCount == 24) {
            for (LONG x = 0; x < w; ++x, p += 4, src += 3) {
                p[0] = src[0];
                p[1] = src[1];
                p[2] = src[2];
                p[3] = out.opaqueAlpha;
            }
        } else {
            // The source's own alpha is kept here, and p is the row buffer, since 32-bit to 32-bit
            // copies took the direct path.
            std::memcpy(p, src, static_cast<size_t>(w) * 4);
        }
        if (!straight) out.pack(row.data(), dst, w);
    }
    return true;
}
