// The JPEG, PNG and TGA readers, with fixtures encoded in the test.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "graphic/GraphicLoader.h"
#include "tests/graphic/GraphicTestUtil.h"

using namespace testutil;

namespace {

// Encodes samples (components per pixel as given) with libjpeg.
void WriteJpeg(const std::string& path, int w, int h, int components, J_COLOR_SPACE space, bool jfif, bool progressive,
               const std::vector<std::uint8_t>& samples)
{
    // ASSERT_NE leaves only this helper when the open fails, so the calling test still runs on to
    // its own checks.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager has to be attached before jpeg_create_compress, which already reports its
    // failures through it, and err must outlive c.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = components;
    c.in_color_space = space;
    // The defaults are derived from in_color_space, so that is set first. The call also resets
    // quality, JFIF flag and scan layout, so the three settings below must come after it or they
    // would be lost.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    // For CMYK the defaults leave the JFIF header off. Setting it by hand gives the four-component
    // fixture one too, so that file is refused for its components and not for a missing header.
    c.write_JFIF_header = jfif ? TRUE : FALSE;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        // libjpeg's row pointer type is not const, but the compressor just reads from it. The
        // offset is computed in size_t: row 2 of a 13-pixel RGB picture starts at 2 * 13 * 3 = 78.
        JSAMPROW row = const_cast<std::uint8_t*>(samples.data()) + static_cast<size_t>(y) * w * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Encodes packed rows (top row first) with libpng.
void WritePng(const std::string& path, int w, int h, int depth, int type, const std::vector<Bytes>& rows,
              const std::vector<png_color>& palette = {}, double gamma = 0)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // No error callbacks and no setjmp are set up, so an encoder error ends the test process
    // instead of returning here.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Rows are passed to libpng as stored in a PNG: samples below 8 bits are packed from the high
    // bits down, and 16-bit samples have the high byte first. Five 2-bit pixels therefore need two
    // bytes.
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette and gamma calls must lie between png_set_IHDR and png_write_info, which writes
    // both chunks out. A gamma of 0 stands for "no gAMA chunk"; other values are the file gamma,
    // such as 1 / 2.2 for ordinary screen data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (gamma > 0) png_set_gAMA(png, info, gamma);
    png_write_info(png, info);
    // The number of rows has to equal the h given in the header, since nothing here compares the
    // two.
    for (const auto& r : rows) png_write_row(png, r.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Gentle RGB ramps that survive JPEG's losses within a few levels. Red drops along x and green
// rises along y, so swapped axes or channels show up. From column 41 or row 24 on the values wrap
// modulo 256; the 64 x 64 pictures do so, but they serve just for truncation, where no pixel is
// compared.
std::vector<std::uint8_t> Smooth(int w, int h)
{
    std::vector<std::uint8_t> s(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &s[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(200 - x * 5);  // red
            p[1] = static_cast<std::uint8_t>(40 + y * 9);   // green
            p[2] = 90;                                      // blue
        }
    return s;
}

// Takes one byte out of a 0xAARRGGBB pixel: k = 0 is blue, 1 green, 2 red. For 0xFF12ABFF and k =
// 1 the result is 0xAB.
int Channel(std::uint32_t p, int k) { return static_cast<int>((p >> (8 * k)) & 0xFF); }

}  // namespace

// Looks at the loader's raw memory blocks instead of the unpacked pixels of LoadImage, because row
// order and padding are visible only there. A width of 13 gives 39 bytes per row, which the DIB
// layout rounds up to 40, so exactly one padding byte per row can be checked.
TEST(Jpeg, OddWidthRowsBottomUpBlueFirst)
{
    ScratchDir dir;
    const int w = 13, h = 6;
    for (bool progressive : {false, true}) {
        const std::string path = dir.File(progressive ? "p.jpg" : "b.jpg");
        WriteJpeg(path, w, h, 3, JCS_RGB, true, progressive, Smooth(w, h));
        CGraphicLoader loader;
        loader.Load(path.c_str(), 0, nullptr);
        // Just the 40-byte header: a 24-bit picture has no colour table behind it.
        EXPECT_EQ(LocalSize(loader.infoBlock), 40u);
        ASSERT_EQ(LocalSize(loader.bitsBlock), 40u * h);
        const auto* bits = static_cast<const std::uint8_t*>(LocalLock(loader.bitsBlock));
        // With six rows of 40 bytes the top row starts at byte 200. Its first pixel is x = 0, y =
        // 0 of Smooth, that is red 200, green 40, blue 90, checked within 4 levels because JPEG is
        // lossy.
        const auto* top = bits + 40 * (h - 1);  // top row of the picture is last
        EXPECT_NEAR(top[0], 90, 4);             // blue first
        EXPECT_NEAR(top[1], 40, 4);
        EXPECT_NEAR(top[2], 200, 4);
        // Green depends on y alone, so it identifies the row: 40 + 9 * 5 = 85 belongs to the
        // bottom row, while a top-down layout would show 40 here.
        EXPECT_NEAR(bits[1], 40 + 9 * (h - 1), 4);  // first row in memory is the bottom row
        for (int y = 0; y < h; ++y) EXPECT_EQ(bits[y * 40 + 39], 0) << "padding";
        LocalUnlock(loader.bitsBlock);
    }
}

TEST(Jpeg, GreyExpandsToThreeChannelsAndCmykIsRefused)
{
    ScratchDir dir;
    std::vector<std::uint8_t> grey(9 * 4);
    // Each row holds the same ramp from 60 to 180 in steps of 15, so this test checks the grey
    // expansion and does not depend on row order.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(60 + (i % 9) * 15);
    WriteJpeg(dir.File("g.jpg"), 9, 4, 1, JCS_GRAYSCALE, true, false, grey);
    const Loaded img = LoadImage(dir.File("g.jpg"));
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.bitCount, 24);
    for (int i = 0; i < 36; ++i) {
        // The three channels must be exactly equal, whereas the distance from the source sample
        // may be up to 3 because of the lossy coding.
        EXPECT_EQ(Channel(img.pixels[i], 0), Channel(img.pixels[i], 1));
        EXPECT_EQ(Channel(img.pixels[i], 0), Channel(img.pixels[i], 2));
        EXPECT_NEAR(Channel(img.pixels[i], 0), grey[i], 3);
    }
    std::vector<std::uint8_t> cmyk(8 * 8 * 4, 100);
    WriteJpeg(dir.File("c.jpg"), 8, 8, 4, JCS_CMYK, true, false, cmyk);
    EXPECT_EQ(Inner(LoadImage(dir.File("c.jpg")).error), "JPEG Component Error");
}

TEST(Jpeg, NonJfifFallsThroughAndTruncatedAborts)
{
    ScratchDir dir;
    // Without the JFIF header the file is not taken as a JPEG at all. It ends with the same error
    // text as an unsupported TGA type, not with a JPEG error.
    WriteJpeg(dir.File("raw.jpg"), 16, 16, 3, JCS_RGB, false, false, Smooth(16, 16));
    EXPECT_EQ(Inner(LoadImage(dir.File("raw.jpg")).error), "Picture Format Error");
    WriteJpeg(dir.File("full.jpg"), 64, 64, 3, JCS_RGB, true, false, Smooth(64, 64));
    Bytes data = ReadFile(dir.File("full.jpg"));
    // The cuts hit different stages: half the file stops in the scan data, 300 bytes stop among
    // the header tables, and 20 bytes keep just the start marker (2) and the whole JFIF segment
    // (18), enough to be recognised as a JPEG with nothing after it.
    for (size_t keep : {data.size() / 2, size_t{300}, size_t{20}}) {
        WriteFile(dir.File("cut.jpg"), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_EQ(Inner(LoadImage(dir.File("cut.jpg")).error), "JPEG Abort") << keep;
    }
}

TEST(Jpeg, HugeFrameIsRefusedBeforeDecoding)
{
    ScratchDir dir;
    WriteJpeg(dir.File("a.jpg"), 8, 8, 3, JCS_RGB, true, false, Smooth(8, 8));
    Bytes data = ReadFile(dir.File("a.jpg"));
    // The search starts behind the two-byte start-of-image marker. In an SOF0 segment the marker
    // takes 2 bytes, the length 2 and the precision 1, so height lies at sof + 5 and width at sof
    // + 7, both high byte first.
    size_t sof = 2;
    while (sof + 1 < data.size() && !(data[sof] == 0xFF && data[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, data.size());
    for (size_t at : {sof + 5, sof + 7}) data[at] = 0xEA, data[at + 1] = 0x60;  // 60000 x 60000
    WriteFile(dir.File("huge.jpg"), data);
    // The size limit answers before the data is judged: 60000 x 60000 at three bytes would be
    // about 10.8 GB. A 16000 x 16000 claim passes this limit and fails later with "JPEG Abort", as
    // the frame test below shows.
    EXPECT_EQ(Inner(LoadImage(dir.File("huge.jpg")).error), "Image Size Error");
}

namespace {

// Puts width and height into the SOF0 segment of a baseline file.
Bytes WithFrameSize(Bytes data, unsigned w, unsigned h)
{
    // data is a copy, so the caller's bytes stay as they were and can be patched again with
    // another size. Height is written before width: 16000 is 0x3E80 and becomes 0x3E, 0x80.
    size_t sof = 2;
    while (sof + 1 < data.size() && !(data[sof] == 0xFF && data[sof + 1] == 0xC0)) ++sof;
    // ASSERT macros cannot be used in a function that returns a value, hence the EXPECT followed
    // by an explicit return of the unpatched data.
    EXPECT_LT(sof + 9, data.size());
    if (sof + 9 >= data.size()) return data;
    data[sof + 5] = static_cast<std::uint8_t>(h >> 8), data[sof + 6] = static_cast<std::uint8_t>(h);
    data[sof + 7] = static_cast<std::uint8_t>(w >> 8), data[sof + 8] = static_cast<std::uint8_t>(w);
    return data;
}

}  // namespace

TEST(Jpeg, FrameLargerThanItsDataIsRefused)
{
    ScratchDir dir;
    // With libjpeg's default 2 x 2 chroma subsampling an MCU covers 16 x 16 pixels, so 7 x 5 is
    // stored as a single MCU. A claimed 64 x 64 frame would need 16 of them.
    WriteJpeg(dir.File("small.jpg"), 7, 5, 3, JCS_RGB, true, false, Smooth(7, 5));
    const Bytes small = ReadFile(dir.File("small.jpg"));
    // 16000 x 16000 claims about six million blocks of a few hundred bytes:
    // refused before the 768 MB of rows are allocated. 64 x 64 passes that
    // bound, but its one MCU of scan data runs into the end-of-image marker;
    // libjpeg would fill the rest with grey and only warn.
    for (unsigned side : {16000u, 64u}) {
        WriteFile(dir.File("claim.jpg"), WithFrameSize(small, side, side));
        const Loaded img = LoadImage(dir.File("claim.jpg"));
        EXPECT_EQ(Inner(img.error), "JPEG Abort") << side;
        // A refused file must not hand back a partly decoded picture either.
        EXPECT_TRUE(img.pixels.empty()) << side;
    }
    // The same frame inside a container with room after it is still refused
    // when the scan data itself ends early.
    Bytes boxed(100, 0x5A);
    const Bytes claim = WithFrameSize(small, 64, 64);
    boxed.insert(boxed.end(), claim.begin(), claim.end());
    // The zeros behind the picture make the file long enough that its size alone gives no reason
    // to refuse it. The JPEG starts after 100 filler bytes, which is the position passed to
    // LoadImage.
    boxed.resize(boxed.size() + 4096, 0);
    WriteFile(dir.File("box.bin"), boxed);
    EXPECT_EQ(Inner(LoadImage(dir.File("box.bin"), 100).error), "JPEG Abort");
}

namespace {

// The numeric value of the coding appears in failure messages, so the order here is what a printed
// "2/1" (OneDcScan, one component) refers to.
enum class JpegCoding { Baseline, Progressive, OneDcScan, Arithmetic };

// A flat picture: the cheapest blocks a Huffman coder can make.
Bytes FlatJpeg(const std::string& path, int w, int h, int components, JpegCoding coding)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // A value-returning function cannot use ASSERT_NE, so a failed open is recorded above and
    // answered with empty data.
    if (!f) return {};
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    // One DC scan without successive approximation, then each AC band whole:
    // a DC code of one bit per block and end-of-band runs, nothing more.
    jpeg_scan_info script[4] = {};
    // The array is zeroed, so this scan has Ss = Se = 0 and Ah = Al = 0: DC coefficients alone, at
    // full precision, with all components interleaved.
    script[0].comps_in_scan = components;
    for (int i = 0; i < components; ++i) script[0].component_index[i] = i;
    // Progressive JPEG allows just one component in an AC scan, so each gets its own, covering
    // coefficients 1 to 63. Three components use all four script slots, grey uses two.
    for (int i = 0; i < components; ++i) {
        script[i + 1].comps_in_scan = 1;
        script[i + 1].component_index[0] = i;
        script[i + 1].Ss = 1;
        script[i + 1].Se = 63;
    }
    switch (coding) {
    case JpegCoding::Baseline: break;
    case JpegCoding::Progressive: jpeg_simple_progression(&c); break;
    case JpegCoding::OneDcScan:
        // libjpeg keeps the pointer and does not copy the script, so the array must live until
        // compression is finished. A progressive script also makes libjpeg compute Huffman tables
        // for this picture, which is what brings the codes down to one bit.
        c.scan_info = script;
        c.num_scans = components + 1;
        break;
    // Needs a libjpeg built with arithmetic encoding; otherwise jpeg_start_compress ends in an
    // error.
    case JpegCoding::Arithmetic: c.arith_code = TRUE; break;
    }
    jpeg_start_compress(&c, TRUE);
    // One row of 77s is enough, since every scanline passes the same pointer again.
    std::vector<std::uint8_t> row(static_cast<size_t>(w) * components, 77);
    JSAMPROW line = row.data();
    for (int y = 0; y < h; ++y) jpeg_write_scanlines(&c, &line, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    // The file is read after fclose, because before that its last bytes may still sit in the stdio
    // buffer.
    return ReadFile(path);
}

}  // namespace

// The counterpart to the frames refused for too little data: valid files with extremely few bytes
// per block must still load. Whoever tightens the reader's limit on blocks per byte has to keep
// these cases passing.
TEST(Jpeg, FlatPicturesStillLoad)
{
    ScratchDir dir;
    const int w = 1024, h = 768;
    struct Case {
        JpegCoding coding;
        int components;
    } cases[] = {{JpegCoding::Baseline, 3},    {JpegCoding::Baseline, 1},  {JpegCoding::Progressive, 3},
                 {JpegCoding::Progressive, 1}, {JpegCoding::OneDcScan, 3}, {JpegCoding::OneDcScan, 1}};
    for (const Case& c : cases) {
        const std::string path = dir.File("flat.jpg");
        const Bytes data = FlatJpeg(path, w, h, c.components, c.coding);
        const Loaded img = LoadImage(path);
        const std::string what = std::to_string(static_cast<int>(c.coding)) + "/" + std::to_string(c.components);
        ASSERT_EQ(img.error, "") << what;
        ASSERT_EQ(img.pixels.size(), static_cast<size_t>(w) * h) << what;
        // First and last pixel are enough for a flat picture: a decode that stopped early would
        // miss the value at the end.
        for (std::uint32_t p : {img.pixels.front(), img.pixels.back()})
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(Channel(p, k), 77, 2) << what;
        if (c.coding == JpegCoding::OneDcScan) {
            // About one bit per block: colour (2x2 chroma) has 12288 + 2 x 3072
            // blocks, grey 12288, against a few hundred bytes of tables. The
            // reader must take these although they are this dense.
            const size_t blocks = c.components == 3 ? 12288 + 2 * 3072 : 12288;
            // Checks the fixture itself: more than four blocks per byte means less than two bits
            // per block. For colour the whole file, tables included, must stay under 18432 / 4 =
            // 4608 bytes.
            EXPECT_GT(blocks, 4 * data.size()) << what << " " << data.size();
        }
    }
}

TEST(Jpeg, ArithmeticCodingIsRefused)
{
    ScratchDir dir;
    // The returned bytes are not needed; the call is made for the file it leaves at this path.
    FlatJpeg(dir.File("arith.jpg"), 64, 64, 3, JpegCoding::Arithmetic);
    EXPECT_EQ(Inner(LoadImage(dir.File("arith.jpg")).error), "JPEG Abort");
}

TEST(Jpeg, WarningsAreNotPrinted)
{
    ScratchDir dir;
    WriteJpeg(dir.File("a.jpg"), 16, 16, 3, JCS_RGB, true, false, Smooth(16, 16));
    Bytes data = ReadFile(dir.File("a.jpg"));
    // Stray bytes before the scan marker: libjpeg warns and goes on.
    size_t sos = 2;
    while (sos + 1 < data.size() && !(data[sos] == 0xFF && data[sos + 1] == 0xDA)) ++sos;
    ASSERT_LT(sos + 1, data.size());
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(sos), {0x12, 0x34, 0x56});
    WriteFile(dir.File("warn.jpg"), data);
    // libjpeg's default handler prints warnings to stderr. Capturing starts after the fixture is
    // written and ends before the checks, so it holds just what the load prints.
    testing::internal::CaptureStderr();
    const Loaded img = LoadImage(dir.File("warn.jpg"));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(img.error, "");
    EXPECT_EQ(printed, "");
}

TEST(Png, ColourTypesAndDepths)
{
    ScratchDir dir;
    // RGBA: alpha survives code 21.
    WritePng(dir.File("rgba.png"), 2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {Bytes{10, 20, 30, 40, 50, 60, 70, 0}});
    Loaded img = LoadImage(dir.File("rgba.png"));
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.bitCount, 32);
    // Alpha 40 is 0x28 and the colour 10, 20, 30 is 0x0A141E. The second pixel has alpha 0 and
    // must still keep its colour, so the reader may neither premultiply nor clear it.
    EXPECT_EQ(img.pixels[0], 0x280A141Eu);
    EXPECT_EQ(img.pixels[1], 0x00323C46u);
    // Grey 8: the 256-entry ramp.
    WritePng(dir.File("g8.png"), 3, 1, 8, PNG_COLOR_TYPE_GRAY, {Bytes{0, 77, 255}});
    CGraphicLoader grey;
    // Loaded directly, because the test needs the raw colour table behind the 40-byte header. The
    // table has 256 entries of 4 bytes in the order blue, green, red, reserved, so entry 77 starts
    // at 308.
    grey.Load(dir.File("g8.png").c_str(), 0, nullptr);
    ASSERT_EQ(LocalSize(grey.infoBlock), 40u + 1024u);
    const auto* table = static_cast<const std::uint8_t*>(LocalLock(grey.infoBlock)) + 40;
    EXPECT_EQ(table[77 * 4], 77);
    EXPECT_EQ(table[77 * 4 + 2], 77);
    EXPECT_EQ(table[77 * 4 + 3], 0);
    LocalUnlock(grey.infoBlock);
    // 16-bit RGB gives 8-bit samples.
    WritePng(dir.File("rgb16.png"), 1, 1, 16, PNG_COLOR_TYPE_RGB, {Bytes{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}});
    img = LoadImage(dir.File("rgb16.png"));
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.bitCount, 24);
    // The high byte of each sample is kept and the low one dropped. Blue shows the difference from
    // rounding: 0xFF00 is cut to 0xFF, while scaling by 255 / 65535 would give 254.
    EXPECT_EQ(img.pixels[0], 0xFF12ABFFu);
    // Grey with alpha is refused by colour type.
    WritePng(dir.File("ga.png"), 1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {Bytes{9, 9}});
    EXPECT_EQ(Inner(LoadImage(dir.File("ga.png")).error), "PNG Bit Error");
}

TEST(Png, LowBitDepthsAreUnpacked)
{
    ScratchDir dir;
    // Grey 1, 2 and 4 bits: values scaled to the 8-bit ramp.
    struct GreyCase {
        int depth;
        Bytes row;  // 8 pixels
        std::vector<int> want;
    };
    // Samples are scaled by 255, 85 and 17 for 1, 2 and 4 bits, so the largest one becomes 255.
    // For example 0x1B is 00 01 10 11 and gives 0, 85, 170, 255, and the nibbles of 0x58 give 85
    // and 136.
    const GreyCase greys[] = {
        {1, {0xA5}, {255, 0, 255, 0, 0, 255, 0, 255}},
        {2, {0x1B, 0xE4}, {0, 85, 170, 255, 255, 170, 85, 0}},
        {4, {0x0F, 0x58, 0x00, 0xF1}, {0, 255, 85, 136, 0, 0, 255, 17}},
    };
    for (const auto& c : greys) {
        const std::string path = dir.File("g" + std::to_string(c.depth) + ".png");
        WritePng(path, 8, 1, c.depth, PNG_COLOR_TYPE_GRAY, {c.row});
        const Loaded img = LoadImage(path);
        ASSERT_EQ(img.error, "") << c.depth;
        EXPECT_EQ(img.bitCount, 8);
        for (int x = 0; x < 8; ++x) EXPECT_EQ(Channel(img.pixels[x], 1), c.want[x]) << c.depth << " x " << x;
    }
    // Palette 2 bits: one index per byte.
    const std::vector<png_color> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 8, 7}};
    // 0x1B holds the indices 0 to 3 and the top two bits of 0x40 hold the fifth, 1. The six bits
    // left over are filler and must not turn into pixels.
    WritePng(dir.File("p2.png"), 5, 1, 2, PNG_COLOR_TYPE_PALETTE, {Bytes{0x1B, 0x40}}, pal);
    const Loaded img = LoadImage(dir.File("p2.png"));
    ASSERT_EQ(img.error, "");
    // The colour table is as long as the file's palette, four entries of 4 bytes, not filled up to
    // 256.
    EXPECT_EQ(img.infoSize, 40u + 16u);
    const std::uint32_t want[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF090807, 0xFF00FF00};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.pixels[x], want[x]) << x;
}

