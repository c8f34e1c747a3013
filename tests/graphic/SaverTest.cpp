// The image writer: conversion, byte counts and read-back through the loader.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "graphic/GraphicSaver.h"
#include "graphic/GraphicTypes.h"
#include "tests/graphic/GraphicTestUtil.h"

using namespace testutil;

namespace {

// A top-down 32-bit picture as a surface holds it.
std::vector<std::uint32_t> Picture(int w, int h)
{
    // Row 0 is the top row and there is no padding, so pixel (x, y) is found at y * w + x. The
    // read-back tests rely on this order when they compare index by index.
    std::vector<std::uint32_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = Pattern(x, y);
    return p;
}

GraphicImage Describe(const std::vector<std::uint32_t>& p, int w, int h)
{
    // The description borrows the pixels: p has to outlive it and must not be resized meanwhile.
    // The byte size is that of the whole picture, and w * 4 is the distance between rows.
    return GraphicImage{p.data(), static_cast<LONG>(p.size() * 4), w * 4, w, h, 21, nullptr, 1};
}

LONG SaveTo(const std::string& path, LONG format, LONG depth, const GraphicImage& image, LONG quality = 85)
{
    // Passes on what Save returns: the number of bytes written, or 0 on refusal or failure. The
    // third option, 0 here, is the one that the progressive JPEG test sets to 1.
    const GraphicSaveOptions o{format, depth, 0, quality};
    CGraphicSaver saver;
    return saver.Save(path.c_str(), &o, &image);
}

}  // namespace

TEST(Save, BmpOfFourByTwoIs78BytesBottomRowFirst)
{
    ScratchDir dir;
    const auto p = Picture(4, 2);
    // Headers of 14 + 40 bytes and two rows of 4 * 3 = 12 bytes, which need no padding, make 78.
    ASSERT_EQ(SaveTo(dir.File("a.bmp"), 10, 30, Describe(p, 4, 2)), 78);
    const Bytes f = ReadFile(dir.File("a.bmp"));
    ASSERT_EQ(f.size(), 78u);
    EXPECT_EQ(f[0], 'B');
    // Offset 2 holds the file size, 10 the start of the pixels, 22 the height (positive, meaning
    // bottom-up), 28 the bits per pixel and 34 the number of pixel bytes.
    EXPECT_EQ(Get32(f, 2), 78u);
    EXPECT_EQ(Get32(f, 10), 54u);
    EXPECT_EQ(Get32(f, 22), 2u);
    EXPECT_EQ(f[28], 24);
    EXPECT_EQ(Get32(f, 34), 24u);
    // First stored row is the picture's bottom row (y = 1).
    EXPECT_EQ(f[54], p[4] & 0xFF);
    // p[4] is the first pixel of row 1 in a picture four pixels wide. The file stores blue, green,
    // red, so the bytes come from the low end of the word upwards.
    EXPECT_EQ(f[55], (p[4] >> 8) & 0xFF);
    EXPECT_EQ(f[56], (p[4] >> 16) & 0xFF);
}

TEST(Save, TgaOfFourByTwoIs571Bytes)
{
    ScratchDir dir;
    const auto p = Picture(4, 2);
    // 18 header bytes, 4 * 2 * 4 = 32 pixel bytes, 495 of extension area and 26 of footer make
    // 571.
    ASSERT_EQ(SaveTo(dir.File("a.tga"), 40, 40, Describe(p, 4, 2)), 571);
    const Bytes f = ReadFile(dir.File("a.tga"));
    ASSERT_EQ(f.size(), 571u);
    EXPECT_EQ(f[2], 2);
    EXPECT_EQ(f[16], 32);
    EXPECT_EQ(f[17], 8);
    // The footer is the last 26 bytes and starts with the offset of the extension area, here 18 +
    // 32 = 50. Offsets written below as 50 + n are field n of that area.
    EXPECT_EQ(Get32(f, 571 - 26), 50u);  // extension offset
    EXPECT_EQ(f[50] | f[51] << 8, 495);
    EXPECT_EQ(f[50 + 467] | f[50 + 468] << 8, 0x0500);
    EXPECT_EQ(f[50 + 494], 3);
    // The signature is 17 characters long; comparing 18 bytes includes its closing zero, which is
    // also the last byte of the file.
    EXPECT_EQ(std::memcmp(f.data() + 571 - 18, "TRUEVISION-XFILE.", 18), 0);
    EXPECT_EQ(f[50 + 42], 0);   // author name terminator
    EXPECT_EQ(f[50 + 366], 0);  // comment terminator
}

