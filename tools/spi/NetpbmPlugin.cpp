// A Susie import plug-in for binary Netpbm images: PGM (P5) and PPM (P6)
// with at most 8 bits per sample. Blocks are made with LocalAlloc, as the
// plug-in interface requires; malformed files get an error code.
#include <windows.h>

#include <cstring>
#include <vector>

#include "graphic/ImageLimits.h"
#include "graphic/SusiePlugin.h"

// Turns a binary PGM or PPM image into a bottom-up Windows bitmap, handed over as two LocalAlloc
// blocks: the info header, with a palette for grey images, and the pixel rows. GetPicture wraps
// its input in a FileSource or a MemorySource, so Decode reads both through one interface. Decode
// parses the header, checks the data length and loads the samples before it allocates the output.
// IsSupported shares HasMagic with Decode, so its yes promises a matching signature, not a
// readable image. No mutable state outlives a call.
#define SPI_EXPORT extern "C" __attribute__((visibility("default")))

SPI_EXPORT int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength);
SPI_EXPORT int WINAPI IsSupported(LPCSTR fileName, DWORD dw);
SPI_EXPORT int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flags, HLOCAL* info, HLOCAL* bits,
                                 SusieProgressCallback progress, LONG_PTR data);

namespace {

// A header with long comments still fits; anything longer is refused.
constexpr size_t maxHeader = 4096;

struct Header {
    int channels = 0;  // 1 (P5) or 3 (P6)
    long width = 0;
    long height = 0;
    long maxValue = 0;
    size_t dataOffset = 0;  // from the image start
};

bool IsSpace(BYTE c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The whitespace after the digit is part of the test, so text that starts with "P55" is not taken
// for an image.
bool HasMagic(const BYTE* p, size_t n)
{
    return n >= 3 && p[0] == 'P' && (p[1] == '5' || p[1] == '6') && IsSpace(p[2]);
}

// Parses "P5|P6 <ws> width <ws> height <ws> maxval <one ws>" with '#' comments.
bool ParseHeader(const BYTE* p, size_t n, Header* h)
{
    if (!HasMagic(p, n)) return false;
    h->channels = p[1] == '5' ? 1 : 3;
    size_t at = 2;
    long values[3];
    for (long& v : values) {
        // Whitespace and comments may alternate before a number, so skipping repeats until neither
        // is found. A comment stops at its line end, which the next round skips as whitespace.
        for (;;) {
            while (at < n && IsSpace(p[at])) ++at;
            if (at < n && p[at] == '#') {
                while (at < n && p[at] != '\n' && p[at] != '\r') ++at;
                continue;
            }
            break;
        }
        if (at >= n || p[at] < '0' || p[at] > '9') return false;
        v = 0;
        while (at < n && p[at] >= '0' && p[at] <= '9') {
            v = v * 10 + (p[at] - '0');
            // Checked after each digit, so v never exceeds 1000000 * 10 + 9 = 10000009 and cannot
            // overflow a 32-bit long, however many digits follow.
            if (v > 1000000) return false;
            ++at;
        }
    }
    // Also refuses a maxval cut off by the end of the buffer, whose remaining digits would
    // otherwise be lost.
    if (at >= n || !IsSpace(p[at])) return false;
    h->width = values[0];
    h->height = values[1];
    h->maxValue = values[2];
    // Exactly one whitespace byte is skipped, because a first sample of 10 or 32 looks like
    // whitespace too. For "P5 2 2 255 " at stops at 10 and the samples begin at 11.
    h->dataOffset = at + 1;
    return h->maxValue >= 1 && h->maxValue <= 255 && ImageSizeAllowed(h->width, h->height);
}

// Where the image comes from: a file at an offset, or a memory block.
class Source {
  public:
    virtual ~Source() = default;
    // Reads up to n bytes at position pos of the image; the count read.
    virtual size_t ReadAt(size_t pos, BYTE* out, size_t n) = 0;
    virtual size_t Size() = 0;  // bytes from the image start to the end
};

class FileSource final : public Source {
  public:
    FileSource(LPCSTR name, LONG_PTR offset) : start(offset)
    {
        file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~FileSource() override
    {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    // The constructor cannot report failure, so this must hold before any read. A negative start
    // is refused here because ReadAt and Size convert it to unsigned.
    bool Open() const { return file != INVALID_HANDLE_VALUE && start >= 0; }
    size_t ReadAt(size_t pos, BYTE* out, size_t n) override
    {
        const ULONGLONG at = static_cast<ULONGLONG>(start) + pos;
        LONG high = static_cast<LONG>(at >> 32);
        // 0xFFFFFFFF can also be the low half of a valid position, so only the last error tells
        // failure from success.
        if (SetFilePointer(file, static_cast<LONG>(at & 0xFFFFFFFFu), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
            GetLastError() != NO_ERROR)
            return 0;
        size_t done = 0;
        // ReadFile takes a 32-bit count and may deliver less than asked, so the read goes on in
        // pieces of at most 1 GiB until n bytes, the end of the file or an error.
        while (done < n) {
            const DWORD chunk = static_cast<DWORD>(n - done > 0x40000000 ? 0x40000000 : n - done);
            DWORD got = 0;
            if (!ReadFile(file, out + done, chunk, &got, nullptr) || got == 0) break;
            done += got;
        }
        return done;
    }
    size_t Size() override
    {
        DWORD high = 0;
        const DWORD low = GetFileSize(file, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
        const ULONGLONG size = (static_cast<ULONGLONG>(high) << 32) | low;
        // An offset at or past the end of the file gives 0 instead of a wrapped difference.
        return size > static_cast<ULONGLONG>(start) ? static_cast<size_t>(size - static_cast<ULONGLONG>(start)) : 0;
    }

  private:
    HANDLE file;
    LONG_PTR start;
};

// Borrows the caller's block without copying or freeing it, so the block must outlive this object.
class MemorySource final : public Source {
  public:
    MemorySource(const BYTE* p, size_t n) : data(p), size(n) {}
    size_t ReadAt(size_t pos, BYTE* out, size_t n) override
    {
        // Must come before the subtraction below, which would wrap for a position past the end.
        if (pos >= size) return 0;
        if (n > size - pos) n = size - pos;
        std::memcpy(out, data + pos, n);
        return n;
    }
    size_t Size() override { return size; }

  private:
    const BYTE* data;
    size_t size;
};

// Writes the two outputs only on success; the caller then owns both blocks. A wrong signature
// gives SPI_UNKNOWN_FORMAT, while a right one with a bad header or too few samples gives
// SPI_BROKEN_DATA.
int Decode(Source& source, HLOCAL* infoOut, HLOCAL* bitsOut)
{
    BYTE head[maxHeader];
    const size_t headBytes = source.ReadAt(0, head, sizeof head);
    Header h;
    if (!HasMagic(head, headBytes)) return SPI_UNKNOWN_FORMAT;
    if (!ParseHeader(head, headBytes, &h)) return SPI_BROKEN_DATA;
    const size_t width = static_cast<size_t>(h.width);
    const size_t height = static_cast<size_t>(h.height);
    const size_t rowBytes = width * static_cast<size_t>(h.channels);
    const size_t dataBytes = rowBytes * height;
    const size_t available = source.Size();
    // Comparing with dataOffset first keeps the subtraction from wrapping. A short file is refused
    // before memory is reserved for its claimed size; extra bytes after the samples are accepted.
    if (available < h.dataOffset || available - h.dataOffset < dataBytes) return SPI_BROKEN_DATA;

    std::vector<BYTE> samples;
    try {
        samples.resize(dataBytes);
    } catch (...) {
        return SPI_NO_MEMORY;
    }
    if (source.ReadAt(h.dataOffset, samples.data(), dataBytes) != dataBytes) return SPI_FILE_READ_ERROR;

    const int bitCount = h.channels == 1 ? 8 : 24;
    // Bitmap rows are padded to a multiple of four bytes: a PPM row of 5 pixels has 15 bytes and a
    // stride of 16. The padding stays zero from LMEM_ZEROINIT.
    const size_t stride = (rowBytes + 3) & ~size_t{3};
    const size_t infoBytes = sizeof(BITMAPINFOHEADER) + (bitCount == 8 ? 1024 : 0);
    HLOCAL info = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, infoBytes);
    HLOCAL bits = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, stride * height);
    BYTE* pi = info ? static_cast<BYTE*>(LocalLock(info)) : nullptr;
    BYTE* pb = bits ? static_cast<BYTE*>(LocalLock(bits)) : nullptr;
    // Either allocation or either lock may have failed, so each block is unlocked and freed only
    // as far as it got.
    if (!pi || !pb) {
        if (pi) LocalUnlock(info);
        if (pb) LocalUnlock(bits);
        if (info) LocalFree(info);
        if (bits) LocalFree(bits);
        return SPI_NO_MEMORY;
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(pi);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = static_cast<LONG>(width);
    header->biHeight = static_cast<LONG>(height);
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(bitCount);
    header->biSizeImage = static_cast<DWORD>(stride * height);
    if (bitCount == 8) {
        header->biClrUsed = 256;
        // The palette follows the 40-byte header with four bytes per entry. Equal blue, green and
        // red make entry i the grey level i; the fourth byte stays zero.
        for (int i = 0; i < 256; ++i) pi[40 + i * 4] = pi[41 + i * 4] = pi[42 + i * 4] = static_cast<BYTE>(i);
    }
    // Samples above maxval are clamped; smaller ranges are scaled up to 8 bits.
    BYTE scale[256];
    // Adding half of maxValue rounds to nearest: with maxval 15, sample 7 becomes (1785 + 7) / 15
    // = 119 and sample 15 becomes 255. The table covers every byte value, so a sample above maxval
    // cannot index outside it.
    for (int v = 0; v < 256; ++v)
        scale[v] = static_cast<BYTE>(v >= h.maxValue ? 255 : (v * 255 + h.maxValue / 2) / h.maxValue);
    for (size_t y = 0; y < height; ++y) {
        const BYTE* in = samples.data() + y * rowBytes;
        BYTE* out = pb + (height - 1 - y) * stride;  // bottom-up
        if (h.channels == 1) {
            for (size_t x = 0; x < width; ++x) out[x] = scale[in[x]];
        } else {
            for (size_t x = 0; x < width; ++x) {
                // Netpbm stores red, green, blue and the bitmap wants blue, green, red, so the
                // outer two samples change places.
                out[x * 3] = scale[in[x * 3 + 2]];
                out[x * 3 + 1] = scale[in[x * 3 + 1]];
                out[x * 3 + 2] = scale[in[x * 3]];
            }
        }
    }
    LocalUnlock(info);
    LocalUnlock(bits);
    *infoOut = info;
    *bitsOut = bits;
    return SPI_SUCCESS;
}

// Cuts the text to fit and always terminates it; the count returned leaves out the NUL. "00IN"
// with length 3 gives "00" and 2.
int CopyText(const char* text, LPSTR buffer, int length)
{
    if (!buffer || length <= 0) return 0;
    int n = static_cast<int>(std::strlen(text));
    if (n > length - 1) n = length - 1;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

}  // namespace

SPI_EXPORT int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength)
{
    // Indexed by infoNumber: the interface version and type, the plug-in's name, then the file
    // patterns and description of its one format.
    static const char* const info[] = {"00IN", "Tovalune Netpbm import 1.0", "*.pgm;*.ppm;*.pnm",
                                       "Netpbm images (binary PGM/PPM)"};
    if (infoNumber < 0 || infoNumber >= 4) return 0;
    return CopyText(info[infoNumber], buffer, bufferLength);
}

SPI_EXPORT int WINAPI IsSupported(LPCSTR /*fileName*/, DWORD dw)
{
    BYTE head[3];
    // Windows maps nothing in the lowest 64 KiB, so a value with a zero high word cannot be an
    // address and is taken as a handle.
    if (HIWORD(dw) == 0) {
        // A file handle positioned at the image; only the magic is read.
        DWORD got = 0;
        HANDLE file = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(dw));
        if (!ReadFile(file, head, sizeof head, &got, nullptr) || got != sizeof head) return 0;
        return HasMagic(head, got) ? 1 : 0;
    }
    // Otherwise the value is the address of the file's first bytes, which a
    // 32-bit value can only hold in a 32-bit process.
    if (sizeof(void*) > 4) return 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(dw));
    return HasMagic(p, 3) ? 1 : 0;
}

// The low three bits of flags choose the input and with it the meaning of len: for 0, buf is a
// file name and len the image's offset in it; for 1, buf is the image itself and len its size.
SPI_EXPORT int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flags, HLOCAL* info, HLOCAL* bits,
                                 SusieProgressCallback /*progress*/, LONG_PTR /*data*/)
{
    if (!buf || !info || !bits) return SPI_INTERNAL_ERROR;
    try {
        if ((flags & 7) == 0) {
            FileSource source(buf, len);
            if (!source.Open()) return SPI_FILE_READ_ERROR;
            return Decode(source, info, bits);
        }
        if ((flags & 7) == 1) {
            if (len < 0) return SPI_INTERNAL_ERROR;
            MemorySource source(reinterpret_cast<const BYTE*>(buf), static_cast<size_t>(len));
            return Decode(source, info, bits);
        }
        return SPI_NOT_IMPLEMENTED;
    } catch (...) {
        return SPI_INTERNAL_ERROR;
    }
}