TEST(Png, GammaAndTruncation)
{
    ScratchDir dir;
    // File gamma 1 / 2.2 times the screen gamma 2.2 is 1, so these samples must come back
    // unchanged. The second file has the same bytes marked as linear and must be brightened.
    WritePng(dir.File("g22.png"), 1, 1, 8, PNG_COLOR_TYPE_RGB, {Bytes{128, 64, 200}}, {}, 1 / 2.2);
    WritePng(dir.File("g10.png"), 1, 1, 8, PNG_COLOR_TYPE_RGB, {Bytes{128, 64, 200}}, {}, 1.0);
    const Loaded same = LoadImage(dir.File("g22.png"));
    ASSERT_EQ(same.error, "");
    EXPECT_NEAR(Channel(same.pixels[0], 2), 128, 1);
    EXPECT_NEAR(Channel(same.pixels[0], 1), 64, 1);
    const Loaded linear = LoadImage(dir.File("g10.png"));
    ASSERT_EQ(linear.error, "");
    // Linear data brightened towards the 2.2 screen: 255 * (v / 255) ^ (1 / 2.2).
    EXPECT_NEAR(Channel(linear.pixels[0], 2), std::lround(255 * std::pow(128 / 255.0, 1 / 2.2)), 1);
    // By this formula 128 becomes 186 and 64 becomes 136.
    EXPECT_NEAR(Channel(linear.pixels[0], 1), std::lround(255 * std::pow(64 / 255.0, 1 / 2.2)), 1);

    std::vector<Bytes> rows(40, Bytes(120));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) rows[y][x] = static_cast<std::uint8_t>(x * y * 7 + y);
    WritePng(dir.File("big.png"), 40, 40, 8, PNG_COLOR_TYPE_RGB, rows);
    const Bytes data = ReadFile(dir.File("big.png"));
    // The last chunk, IEND, takes 12 bytes, so dropping 13 also removes the final CRC byte of the
    // chunk before it. Keeping 40 leaves the signature (8), the IHDR chunk (25) and 7 bytes of the
    // next chunk's 8-byte header.
    for (size_t keep : {data.size() - 13, data.size() / 2, size_t{40}}) {
        WriteFile(dir.File("cut.png"), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_EQ(Inner(LoadImage(dir.File("cut.png")).error), "PNG Abort") << keep;
    }
    Bytes huge = ReadFile(dir.File("g22.png"));
    // IHDR width 100000 (with its CRC recomputed): refused before allocating.
    Put32(huge, 16, 0);
    huge[16] = 0, huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xA0;
    // A chunk's CRC covers its type and data, here 4 + 13 = 17 bytes from offset 12, and is stored
    // high byte first at offset 29. With a stale CRC libpng would reject the header and the size
    // check would not be reached.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
    huge[29] = static_cast<std::uint8_t>(crc >> 24), huge[30] = static_cast<std::uint8_t>(crc >> 16);
    huge[31] = static_cast<std::uint8_t>(crc >> 8), huge[32] = static_cast<std::uint8_t>(crc);
    WriteFile(dir.File("huge.png"), huge);
    EXPECT_EQ(Inner(LoadImage(dir.File("huge.png")).error), "Image Size Error");
}