TEST(Save, RefusedCombinationsReturnZeroAndKeepTheFile)
{
    ScratchDir dir;
    const auto p = Picture(4, 2);
    const GraphicImage image = Describe(p, 4, 2);
    WriteFile(dir.File("keep.jpg"), Bytes{1, 2, 3});
    // Each refused combination aims at the same existing file, so the check of its three bytes
    // afterwards shows that Save decides on format and depth before it opens and truncates the
    // target.
    EXPECT_EQ(SaveTo(dir.File("keep.jpg"), 20, 40, image), 0);
    EXPECT_EQ(SaveTo(dir.File("keep.jpg"), 20, 10, image), 0);
    EXPECT_EQ(SaveTo(dir.File("keep.jpg"), 10, 10, image), 0);  // 8-bit needs P8 with a palette
    EXPECT_EQ(SaveTo(dir.File("keep.jpg"), 50, 30, image), 0);
    EXPECT_EQ(SaveTo(dir.File("keep.jpg"), 10, 20, image), 0);
    EXPECT_EQ(ReadFile(dir.File("keep.jpg")), (Bytes{1, 2, 3}));
    // The copy is shallow, so image itself stays valid for the cases that follow.
    GraphicImage noPixels = image;
    noPixels.pixels = nullptr;
    EXPECT_EQ(SaveTo(dir.File("x.bmp"), 10, 30, noPixels), 0);
    GraphicImage p8 = image;
    p8.format = PIXEL_P8;  // no palette
    EXPECT_EQ(SaveTo(dir.File("x.bmp"), 10, 30, p8), 0);
    CGraphicSaver saver;
    EXPECT_EQ(saver.Save(dir.File("x.bmp").c_str(), nullptr, &image), 0);
    // The options are fine here and opening the file is what fails; that is reported as 0 as well.
    EXPECT_EQ(SaveTo(dir.path + "/no/such/dir/x.bmp", 10, 30, image), 0);
}

TEST(Save, EveryFormatAndDepthReadsBack)
{
    struct Case {
        const char* name;
        LONG format, depth;
        bool alpha;
        int tolerance;
    };
    // JPEG gets a smooth picture: its chroma subsampling blurs single-pixel detail.
    const Case cases[] = {
        {"a.bmp", 10, 30, false, 0}, {"b.bmp", 10, 40, true, 0},  {"a.png", 30, 30, false, 0},
        {"b.png", 30, 40, true, 0},  {"a.tga", 40, 30, false, 0}, {"b.tga", 40, 40, true, 0},
        {"a.jpg", 20, 30, false, 6},
    };
    ScratchDir dir;
    const int w = 13, h = 7;
    const auto noisy = Picture(w, h);
    std::vector<std::uint32_t> smooth(noisy.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) smooth[y * w + x] = 0xFF000000u | (x * 8 + 40) << 16 | (y * 10 + 60) << 8 | 128;
    for (const auto& c : cases) {
        // Picks out the JPEG row of the table: the save format is compared with a pixel format
        // constant here, so the two sets of codes meet in this line.
        const auto& p = c.format == PIXEL_R8G8B8 ? smooth : noisy;
        ASSERT_GT(SaveTo(dir.File(c.name), c.format, c.depth, Describe(p, w, h), 100), 0) << c.name;
        const Loaded img = LoadImage(dir.File(c.name));
        ASSERT_EQ(img.error, "") << c.name;
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        int worst = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(static_cast<int>((img.pixels[i] >> (8 * k)) & 0xFF) -
                                       static_cast<int>((p[i] >> (8 * k)) & 0xFF));
                worst = std::max(worst, d);
            }
            // At 24 bits the alpha of the source is dropped and the loader must report 255,
            // whatever the picture held. At 32 bits it has to come back exactly.
            EXPECT_EQ(img.pixels[i] >> 24, c.alpha ? p[i] >> 24 : 255u) << c.name << " pixel " << i;
        }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

