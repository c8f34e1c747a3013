// PNG files through libpng. Its errors long-jump back into this reader.
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "graphic/CFile.h"
#include "graphic/ExceptionEx.h"
#include "graphic/GraphicLoader.h"
#include "graphic/ImageLimits.h"

namespace {

constexpr png_alloc_size_t pngChunkLimit = 8000000;

// Failures travel as values because DecodePng must not throw while libpng's jump buffer is in use.
// ReadPng turns them into exceptions once the C-style body has returned and released its
// resources.
enum class PngResult { NotPng, Done, Struct, InfoStruct, Bit, Abort, Size, NoMemory };

// Plain C-style body: setjmp and C++ destructors do not mix.
PngResult DecodePng(CGraphicLoader& loader, std::FILE* stream)
{
    // These eight bytes are consumed here, so libpng must be told about them through
    // png_set_sig_bytes below. On a mismatch the stream is not rewound.
    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, stream) != sizeof signature) return PngResult::NotPng;
    if (png_sig_cmp(signature, 0, sizeof signature) != 0) return PngResult::NotPng;

    // libpng 1.6 accepts only its own version text.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return PngResult::Struct;
    png_infop pngInfo = png_create_info_struct(png);
    if (!pngInfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return PngResult::InfoStruct;
    }
    // volatile applies to the pointers themselves: a plain local changed after setjmp has an
    // indeterminate value after longjmp. Null means "not held", which is how the cleanup branch
    // knows what to release.
    BYTE* volatile info = nullptr;
    BYTE* volatile bits = nullptr;
    png_bytep* volatile rows = nullptr;
    // Abort covers libpng's own errors, which arrive without setting this. Code that knows a more
    // precise reason stores it just before jumping.
    volatile PngResult failure = PngResult::Abort;
    // Every failure from here on lands in this branch, whether libpng raised it or the code below
    // jumped. It unlocks the blocks but does not free them; they stay with the loader.
    if (setjmp(png_jmpbuf(png))) {
        if (info) LocalUnlock(loader.infoBlock);
        if (bits) LocalUnlock(loader.bitsBlock);
        std::free(rows);
        png_destroy_read_struct(&png, &pngInfo, nullptr);
        return failure;
    }
    // Text, suggested-palette and calibration chunks are never used: they are
    // skipped unread instead of being held in memory (a 57-byte file can
    // declare a 2 GiB one). The cap on what libpng allocates for one chunk
    // is set here too rather than left to the library's build.
    static const png_byte unused[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                      's', 'P', 'L', 'T', 0, 'p', 'C', 'A', 'L', 0, 's', 'C', 'A', 'L', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, static_cast<int>(sizeof unused / 5));
    png_set_chunk_malloc_max(png, pngChunkLimit);
    png_init_io(png, stream);
    png_set_sig_bytes(png, 8);
    png_read_info(png, pngInfo);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(png, pngInfo, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

    int bitCount;
    // Output depth of the DIB: one byte per pixel for grey and palette, three or four for true
    // colour. Grey with alpha has no case here and ends as a Bit error.
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: bitCount = 8; break;
    case PNG_COLOR_TYPE_RGB: bitCount = 24; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: bitCount = 32; break;
    default: failure = PngResult::Bit; longjmp(png_jmpbuf(png), 1);
    }
    // Checked before any size is computed from the dimensions or any block is allocated.
    if (!ImageSizeAllowed(width, height)) {
        failure = PngResult::Size;
        longjmp(png_jmpbuf(png), 1);
    }
    // The row sizes below allow one byte per sample, so 16-bit samples have to be cut down or the
    // rows would overrun the block.
    if (bitDepth == 16) png_set_strip_16(png);
    // Low-depth samples arrive one per byte, grey scaled up to 8 bits.
    if (bitDepth < 8) {
        if (colourType == PNG_COLOR_TYPE_GRAY)
            png_set_expand_gray_1_2_4_to_8(png);
        else
            png_set_packing(png);
    }
    double fileGamma = 0;
    const bool gamma = png_get_gAMA(png, pngInfo, &fileGamma) != 0 && fileGamma > 0;
    if (gamma) png_set_gamma(png, 2.2, fileGamma);
    // libpng 1.6 leaves a kept 8-bit palette uncorrected (it corrects one only
    // alongside another transform), so it is corrected here; the copy tells
    // whether libpng already did. Like libpng, a gamma product within 5% of 1
    // changes nothing, so palettes and true-colour pixels always agree.
    png_fixed_point fixedGamma = 0;
    // Fixed point with 100000 as 1.0. A file gamma of 0.45455 gives 45455 * 2.2 = 100001, inside
    // the 5000 threshold, so nothing is corrected; a gamma of 1.0 gives 220000 and is significant.
    // Without a gAMA chunk the product is exactly 1.0.
    const std::int64_t product =
        png_get_gAMA_fixed(png, pngInfo, &fixedGamma) ? std::llround(fixedGamma * 2.2) : PNG_FP_1;
    const bool significant =
        product < PNG_FP_1 - PNG_GAMMA_THRESHOLD_FIXED || product > PNG_FP_1 + PNG_GAMMA_THRESHOLD_FIXED;
    // The snapshot must be taken before png_read_update_info, which is where libpng may change the
    // palette.
    png_color before[256];
    int beforeCount = 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp raw = nullptr;
        if (png_get_PLTE(png, pngInfo, &raw, &beforeCount) && beforeCount > 0 && beforeCount <= 256)
            std::memcpy(before, raw, sizeof(png_color) * static_cast<size_t>(beforeCount));
        else
            beforeCount = 0;
    }
    // Requested before png_read_update_info so that png_read_image runs all passes of an
    // interlaced file.
    png_set_interlace_handling(png);
    png_read_update_info(png, pngInfo);

    png_colorp palette = nullptr;
    int entries = 0;
    png_color corrected[256];
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // A missing palette leaves zero entries, and the cap keeps the loop below inside
        // corrected[256].
        if (!png_get_PLTE(png, pngInfo, &palette, &entries) || entries < 0) entries = 0;
        if (entries > 256) entries = 256;
        if (gamma && significant && entries == beforeCount && entries > 0 &&
            std::memcmp(before, palette, sizeof(png_color) * static_cast<size_t>(entries)) == 0) {
            // For a file gamma of 1.0 the exponent is 1 / 2.2 = 0.4545, so 64 becomes 136, while 0
            // and 255 stay as they are.
            const double exponent = 1.0 / (fileGamma * 2.2);
            BYTE table[256];
            for (int v = 0; v < 256; ++v)
                table[v] = static_cast<BYTE>(std::floor(255.0 * std::pow(v / 255.0, exponent) + 0.5));
            for (int i = 0; i < entries; ++i)
                corrected[i] = png_color{table[palette[i].red], table[palette[i].green], table[palette[i].blue]};
            palette = corrected;
        }
    } else if (colourType == PNG_COLOR_TYPE_GRAY) {
        // palette stays null for grey, which makes the table loop below write a ramp: entry i is
        // the grey level i.
        entries = 256;
    } else {
        // DIB pixels are stored blue first, PNG pixels red first.
        png_set_bgr(png);
    }
    const size_t rowBytes = static_cast<size_t>(bitCount / 8) * width;
    // DIB rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and a
    // stride of 16.
    const size_t stride = (rowBytes + 3) & ~size_t{3};
    if (!AllocateImageBlocks(loader, sizeof(BITMAPINFOHEADER) + 4 * static_cast<size_t>(entries), stride * height))
        longjmp(png_jmpbuf(png), 1);
    info = static_cast<BYTE*>(LocalLock(loader.infoBlock));
    bits = static_cast<BYTE*>(LocalLock(loader.bitsBlock));
    if (!info || !bits) longjmp(png_jmpbuf(png), 1);
    FillInfoHeader(reinterpret_cast<BITMAPINFOHEADER*>(info), static_cast<LONG>(width), static_cast<LONG>(height),
                   static_cast<WORD>(bitCount), static_cast<DWORD>(stride * height));
    BYTE* table = info + sizeof(BITMAPINFOHEADER);
    for (int i = 0; i < entries; ++i, table += 4) {
        if (palette) {
            table[0] = palette[i].blue;
            table[1] = palette[i].green;
            table[2] = palette[i].red;
        } else {
            table[0] = table[1] = table[2] = static_cast<BYTE>(i);
        }
        table[3] = 0;
    }
    // Plain malloc, because a longjmp out of png_read_image would skip a container's destructor.
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!rows) {
        failure = PngResult::NoMemory;
        longjmp(png_jmpbuf(png), 1);
    }
    // PNG delivers the top row first and the DIB stores the bottom row first, so the pointers run
    // backwards: with height 3, rows[0] is at 2 * stride. libpng fills only rowBytes, so the
    // padding is cleared here.
    for (png_uint_32 i = 0; i < height; ++i) {
        rows[i] = bits + static_cast<size_t>(height - 1 - i) * stride;
        std::memset(rows[i] + rowBytes, 0, stride - rowBytes);
    }
    png_read_image(png, rows);
    // Reads the chunks after the pixels; an error there still fails the whole picture.
    png_read_end(png, nullptr);
    LocalUnlock(loader.infoBlock);
    // Each pointer is cleared right after its release, so the cleanup branch could not release it
    // a second time.
    info = nullptr;
    LocalUnlock(loader.bitsBlock);
    bits = nullptr;
    std::free(rows);
    rows = nullptr;
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    return PngResult::Done;
}

}  // namespace

// Returns false only when the signature is absent. Once it has matched, any failure throws.
bool CGraphicLoader::ReadPng(CFile& file)
{
    switch (DecodePng(*this, file.handle)) {
    case PngResult::NotPng: return false;
    case PngResult::Done: return true;
    case PngResult::Struct: throw ExceptionEx("PNG Struct Error");
    case PngResult::InfoStruct: throw ExceptionEx("PNG Info Struct Error");
    case PngResult::Bit: throw ExceptionEx("PNG Bit Error");
    case PngResult::Size: throw ExceptionEx("Image Size Error");
    case PngResult::NoMemory: throw BadAllocation();
    case PngResult::Abort: break;
    }
    throw ExceptionEx("PNG Abort");
}