// A palette is corrected exactly as the same colour in an RGB file: libpng
// corrects it during the update, and leaves both alone when file and screen
// gamma nearly cancel (0.45 x 2.2).
TEST(Png, PaletteAndGreyGammaMatchRgbTwins)
{
    ScratchDir dir;
    const std::vector<png_color> palette = {{128, 64, 200}, {10, 250, 77}};
    // Multiplied by the screen gamma 2.2 these give 0.99, 1 * 2.2 and 5.5: one product close
    // enough to 1 to be left alone, and two that are corrected.
    for (double gamma : {0.45, 1.0, 2.5}) {
        WritePng(dir.File("p.png"), 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {Bytes{0, 1}}, palette, gamma);
        WritePng(dir.File("c.png"), 2, 1, 8, PNG_COLOR_TYPE_RGB, {Bytes{128, 64, 200, 10, 250, 77}}, {}, gamma);
        const Loaded indexed = LoadImage(dir.File("p.png"));
        const Loaded rgb = LoadImage(dir.File("c.png"));
        ASSERT_EQ(indexed.error, "");
        ASSERT_EQ(rgb.error, "");
        ASSERT_EQ(indexed.bitCount, 8);
        // Compared without tolerance: both files must go through the same correction, so even a
        // rounding difference of one level counts as a failure.
        for (int x = 0; x < 2; ++x) EXPECT_EQ(indexed.pixels[x], rgb.pixels[x]) << gamma << " pixel " << x;
    }
    // Grey samples follow the same correction as equal red, green and blue.
    for (double gamma : {0.45, 1.0, 2.5}) {
        WritePng(dir.File("g.png"), 2, 1, 8, PNG_COLOR_TYPE_GRAY, {Bytes{128, 40}}, {}, gamma);
        WritePng(dir.File("c.png"), 2, 1, 8, PNG_COLOR_TYPE_RGB, {Bytes{128, 128, 128, 40, 40, 40}}, {}, gamma);
        const Loaded grey = LoadImage(dir.File("g.png"));
        const Loaded rgb = LoadImage(dir.File("c.png"));
        ASSERT_EQ(grey.error, "");
        ASSERT_EQ(rgb.error, "");
        for (int x = 0; x < 2; ++x) EXPECT_EQ(grey.pixels[x], rgb.pixels[x]) << gamma << " grey pixel " << x;
    }
    // The last palette pair, gamma 2.5: 255 * (v / 255) ^ (1 / (2.5 * 2.2)).
    const Loaded corrected = LoadImage(dir.File("p.png"));
    // p.png still holds the file of the last pass of the first loop, gamma 2.5, since the grey
    // loop writes other names. Red 128 becomes 225.
    EXPECT_NEAR(Channel(corrected.pixels[0], 2), std::lround(255 * std::pow(128 / 255.0, 1 / 5.5)), 1);
    WritePng(dir.File("n.png"), 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {Bytes{0, 1}}, palette, 0.45);
    EXPECT_EQ(LoadImage(dir.File("n.png")).pixels[0], 0xFF8040C8u);
}