TEST(Save, PalettedOutputAtEveryFormat)
{
    ScratchDir dir;
    RGBQUAD palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 7), 0};
    const int w = 5, h = 3;
    std::vector<std::uint8_t> idx(w * h);
    // The indices run from 0 to 14 * 17 = 238, spread over the table. Since blue equals the index
    // in this palette, a wrongly mapped entry is noticed.
    for (int i = 0; i < w * h; ++i) idx[i] = static_cast<std::uint8_t>(i * 17);
    const GraphicImage image{idx.data(), w * h, w, w, h, 41, palette, 1};
    for (LONG format : {10, 30, 40}) {
        // The names p10, p30 and p40 have no extension, so the loader has to tell the formats
        // apart by their content.
        const std::string name = dir.File("p" + std::to_string(format));
        ASSERT_GT(SaveTo(name, format, 10, image), 0) << format;
        const Loaded img = LoadImage(name);
        ASSERT_EQ(img.error, "") << format;
        EXPECT_EQ(img.bitCount, 8) << format;
        for (int i = 0; i < w * h; ++i) {
            const RGBQUAD& c = palette[idx[i]];
            EXPECT_EQ(img.pixels[i], 0xFF000000u | c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue) << format << " " << i;
        }
    }
    const Bytes bmp = ReadFile(dir.File("p10"));
    // 14 + 40 + 1024 = 1078 bytes come before the pixels, and each 5-byte row is padded to 8.
    EXPECT_EQ(bmp.size(), 1078u + 8 * 3);
    EXPECT_EQ(Get32(bmp, 10), 1078u);
}

TEST(ConvertForSave, ExpandsNarrowChannelsAndCarriesAlpha)
{
    struct Case {
        LONG format;
        std::uint16_t word;
        std::uint32_t want;  // 0xAARRGGBB at depth 40
    };
    // A narrow channel is scaled as v * 255 / max and cut, not rounded and not filled by repeating
    // bits: 16 * 255 / 31 = 131, where bit repetition would give 132. In the same way 2 of 7
    // becomes 72 and 1 of 3 becomes 85, and a 4-bit value is multiplied by 17.
    const Case cases[] = {
        {23, 0xFFFF, 0xFFFFFFFF}, {23, 0x8410, 0xFF838183},  // r 16 -> 131, g 32 -> 129, b 16 -> 131
        {24, 0x7C00, 0x00FF0000},                            // bit 15 clear: alpha 0 even for X1
        {25, 0x83E0, 0xFF00FF00}, {26, 0x5A3C, 0x55AA33CC},
        {30, 0x5A3C, 0x55AA33CC},  // alpha bits expanded for X4 as well
        {27, 0x00E3, 0xFFFF00FF},  // r 7, g 0, b 3
        {27, 0x0049, 0xFF484855},  // r 010 -> 72, g 010 -> 72, b 01 -> 85
        {29, 0x7A49, 0x7A484855},
    };
    CGraphicSaver saver;
    for (const auto& c : cases) {
        // The word is laid out low byte first, as these pixel formats are stored in memory.
        const BYTE src[2] = {static_cast<BYTE>(c.word), static_cast<BYTE>(c.word >> 8)};
        const BYTE* rows[1] = {src};
        const GraphicImage image{src, 2, 2, 1, 1, c.format, nullptr, 0};
        SaveBuffer out;
        ASSERT_TRUE(saver.ConvertForSave(GraphicSaveOptions{10, 40, 0, 0}, image, rows, &out)) << c.format;
        std::uint32_t got;
        std::memcpy(&got, out.data, 4);
        EXPECT_EQ(got, c.want) << "format " << c.format << " word " << std::hex << c.word;
        EXPECT_EQ(out.format, 21);
        // ConvertForSave allocates the buffer and the caller releases it with free. It has to
        // happen before out is passed in again, because the next call puts a new pointer there.
        std::free(out.data);
    }
    // Code 22 saved at 32 bits carries its unused byte into alpha unchanged.
    const std::uint32_t x8 = 0x12345678;
    const BYTE* rows[1] = {reinterpret_cast<const BYTE*>(&x8)};
    SaveBuffer out;
    ASSERT_TRUE(saver.ConvertForSave(GraphicSaveOptions{10, 40, 0, 0}, GraphicImage{&x8, 4, 4, 1, 1, 22, nullptr, 0},
                                     rows, &out));
    std::uint32_t got;
    std::memcpy(&got, out.data, 4);
    EXPECT_EQ(got, x8);
    std::free(out.data);
    // 24-bit rows are padded with zeros.
    ASSERT_TRUE(saver.ConvertForSave(GraphicSaveOptions{10, 30, 0, 0}, GraphicImage{&x8, 4, 4, 1, 1, 22, nullptr, 0},
                                     rows, &out));
    // One pixel takes three bytes and the row is rounded up to a multiple of four, so byte 3 is
    // padding. It must be zero and not the 0x12 of the source pixel.
    EXPECT_EQ(out.pitch, 4);
    EXPECT_EQ(out.data[3], 0);
    std::free(out.data);
    EXPECT_FALSE(saver.ConvertForSave(GraphicSaveOptions{10, 40, 0, 0}, GraphicImage{&x8, 4, 4, 1, 1, 28, nullptr, 0},
                                      rows, &out));
}

