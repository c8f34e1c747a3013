// The two formats written directly: BMP and uncompressed TGA 2.0.
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "graphic/CFile.h"
#include "graphic/GraphicSaver.h"

const char* const tgaAuthorComment = "https://tovalune.example/";

namespace {

// Low byte first whatever the machine's order, and without alignment needs; bits above the 16th
// are dropped.
void Put16(BYTE* p, unsigned v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, unsigned v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// The whole block, or false.
bool Put(const void* data, size_t size, size_t count, std::FILE* stream)
{
    return std::fwrite(data, size, count, stream) == count;
}

// Any format other than these two counts as 32-bit.
int BitCount(LONG format) { return format == PIXEL_P8 ? 8 : format == PIXEL_R8G8B8 ? 24 : 32; }

}  // namespace

bool CGraphicSaver::WriteBmp(CFile& file, const SaveBuffer& buffer)
{
    const bool palette = buffer.format == PIXEL_P8;
    // 14 bytes of file header plus 40 of info header make 54; a palette adds 256 * 4 = 1024,
    // giving 1078.
    const unsigned offBits = palette ? 1078 : 54;
    BYTE h[54] = {};
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<unsigned>(buffer.size) + offBits);
    Put32(h + 10, offBits);
    Put32(h + 14, 40);
    Put32(h + 18, static_cast<unsigned>(buffer.width));
    // A positive height declares the bottom row first. The pixels go out as one unchanged block,
    // so the buffer must already hold bottom-up rows padded to four bytes.
    Put32(h + 22, static_cast<unsigned>(buffer.height));
    Put16(h + 26, 1);
    Put16(h + 28, static_cast<unsigned>(BitCount(buffer.format)));
    Put32(h + 34, static_cast<unsigned>(buffer.size));
    if (!Put(h, 1, sizeof h, file.handle)) return false;
    if (palette && !Put(buffer.palette, 4, 256, file.handle)) return false;
    return Put(buffer.data, 1, static_cast<size_t>(buffer.size), file.handle);
}

bool CGraphicSaver::WriteTga(CFile& file, const SaveBuffer& buffer)
{
    const int bits = BitCount(buffer.format);
    const bool mapped = bits == 8;
    BYTE h[18] = {};
    h[1] = mapped ? 1 : 0;
    h[2] = mapped ? 1 : 2;
    // The map always has 256 entries of 24 bits, matching the 768 bytes written below.
    Put16(h + 5, mapped ? 256 : 0);
    h[7] = mapped ? 24 : 0;
    Put16(h + 12, static_cast<unsigned>(buffer.width) & 0xFFFF);
    Put16(h + 14, static_cast<unsigned>(buffer.height) & 0xFFFF);
    h[16] = static_cast<BYTE>(bits);
    // The low bits give the number of alpha bits per pixel. The origin bits stay 0, meaning
    // bottom-left, so rows can be written in the buffer's own order.
    h[17] = bits == 32 ? 8 : 0;
    if (!Put(h, 1, sizeof h, file.handle)) return false;
    if (mapped) {
        BYTE map[768];
        for (int i = 0; i < 256; ++i) {
            map[i * 3] = buffer.palette[i].rgbBlue;
            map[i * 3 + 1] = buffer.palette[i].rgbGreen;
            map[i * 3 + 2] = buffer.palette[i].rgbRed;
        }
        if (!Put(map, 1, sizeof map, file.handle)) return false;
    }
    // TGA rows have no padding: at 5 pixels of 24 bits, 15 bytes of a 16-byte pitch are written.
    const size_t rowBytes = static_cast<size_t>(buffer.width) * static_cast<size_t>(bits / 8);
    for (LONG r = 0; r < buffer.height; ++r)
        if (!Put(buffer.data + static_cast<size_t>(r) * static_cast<size_t>(buffer.pitch), 1, rowBytes, file.handle))
            return false;

    SYSTEMTIME now;
    GetLocalTime(&now);
    BYTE ext[495];
    // The zeros also end the text fields: the name fills bytes 2 to 41 and leaves 42 as its
    // terminator, and the comment fills 43 to 365 and leaves 366.
    std::memset(ext, 0, sizeof ext);
    Put16(ext, 495);
    std::memset(ext + 2, ' ', 40);
    std::memset(ext + 43, ' ', 323);
    // Cut at 323 characters so that a longer text cannot run into the terminator or the time stamp
    // at 367.
    std::memcpy(ext + 43, tgaAuthorComment, std::min<size_t>(std::strlen(tgaAuthorComment), 323));
    // The order is fixed by the format: month, day, year, then the time.
    const unsigned stamp[6] = {now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond};
    for (int i = 0; i < 6; ++i) Put16(ext + 367 + i * 2, stamp[i]);
    std::memset(ext + 379, ' ', 40);
    Put16(ext + 420, now.wHour);
    Put16(ext + 422, now.wMinute);
    Put16(ext + 424, now.wSecond);
    std::memset(ext + 426, ' ', 40);
    Put16(ext + 467, 0x0500);
    ext[494] = bits == 32 ? 3 : 0;
    if (!Put(ext, 1, sizeof ext, file.handle)) return false;

    BYTE footer[26] = {};
    // The extension area follows header, map and pixels directly. A 4 x 4 palette image puts it at
    // 18 + 768 + 16 = 802. Anything new written before it must be added here.
    const std::uint64_t extOffset =
        18 + (mapped ? 768 : 0) + static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(buffer.height);
    Put32(footer, static_cast<unsigned>(extOffset));
    // 18 bytes are the 17 characters and their terminating null, which fill the footer to its 26
    // bytes. Bytes 4 to 7 stay 0: there is no developer area.
    std::memcpy(footer + 8, "TRUEVISION-XFILE.", 18);
    return Put(footer, 1, sizeof footer, file.handle);
}