namespace {

// Builds the 18-byte TGA header plus idLength filler bytes; the caller then appends colour map and
// pixels, in that order. The origin fields at offsets 8 to 11 stay 0. Bit 0x20 of the descriptor
// marks a top-left origin, and its low four bits give the number of alpha bits.
Bytes TgaHeader(int type, int mapType, int mapFirst, int mapLength, int entryBits, int w, int h, int depth,
                int descriptor, int idLength = 0)
{
    Bytes b(18, 0);
    b[0] = static_cast<std::uint8_t>(idLength);
    b[1] = static_cast<std::uint8_t>(mapType);
    b[2] = static_cast<std::uint8_t>(type);
    Put16(b, 3, static_cast<unsigned>(mapFirst));
    Put16(b, 5, static_cast<unsigned>(mapLength));
    b[7] = static_cast<std::uint8_t>(entryBits);
    Put16(b, 12, static_cast<unsigned>(w));
    Put16(b, 14, static_cast<unsigned>(h));
    b[16] = static_cast<std::uint8_t>(depth);
    b[17] = static_cast<std::uint8_t>(descriptor);
    b.insert(b.end(), static_cast<size_t>(idLength), 'I');
    return b;
}

// Takes ints so that the tests can write plain numbers and expressions; just the low eight bits of
// each are stored.
void Append(Bytes& b, std::initializer_list<int> v)
{
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}

}  // namespace

