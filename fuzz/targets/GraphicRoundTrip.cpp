// Write then read: CGraphicSaver writes pixels chosen by the input in one of
// the source layouts, CGraphicLoader reads the file back. Invalid format and
// depth pairs must write nothing; the byte count must be the file's size;
// BMP, PNG and TGA must give back exactly the converted pixels.
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/targets/DecodeCheck.h"
#include "graphic/GraphicSaver.h"

namespace {

// The last entry of each table, 99 and 20, is deliberately invalid. The valid test in FuzzOne
// names both values, and the % 5 and % 4 there must follow the table sizes.
constexpr LONG formats[] = {GRAPHIC_FORMAT_BMP, GRAPHIC_FORMAT_JPEG, GRAPHIC_FORMAT_PNG, GRAPHIC_FORMAT_TGA, 99};
constexpr LONG depths[] = {GRAPHIC_DEPTH_8, GRAPHIC_DEPTH_24, GRAPHIC_DEPTH_32, 20};

// Scales a value of the given bit width so that its maximum becomes exactly 255, cutting off the
// fraction: 5-bit 16 gives 4080 / 31 = 131. The comparison is exact, so rounding instead would
// report false changes.
uint8_t Expand(unsigned v, int bits) { return uint8_t(v * 255 / ((1u << bits) - 1)); }

// The source pixel in B, G, R, A as the writer converts it.
void Convert(LONG code, const uint8_t* p, const RGBQUAD* palette, uint8_t out[4])
{
    unsigned w = 0;
    switch (code) {
    case 20:
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = 255;
        return;
    case 21:
    // The fourth byte is passed on as alpha for both codes.
    case 22: std::memcpy(out, p, 4); return;
    case 27:
        w = p[0];
        out[2] = Expand((w >> 5) & 7, 3);
        out[1] = Expand((w >> 2) & 7, 3);
        out[0] = Expand(w & 3, 2);
        out[3] = 255;
        return;
    case 41:
        out[0] = palette[p[0]].rgbBlue;
        out[1] = palette[p[0]].rgbGreen;
        out[2] = palette[p[0]].rgbRed;
        out[3] = 255;
        return;
    default: break;
    }
    // Only two-byte codes get here. One-byte codes return above, since reading p[1] for the last
    // pixel could run past the buffer. Bytes 1F F8 make 0xF81F, which code 23 turns into full red
    // and blue with no green.
    w = unsigned(p[0]) | unsigned(p[1]) << 8;
    switch (code) {
    case 23:
        out[2] = Expand((w >> 11) & 31, 5);
        out[1] = Expand((w >> 5) & 63, 6);
        out[0] = Expand(w & 31, 5);
        out[3] = 255;
        return;
    case 24:
    case 25:
        out[2] = Expand((w >> 10) & 31, 5);
        out[1] = Expand((w >> 5) & 31, 5);
        out[0] = Expand(w & 31, 5);
        out[3] = (w & 0x8000) ? 255 : 0;
        return;
    case 26:
    case 30:
        out[2] = Expand((w >> 8) & 15, 4);
        out[1] = Expand((w >> 4) & 15, 4);
        out[0] = Expand(w & 15, 4);
        out[3] = Expand((w >> 12) & 15, 4);
        return;
    case 29:
        out[2] = Expand((w >> 5) & 7, 3);
        out[1] = Expand((w >> 2) & 7, 3);
        out[0] = Expand(w & 3, 2);
        out[3] = uint8_t(w >> 8);
        return;
    default: fuzz::Fail("unknown code");
    }
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::ScratchDir() + "written.img";
    fuzz::Bytes in{data, size};
    // Reads past the end give 0, so any input length works. Sizes stay at 1 to 64 and pitch at
    // most 64 * 4 + 7 = 263, so the pixels need at most 16832 bytes.
    const LONG format = formats[in.U8() % 5];
    const LONG depth = depths[in.U8() % 4];
    const fuzz::PixelCode pc = fuzz::pixelCodes[in.U8() % 11];
    const bool topDown = in.U8() & 1;
    const LONG width = 1 + in.U8() % 64, height = 1 + in.U8() % 64;
    const LONG pitch = width * pc.bytes + in.U8() % 8;
    const uint8_t jpeg = in.U8();

    std::vector<uint8_t> pixels(size_t(pitch) * height);
    RGBQUAD palette[256];
    const uint8_t* rest = in.Rest();
    const size_t restSize = in.RestSize();
    // The remaining input is repeated to fill the buffer, slack bytes included; with none left, a
    // simple ramp is used. The palette carries on where the pixels stopped, wrapping in the same
    // way.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = restSize ? rest[i % restSize] : uint8_t(i);
    auto restByte = [&](size_t k, uint8_t otherwise) { return restSize ? rest[k % restSize] : otherwise; };
    for (int i = 0; i < 256; ++i) {
        size_t k = pixels.size() + size_t(i) * 3;
        palette[i] = RGBQUAD{restByte(k, uint8_t(i)), restByte(k + 1, 0), restByte(k + 2, uint8_t(255 - i)), 0};
    }

    GraphicSaveOptions options{format, depth, jpeg & 1, jpeg % 101};
    GraphicImage image{pixels.data(), LONG(pixels.size()), pitch, width, height, pc.code, palette, topDown};
    // Restates the writer's rules: JPEG takes 24 bits only, the other formats any real depth, and
    // 8-bit output needs a palette source. A change to those rules must be made here too.
    const bool valid = (format == GRAPHIC_FORMAT_JPEG ? depth == GRAPHIC_DEPTH_24 : format != 99 && depth != 20) &&
                       (depth != GRAPHIC_DEPTH_8 || pc.code == PIXEL_P8);
    CGraphicSaver saver;
    LONG written = saver.Save(path.c_str(), &options, &image);
    if (!valid) {
        if (written != 0) fuzz::Fail("an invalid format, depth or source was written");
        fuzz::NoteOutcome(false);
        return 0;
    }
    if (written <= 0) fuzz::Fail("a valid image was not written");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size != written) fuzz::Fail("byte count is not the file's size");

    CGraphicLoader loader;
    try {
        loader.Load(path.c_str(), 0, nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::Fail("a written file does not read back");
    }
    fuzz::Decoded back;
    fuzz::ReadBack(loader, size, back);
    if (back.width != width || back.height != height) fuzz::Fail("size changed in the round trip");
    // JPEG is lossy, so only its size is compared.
    if (format != GRAPHIC_FORMAT_JPEG) {
        // At most 4096 pixels is far below copyPixelLimit, so an empty buffer can only mean that
        // the conversion refused.
        if (back.argb.empty()) fuzz::Fail("read-back image cannot be converted");
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x) {
                // The read-back image is top row first, while a bottom-up source keeps its top row
                // last: with height 5, y = 0 is memory row 4.
                const LONG memRow = topDown ? y : height - 1 - y;
                uint8_t want[4];
                Convert(pc.code, &pixels[size_t(memRow) * pitch + size_t(x) * pc.bytes], palette, want);
                // Only 32-bit files carry alpha; the others must read back opaque.
                if (depth != GRAPHIC_DEPTH_32) want[3] = 255;
                if (std::memcmp(want, &back.argb[(size_t(y) * width + x) * 4], 4) != 0)
                    fuzz::Fail("lossless round trip changed a pixel");
            }
    }
    fuzz::NoteOutcome(true);
    return 0;
}