TEST(Save, ProgressiveJpegReadsBackAndQualityMatters)
{
    ScratchDir dir;
    const int w = 16, h = 16;
    std::vector<std::uint32_t> p(w * h);
    // Both ramps end at 15 * 12 = 180, so nothing wraps and neighbouring pixels differ by 12 at
    // most in a channel.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = 0xFF000000u | (x * 12) << 16 | (y * 12) << 8 | 100;
    const GraphicImage image = Describe(p, w, h);
    CGraphicSaver saver;
    const GraphicSaveOptions progressive{20, 30, 1, 90};
    const GraphicSaveOptions low{20, 30, 0, 5};
    const GraphicSaveOptions high{20, 30, 0, 95};
    ASSERT_GT(saver.Save(dir.File("p.jpg").c_str(), &progressive, &image), 0);
    const LONG lowBytes = saver.Save(dir.File("l.jpg").c_str(), &low, &image);
    const LONG highBytes = saver.Save(dir.File("h.jpg").c_str(), &high, &image);
    EXPECT_LT(lowBytes, highBytes);
    const Bytes f = ReadFile(dir.File("p.jpg"));
    bool sof2 = false;  // progressive frame marker
    // Inside scan data a 0xFF byte is followed by 0x00 or a restart marker, so the pair 0xFF 0xC2
    // does not turn up there by chance.
    for (size_t i = 0; i + 1 < f.size(); ++i) sof2 = sof2 || (f[i] == 0xFF && f[i + 1] == 0xC2);
    EXPECT_TRUE(sof2);
    const Loaded img = LoadImage(dir.File("p.jpg"));
    ASSERT_EQ(img.error, "");
    for (size_t i = 0; i < p.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(static_cast<int>((img.pixels[i] >> (8 * k)) & 0xFF), static_cast<int>((p[i] >> (8 * k)) & 0xFF),
                        12)
                << i;  // 2 x 2 chroma subsampling of a 12-per-pixel ramp
}

// Every field of the TGA header, colour map, extension area and footer.
TEST(Save, TgaFieldsOfIndexedAndTrueColourFiles)
{
    ScratchDir dir;
    RGBQUAD palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i ^ 0x5A), static_cast<BYTE>(255 - i), 0x77};
    const int w = 5, h = 3;
    std::vector<std::uint8_t> idx(w * h);
    for (int i = 0; i < w * h; ++i) idx[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // The clock is read before and after the saves, and a date matching either reading passes. A
    // run across midnight therefore does not fail.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(SaveTo(dir.File("i.tga"), 40, 10, GraphicImage{idx.data(), w * h, w, w, h, 41, palette, 1}),
              18 + 768 + w * h + 495 + 26);
    const auto p = Picture(w, h);
    ASSERT_EQ(SaveTo(dir.File("t.tga"), 40, 30, Describe(p, w, h)), 18 + w * h * 3 + 495 + 26);
    const std::time_t after = std::time(nullptr);

    const Bytes mapped = ReadFile(dir.File("i.tga"));
    const Bytes header(mapped.begin(), mapped.begin() + 18);
    // No ID, map type 1, image type 1, first entry 0, length 0 and 1 (256, low byte first), 24
    // bits per entry, origin 0, then width, height, 8 bits per pixel and descriptor 0.
    EXPECT_EQ(header, (Bytes{0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, w, 0, h, 0, 8, 0}));
    for (int i = 0; i < 256; ++i) {  // blue, green, red; the reserved byte dropped
        EXPECT_EQ(mapped[18 + i * 3], palette[i].rgbBlue) << i;
        EXPECT_EQ(mapped[18 + i * 3 + 1], palette[i].rgbGreen) << i;
        EXPECT_EQ(mapped[18 + i * 3 + 2], palette[i].rgbRed) << i;
    }
    // Rows bottom row first, no padding.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(mapped[18 + 768 + y * w + x], idx[(h - 1 - y) * w + x]);
    const size_t mappedExt = 18 + 768 + w * h;
    // The last 26 bytes start with the extension offset: 18 + 768 + 15 = 801 for the mapped file.
    EXPECT_EQ(Get32(mapped, mapped.size() - 26), mappedExt);
    EXPECT_EQ(mapped[mappedExt + 494], 0);

    const Bytes f = ReadFile(dir.File("t.tga"));
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 18), (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, w, 0, h, 0, 24, 0}));
    const size_t e = 18 + w * h * 3;
    EXPECT_EQ(Get32(f, f.size() - 26), e);
    EXPECT_EQ(Get32(f, f.size() - 22), 0u);  // developer directory
    // Reads a field low byte first at its offset within the extension area, not within the file.
    const auto u16 = [&](size_t at) { return f[e + at] | f[e + at + 1] << 8; };
    EXPECT_EQ(u16(0), 495);
    // True when n spaces are followed by a zero byte: unused text fields are filled with blanks
    // and still terminated.
    const auto spaces = [&](size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (f[e + at + i] != ' ') return false;
        return f[e + at + n] == 0;
    };
    EXPECT_TRUE(spaces(2, 40));    // author name
    EXPECT_TRUE(spaces(379, 40));  // job name
    EXPECT_TRUE(spaces(426, 40));  // software ID
    // The comment field begins at 43 and has 323 characters before its terminator at 366. The
    // fixed text stands first and blanks fill the rest.
    const std::string comment(reinterpret_cast<const char*>(&f[e + 43]), 323);
    EXPECT_EQ(comment.substr(0, std::strlen(tgaAuthorComment)), tgaAuthorComment);
    EXPECT_EQ(comment.find_first_not_of(' ', std::strlen(tgaAuthorComment)), std::string::npos);
    EXPECT_EQ(f[e + 366], 0);
    // Date stamp month, day, year, hour, minute, second; job time repeats the clock.
    bool dateMatches = false;
    for (std::time_t t : {before, after}) {
        std::tm local{};
        localtime_r(&t, &local);
        dateMatches = dateMatches ||
                      (u16(367) == local.tm_mon + 1 && u16(369) == local.tm_mday && u16(371) == local.tm_year + 1900);
    }
    EXPECT_TRUE(dateMatches);
    EXPECT_LT(u16(373), 24);
    EXPECT_LT(u16(375), 60);
    // tm_sec may reach 60 for a leap second, and older C libraries document 61, so the limit is
    // above 59.
    EXPECT_LT(u16(377), 62);
    EXPECT_EQ(u16(420), u16(373));
    EXPECT_EQ(u16(422), u16(375));
    EXPECT_EQ(u16(424), u16(377));
    EXPECT_EQ(u16(467), 1280);
    EXPECT_EQ(f[e + 469], 0);
    for (size_t at = 470; at < 494; ++at) EXPECT_EQ(f[e + at], 0) << at;
    EXPECT_EQ(f[e + 494], 0);  // no alpha at 24 bits
    EXPECT_EQ(std::memcmp(f.data() + f.size() - 18, "TRUEVISION-XFILE.", 18), 0);

    // The same palette in a BMP: 256 entries exactly as passed, reserved byte included.
    ASSERT_EQ(SaveTo(dir.File("i.bmp"), 10, 10, GraphicImage{idx.data(), w * h, w, w, h, 41, palette, 1}),
              1078 + 8 * h);
    const Bytes bmp = ReadFile(dir.File("i.bmp"));
    EXPECT_EQ(Get32(bmp, 2), 1078u + 8 * h);
    EXPECT_EQ(bmp[28], 8);
    EXPECT_EQ(Get32(bmp, 34), 8u * h);
    // Unlike the colour map in the TGA, the table here keeps the fourth byte, 0x77 in this
    // palette, so all 256 * 4 bytes can be compared at once.
    EXPECT_EQ(std::memcmp(bmp.data() + 54, palette, 1024), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(bmp[1078 + y * 8 + x], idx[(h - 1 - y) * w + x]);
        for (int x = w; x < 8; ++x) EXPECT_EQ(bmp[1078 + y * 8 + x], 0) << "padding";
    }
}
