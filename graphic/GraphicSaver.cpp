/*
 * Converts a caller's pixels into one of three plain layouts and hands them to the writer for the
 * chosen file format. Save checks the arguments, lists row pointers from the bottom of the picture
 * up, and passes them to ConvertForSave, which allocates the buffer that the writer then receives.
 * Save frees that buffer on every path after a successful conversion. The target is replaced only
 * by the final Commit, and the return value is the distance the file position moved.
 */
#include "graphic/GraphicSaver.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "graphic/CFile.h"
#include "graphic/ImageLimits.h"

namespace {

struct Expansion {
    BYTE five[32];
    BYTE six[64];
};

// floor(v * 255 / (2^n - 1)) for the narrow channels.
void BuildExpansion(Expansion* e)
{
    // Both ends map exactly, 0 to 0 and 31 to 255, while 16 gives 4080 / 31, cut to 131.
    for (int v = 0; v < 32; ++v) e->five[v] = static_cast<BYTE>(v * 255 / 31);
    for (int v = 0; v < 64; ++v) e->six[v] = static_cast<BYTE>(v * 255 / 63);
}
// The same rule with 7 and 3 as divisors: 3 * 255 / 7 is cut to 109.
constexpr BYTE three[8] = {0, 36, 72, 109, 145, 182, 218, 255};
constexpr BYTE two[4] = {0, 85, 170, 255};

// One source row into blue, green, red, alpha.
void ExpandRow(LONG format, const BYTE* s, BYTE* out, LONG width, const Expansion& e, const RGBQUAD* palette)
{
    // s moves by the source pixel size inside each case; palette is read for PIXEL_P8 alone.
    for (LONG x = 0; x < width; ++x, out += 4) {
        unsigned v;
        switch (format) {
        case PIXEL_R8G8B8:
            out[0] = s[0], out[1] = s[1], out[2] = s[2], out[3] = 255;
            s += 3;
            break;
        case PIXEL_A8R8G8B8:
        case PIXEL_X8R8G8B8:
            std::memcpy(out, s, 4);
            s += 4;
            break;
        case PIXEL_R5G6B5:
            v = static_cast<unsigned>(s[0] | (s[1] << 8));
            // For the bytes 00 FC, v is 0xFC00: blue 0, green 32 and red 31, which the tables turn
            // into 0, 129 and 255.
            out[0] = e.five[v & 31], out[1] = e.six[(v >> 5) & 63], out[2] = e.five[(v >> 11) & 31], out[3] = 255;
            s += 2;
            break;
        case PIXEL_X1R5G5B5:
        case PIXEL_A1R5G5B5:
            v = static_cast<unsigned>(s[0] | (s[1] << 8));
            out[0] = e.five[v & 31], out[1] = e.five[(v >> 5) & 31], out[2] = e.five[(v >> 10) & 31];
            out[3] = (v & 0x8000) ? 255 : 0;
            s += 2;
            break;
        case PIXEL_A4R4G4B4:
        case PIXEL_X4R4G4B4:
            v = static_cast<unsigned>(s[0] | (s[1] << 8));
            // Multiplying by 17 repeats the four bits in both halves of the byte, so 8 becomes 136
            // and 15 becomes 255.
            out[0] = static_cast<BYTE>((v & 15) * 17), out[1] = static_cast<BYTE>(((v >> 4) & 15) * 17);
            out[2] = static_cast<BYTE>(((v >> 8) & 15) * 17), out[3] = static_cast<BYTE>(((v >> 12) & 15) * 17);
            s += 2;
            break;
        case PIXEL_R3G3B2:
            v = s[0];
            out[0] = two[v & 3], out[1] = three[(v >> 2) & 7], out[2] = three[(v >> 5) & 7], out[3] = 255;
            s += 1;
            break;
        case PIXEL_A8R3G3B2:
            v = s[0];
            out[0] = two[v & 3], out[1] = three[(v >> 2) & 7], out[2] = three[(v >> 5) & 7], out[3] = s[1];
            s += 2;
            break;
        default: {  // PIXEL_P8
            const RGBQUAD& c = palette[s[0]];
            out[0] = c.rgbBlue, out[1] = c.rgbGreen, out[2] = c.rgbRed, out[3] = 255;
            s += 1;
            break;
        }
        }
    }
}

// ConvertForSave must ask this first, because ExpandRow treats any code it does not list as a
// palette index.
bool SourceFormatKnown(LONG format)
{
    switch (format) {
    case PIXEL_R8G8B8:
    case PIXEL_A8R8G8B8:
    case PIXEL_X8R8G8B8:
    case PIXEL_R5G6B5:
    case PIXEL_X1R5G5B5:
    case PIXEL_A1R5G5B5:
    case PIXEL_A4R4G4B4:
    case PIXEL_R3G3B2:
    case PIXEL_A8R3G3B2:
    case PIXEL_X4R4G4B4:
    case PIXEL_P8: return true;
    default: return false;
    }
}

bool ValidCombination(const GraphicSaveOptions& o)
{
    const bool depthOk = o.depth == GRAPHIC_DEPTH_8 || o.depth == GRAPHIC_DEPTH_24 || o.depth == GRAPHIC_DEPTH_32;
    switch (o.format) {
    case GRAPHIC_FORMAT_BMP:
    case GRAPHIC_FORMAT_PNG:
    case GRAPHIC_FORMAT_TGA: return depthOk;
    // JPEG takes only the 24-bit buffer, since JFIF carries neither a palette nor alpha.
    case GRAPHIC_FORMAT_JPEG: return o.depth == GRAPHIC_DEPTH_24;
    default: return false;
    }
}

}  // namespace