TEST(Tga, TrueColourRowsPaddingAndOrigin)
{
    ScratchDir dir;
    // 5 x 2, 24-bit, bottom-left: the first stored row is the bottom one.
    Bytes f = TgaHeader(2, 0, 0, 0, 0, 5, 2, 24, 0, 3);
    // Pixel i is blue i, green 100 + i, red 200 + i / 2, so its blue byte tells which pixel was
    // read. The three ID bytes in front would shift all colours if the reader did not skip them.
    for (int i = 0; i < 10; ++i) Append(f, {i, 100 + i, 200 + i / 2});
    WriteFile(dir.File("a.tga"), f);
    CGraphicLoader loader;
    loader.Load(dir.File("a.tga").c_str(), 0, nullptr);
    ASSERT_EQ(LocalSize(loader.bitsBlock), 32u);  // stride 16
    const auto* bits = static_cast<const std::uint8_t*>(LocalLock(loader.bitsBlock));
    // Byte 15 is the single padding byte after 5 * 3 bytes of pixels. Byte 16 opens the second row
    // in memory with pixel 5, so bottom-up files keep their row order.
    EXPECT_EQ(bits[15], 0);
    EXPECT_EQ(bits[16], 5);
    LocalUnlock(loader.bitsBlock);
    const Loaded img = LoadImage(dir.File("a.tga"));
    EXPECT_EQ(img.pixels[0], 0xFFCA6905u);  // top row = second stored row (5, 105, 202)
    EXPECT_EQ(img.pixels[5], 0xFFC86400u);

    // Top-left origin: the first stored row is the top one.
    f[17] = 0x20;
    WriteFile(dir.File("t.tga"), f);
    const Loaded top = LoadImage(dir.File("t.tga"));
    ASSERT_EQ(top.error, "");
    EXPECT_EQ(top.pixels[0], 0xFFC86400u);

    // 32-bit keeps its alpha.
    Bytes g = TgaHeader(2, 0, 0, 0, 0, 1, 1, 32, 8);
    Append(g, {1, 2, 3, 0x44});
    WriteFile(dir.File("b.tga"), g);
    // Stored as blue, green, red, alpha, so the bytes 1, 2, 3, 0x44 read as 0x44030201.
    EXPECT_EQ(LoadImage(dir.File("b.tga")).pixels[0], 0x44030201u);
}