// result is written only on success, and its data must then be released with std::free. rows needs
// image.height pointers, each to at least width source pixels. The palette is passed on as the
// caller's pointer, so it must outlive the write.
bool CGraphicSaver::ConvertForSave(const GraphicSaveOptions& options, const GraphicImage& image,
                                   const BYTE* const* rows, SaveBuffer* result)
{
    if (!rows || !result || !SourceFormatKnown(image.format)) return false;
    if (!ImageSizeAllowed(image.width, image.height)) return false;
    const std::int64_t width = image.width;
    std::int64_t pitch;
    LONG format;
    if (options.depth == GRAPHIC_DEPTH_8) {
        // Colours are never reduced to a palette here: 8-bit output needs an 8-bit source.
        if (image.format != PIXEL_P8 || !image.palette) return false;
        pitch = (width + 3) & ~std::int64_t{3};
        format = PIXEL_P8;
    } else if (options.depth == GRAPHIC_DEPTH_24) {
        pitch = (width * 3 + 3) & ~std::int64_t{3};
        format = PIXEL_R8G8B8;
    } else if (options.depth == GRAPHIC_DEPTH_32) {
        pitch = width * 4;
        format = PIXEL_A8R8G8B8;
    } else {
        return false;
    }
    if (image.format == PIXEL_P8 && !image.palette) return false;
    // The size limit allows 2^28 pixels and no layout spends more than 4 bytes a pixel, padding
    // included, so size stays within 2^30 and fits a LONG.
    const size_t size = static_cast<size_t>(pitch * image.height);
    BYTE* data = static_cast<BYTE*>(std::calloc(size ? size : 1, 1));  // padding bytes stay 0
    if (!data) return false;
    std::vector<BYTE> line;
    if (format != PIXEL_P8) {
        try {
            line.resize(static_cast<size_t>(width) * 4);
        } catch (const std::bad_alloc&) {
            std::free(data);
            return false;
        }
    }
    Expansion e;
    BuildExpansion(&e);
    for (LONG k = 0; k < image.height; ++k) {
        BYTE* out = data + static_cast<size_t>(k) * static_cast<size_t>(pitch);
        if (format == PIXEL_P8) {
            std::memcpy(out, rows[k], static_cast<size_t>(width));
            continue;
        }
        ExpandRow(image.format, rows[k], line.data(), image.width, e, image.palette);
        if (format == PIXEL_A8R8G8B8) {
            std::memcpy(out, line.data(), line.size());
        } else {
            const BYTE* p = line.data();
            for (LONG x = 0; x < image.width; ++x, p += 4, out += 3) out[0] = p[0], out[1] = p[1], out[2] = p[2];
        }
    }
    *result = SaveBuffer{data,
                         static_cast<LONG>(size),
                         static_cast<LONG>(pitch),
                         image.width,
                         image.height,
                         format,
                         format == PIXEL_P8 ? image.palette : nullptr};
    return true;
}

LONG CGraphicSaver::Save(const char* path, const GraphicSaveOptions* options, const GraphicImage* image)
{
    // Everything is checked and converted before the file is opened, so a
    // refused save leaves an existing file as it was.
    if (!path || !options || !image || !image->pixels || !ValidCombination(*options)) return 0;
    // Needed before the resize, which takes its length from height: a negative height would turn
    // into a huge size_t.
    if (!ImageSizeAllowed(image->width, image->height)) return 0;
    std::vector<const BYTE*> rows;
    try {
        rows.resize(static_cast<size_t>(image->height));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const BYTE* base = static_cast<const BYTE*>(image->pixels);
    for (LONG k = 0; k < image->height; ++k) {
        // A top-down image of 4 rows gives r = 3 for k = 0: its last row in memory is the bottom
        // of the picture.
        const LONG r = image->topDown ? image->height - 1 - k : k;
        rows[static_cast<size_t>(k)] = base + static_cast<std::ptrdiff_t>(r) * image->pitch;
    }
    SaveBuffer buffer;
    if (!ConvertForSave(*options, *image, rows.data(), &buffer)) return 0;
    CFile file(path);  // a temporary beside the target until Commit
    if (!file.handle) {
        std::free(buffer.data);
        return 0;
    }
    const long before = std::ftell(file.handle);
    bool written = false;
    switch (options->format) {
    case GRAPHIC_FORMAT_BMP: written = WriteBmp(file, buffer); break;
    case GRAPHIC_FORMAT_JPEG: written = WriteJpeg(file, buffer, options->progressive != 0, options->quality); break;
    case GRAPHIC_FORMAT_PNG: written = WritePng(file, buffer); break;
    // Only TGA is left here, because ValidCombination has refused other codes.
    default: written = WriteTga(file, buffer); break;
    }
    std::free(buffer.data);
    // A failure removes the temporary (CFile's destructor) and keeps the target.
    if (!written || std::fflush(file.handle) != 0) return 0;
    const long after = std::ftell(file.handle);
    // A failed ftell gives -1, which cannot exceed before, so it counts as a failure and Commit is
    // not reached.
    if (after <= before || !file.Commit()) return 0;
    return static_cast<LONG>(after - before);
}