TEST(Tga, ColourMappedWithAnyMapShape)
{
    ScratchDir dir;
    // 256 x 24-bit entries: an 8-bit image with the map as colour table.
    Bytes a = TgaHeader(1, 1, 0, 256, 24, 2, 1, 8, 0);
    for (int i = 0; i < 256; ++i) Append(a, {i, 255 - i, 7});
    Append(a, {3, 250});
    WriteFile(dir.File("a.tga"), a);
    const Loaded ia = LoadImage(dir.File("a.tga"));
    ASSERT_EQ(ia.error, "");
    EXPECT_EQ(ia.bitCount, 8);
    EXPECT_EQ(ia.infoSize, 40u + 1024u);
    // Index 3 names blue 3, green 252 (0xFC), red 7; index 250 names blue 0xFA, green 5, red 7.
    EXPECT_EQ(ia.pixels[0], 0xFF07FC03u);
    EXPECT_EQ(ia.pixels[1], 0xFF0705FAu);
    // 32-bit entries: a 32-bit image with the map's alpha.
    Bytes b = TgaHeader(1, 1, 0, 256, 32, 2, 1, 8, 0);
    for (int i = 0; i < 256; ++i) Append(b, {i, 1, 2, 255 - i});
    Append(b, {0, 200});
    WriteFile(dir.File("b.tga"), b);
    const Loaded ib = LoadImage(dir.File("b.tga"));
    ASSERT_EQ(ib.error, "");
    EXPECT_EQ(ib.bitCount, 32);
    EXPECT_EQ(ib.pixels[0], 0xFF020100u);
    // Index 200 has blue 0xC8, green 1, red 2 and alpha 255 - 200 = 55, which is 0x37.
    EXPECT_EQ(ib.pixels[1], 0x370201C8u);
    // A 4-entry map starting at index 10: indices name entries from there, the rest is black.
    Bytes c = TgaHeader(1, 1, 10, 4, 24, 3, 1, 8, 0);
    Append(c, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    Append(c, {10, 13, 0});
    WriteFile(dir.File("c.tga"), c);
    const Loaded ic = LoadImage(dir.File("c.tga"));
    ASSERT_EQ(ic.error, "");
    // Index 10 is the first stored entry and 13 the fourth. Index 0 lies below the start of the
    // map and has to give black.
    EXPECT_EQ(ic.pixels[0], 0xFF010101u);
    EXPECT_EQ(ic.pixels[1], 0xFF040404u);
    EXPECT_EQ(ic.pixels[2], 0xFF000000u);
    // True-colour file carrying a map: the map is skipped, not read as pixels.
    Bytes d = TgaHeader(2, 1, 0, 2, 24, 1, 1, 24, 0);
    // The first six bytes are the two map entries. Read as pixels they would give 0x090909 instead
    // of 0x302010.
    Append(d, {9, 9, 9, 8, 8, 8, 0x10, 0x20, 0x30});
    WriteFile(dir.File("d.tga"), d);
    EXPECT_EQ(LoadImage(dir.File("d.tga")).pixels[0], 0xFF302010u);
}

TEST(Tga, UnsupportedAndBrokenFiles)
{
    ScratchDir dir;
    Bytes rle = TgaHeader(10, 0, 0, 0, 0, 2, 2, 24, 0);
    // Twelve bytes are what 2 x 2 pixels of 24 bits need, so type 10 is the reason for the refusal
    // and not a lack of data. The 16-bit file below gets its full 8 bytes for the same reason.
    rle.resize(rle.size() + 12, 0);
    WriteFile(dir.File("rle.tga"), rle);
    EXPECT_EQ(Inner(LoadImage(dir.File("rle.tga")).error), "Picture Format Error");
    Bytes d16 = TgaHeader(2, 0, 0, 0, 0, 2, 2, 16, 0);
    d16.resize(d16.size() + 8, 0);
    WriteFile(dir.File("16.tga"), d16);
    EXPECT_EQ(Inner(LoadImage(dir.File("16.tga")).error), "Picture Format Error");
    Bytes cut = TgaHeader(2, 0, 0, 0, 0, 100, 100, 24, 0);
    // 500 bytes against the 100 * 100 * 3 = 30000 that the header promises.
    cut.resize(cut.size() + 500, 0);
    WriteFile(dir.File("cut.tga"), cut);
    EXPECT_EQ(Inner(LoadImage(dir.File("cut.tga")).error), "TGA Read Error");
    // About 17 GB of pixels are claimed and none follow. Getting the size error shows that the
    // limit is applied before a read is tried.
    Bytes huge = TgaHeader(2, 0, 0, 0, 0, 65535, 65535, 32, 0);
    WriteFile(dir.File("huge.tga"), huge);
    EXPECT_EQ(Inner(LoadImage(dir.File("huge.tga")).error), "Image Size Error");
}
