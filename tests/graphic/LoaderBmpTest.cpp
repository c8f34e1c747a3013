// The loading frame, the BMP reader, pixel conversion and the error object.
#include <gtest/gtest.h>

#include <cstring>

#include "graphic/CFile.h"
#include "graphic/ExceptionEx.h"
#include "graphic/GraphicLoader.h"
#include "graphic/GraphicTypes.h"
#include "tests/graphic/GraphicTestUtil.h"

using namespace testutil;

namespace {

// Checks the error object, the file wrapper, BMP loading and refusal, and the conversion of loaded
// pixels to each output code. Most tests write a hand-made file into a scratch folder and load it
// through LoadImage, or through a CGraphicLoader of their own when they need several copies or
// want to inspect a refusal. Expected pixels are computed from the same function that filled the
// file. GreyTable supplies falling greys, so entry i has the value 255 - i and a looked-up colour
// can never equal its index.
Bytes GreyTable(int entries)
{
    Bytes t(static_cast<size_t>(entries) * 4, 0);
    for (int i = 0; i < entries; ++i) t[i * 4] = t[i * 4 + 1] = t[i * 4 + 2] = static_cast<std::uint8_t>(255 - i);
    return t;
}

}  // namespace

TEST(ExceptionEx, FormatsAndCutsAt511Characters)
{
    ExceptionEx e("%s-%d", "abc", 42);
    EXPECT_STREQ(e.what(), "abc-42");
    const std::string longText(2000, 'x');
    ExceptionEx cut("%s", longText.c_str());
    EXPECT_EQ(std::strlen(cut.what()), 511u);
    try {
        // Catching by std::exception reference shows that the thrown object derives from it and
        // still carries the cut text. FAIL is reached only if Raise returns.
        cut.Raise();
        FAIL();
    } catch (const std::exception& caught) {
        EXPECT_EQ(std::string(caught.what()), std::string(511, 'x'));
    }
}

TEST(CFile, OpensRecordsFullPathAndName)
{
    ScratchDir dir;
    WriteFile(dir.File("a.bin"), Bytes{1, 2, 3});
    // A failed open does not throw: the handle is null, and the path and name stay empty.
    CFile missing(dir.File("none").c_str(), "rb");
    EXPECT_EQ(missing.handle, nullptr);
    EXPECT_TRUE(missing.fullPath.empty());
    EXPECT_EQ(missing.NameWithoutFolder(), "");

    // Backslashes separate as well.
    const std::string windowsStyle = dir.path + "\\a.bin";
    CFile file(windowsStyle.c_str(), "rb");
    ASSERT_NE(file.handle, nullptr);
    EXPECT_EQ(file.mode, "rb");
    // The path given with a backslash is recorded in the same form that dir.File builds.
    EXPECT_EQ(file.fullPath, dir.File("a.bin"));
    EXPECT_EQ(file.NameWithoutFolder(), "a.bin");
    std::uint8_t buffer[8];
    // Eight items are asked for and three exist, so a short read returns the count it got.
    EXPECT_EQ(file.Read(buffer, 1, 8), 3u);
    file.Close();
    // Closing twice must be harmless. The first call clears the handle, while the recorded path
    // outlives it.
    file.Close();
    EXPECT_EQ(file.handle, nullptr);
    EXPECT_EQ(file.fullPath, dir.File("a.bin"));
}

TEST(Load, MissingFileReportsWrappedFileNotFound)
{
    CGraphicLoader loader;
    try {
        loader.Load("no/such/file.bmp", 77, nullptr);
        FAIL();
    } catch (const std::exception& e) {
        // The path and offset are reported exactly as passed in, even though the file was never
        // opened.
        EXPECT_STREQ(e.what(), "ErrorMsg=File Not Found\nFile=no/such/file.bmp\nOffset=77");
    }
}

TEST(Load, LongPathCutsTheReportAt511)
{
    const std::string path = std::string(700, 'p') + ".bmp";
    CGraphicLoader loader;
    try {
        loader.Load(path.c_str(), 0, nullptr);
        FAIL();
    } catch (const std::exception& e) {
        // The text before the path takes 29 characters, so 482 of the path's 704 survive and the
        // offset line is lost. The message itself comes first and is kept.
        EXPECT_EQ(std::strlen(e.what()), 511u);
        EXPECT_EQ(std::string(e.what()).rfind("ErrorMsg=File Not Found\nFile=ppp", 0), 0u);
    }
}

TEST(Load, UnknownDataIsPictureFormatError)
{
    ScratchDir dir;
    WriteFile(dir.File("junk.dat"), Bytes(100, 0xEE));
    WriteFile(dir.File("empty.dat"), Bytes{});
    EXPECT_EQ(Inner(LoadImage(dir.File("junk.dat")).error), "Picture Format Error");
    // An empty file is an unknown format, not a read error. A file that does begin as a BMP but
    // stops inside its header gives "BMP Read Error" instead, as the "header cut" case below
    // shows.
    EXPECT_EQ(Inner(LoadImage(dir.File("empty.dat")).error), "Picture Format Error");
}

TEST(Bmp, TwentyFourBitBlocksAndPixels)
{
    ScratchDir dir;
    const Bytes file = MakeBmp(5, 3, 24, Pattern);
    WriteFile(dir.File("a.bmp"), file);
    const Loaded img = LoadImage(dir.File("a.bmp"));
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.bitCount, 24);
    EXPECT_EQ(img.infoSize, 40u);
    // The bits block keeps the row padding: three rows of 16 bytes make 48, not the 45 bytes of
    // colour.
    EXPECT_EQ(img.bitsSize, file.size() - 54);
    // The file holds no alpha, so the alpha from Pattern is masked off and the loaded pixels are
    // expected to be opaque.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(img.pixels[y * 5 + x], (Pattern(x, y) & 0xFFFFFF) | 0xFF000000u) << x << "," << y;
}

TEST(Bmp, EightBitUsesColourTableAndShortTablesStayInside)
{
    ScratchDir dir;
    // Twelve different indices from 0 to 220 in steps of 20. All fit the 256-entry table, and only
    // index 0 fits the 16-entry one.
    auto index = [](int x, int y) { return static_cast<std::uint32_t>((x + y * 4) * 20); };
    WriteFile(dir.File("full.bmp"), MakeBmp(4, 3, 8, index, GreyTable(256)));
    const Loaded full = LoadImage(dir.File("full.bmp"));
    ASSERT_EQ(full.error, "");
    // The info block holds the 40-byte header followed by 256 table entries of 4 bytes.
    EXPECT_EQ(full.infoSize, 40u + 1024u);
    EXPECT_EQ(full.bitCount, 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint32_t g = 255 - index(x, y);
            EXPECT_EQ(full.pixels[y * 4 + x], 0xFF000000u | g << 16 | g << 8 | g);
        }
    // Only 16 entries present: indices past them read as black, not past the block.
    WriteFile(dir.File("short.bmp"), MakeBmp(4, 3, 8, index, GreyTable(16)));
    const Loaded part = LoadImage(dir.File("short.bmp"));
    ASSERT_EQ(part.error, "");
    EXPECT_EQ(part.pixels[0], 0xFFFFFFFFu);  // index 0: entry 0 is white
    EXPECT_EQ(part.pixels[1], 0xFF000000u);  // index 20: no such entry, black
}

TEST(Bmp, ThirtyTwoBitKeepsFourthByteAsAlpha)
{
    ScratchDir dir;
    WriteFile(dir.File("a.bmp"), MakeBmp(3, 2, 32, Pattern));
    WriteFile(dir.File("zero.bmp"), MakeBmp(3, 2, 32, [](int x, int y) { return Pattern(x, y) & 0xFFFFFF; }));
    const Loaded img = LoadImage(dir.File("a.bmp"));
    ASSERT_EQ(img.error, "");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(img.pixels[i], Pattern(i % 3, i / 3));
    const Loaded zero = LoadImage(dir.File("zero.bmp"));
    ASSERT_EQ(zero.error, "");
    // An alpha of zero in every pixel is kept as it is and not taken to mean opaque.
    for (auto p : zero.pixels) EXPECT_EQ(p >> 24, 0u);
}

TEST(Bmp, AtAnOffsetInsideALargerFile)
{
    ScratchDir dir;
    const Bytes bmp = MakeBmp(7, 5, 24, Pattern);
    // Filler on both sides means that the image neither starts nor ends with the file.
    Bytes container(333 + bmp.size() + 100, 0x5A);
    std::copy(bmp.begin(), bmp.end(), container.begin() + 333);
    WriteFile(dir.File("alone.bmp"), bmp);
    WriteFile(dir.File("pack.dat"), container);
    const Loaded alone = LoadImage(dir.File("alone.bmp"));
    const Loaded inside = LoadImage(dir.File("pack.dat"), 333);
    ASSERT_EQ(inside.error, "");
    EXPECT_EQ(inside.pixels, alone.pixels);
    // Equal block sizes show that the 100 bytes behind the image were not taken in as pixel data.
    EXPECT_EQ(inside.bitsSize, alone.bitsSize);
    // The loader looks only at the given offset; it does not search the file for a BMP further on.
    EXPECT_EQ(Inner(LoadImage(dir.File("pack.dat"), 0).error), "Picture Format Error");
}

// Each case patches a valid 4 x 4 24-bit file and names the refusal.
struct BadBmpCase {
    const char* name;
    // A plain function pointer is enough because the patches capture nothing.
    void (*patch)(Bytes&);
    const char* message;
};

TEST(Bmp, RefusesHeadersThatWouldOverrunOrUnderfill)
{
    // The unpatched file is 102 bytes: 54 of headers and four rows of 12. A declared size of 74
    // leaves only 20 bytes for 48 bytes of rows, and a height of 9 needs 108 bytes where 48 are
    // declared.
    const BadBmpCase cases[] = {
        {"rle", [](Bytes& b) { Put32(b, 30, 1); }, "BMP No RGB"},
        {"bitfields", [](Bytes& b) { Put32(b, 30, 3); }, "BMP No RGB"},
        {"top-down", [](Bytes& b) { Put32(b, 22, static_cast<std::uint32_t>(-4)); }, "BMP No BottomUp"},
        {"offbits below 54", [](Bytes& b) { Put32(b, 10, 20); }, "BMP Size Error"},
        {"size below offbits", [](Bytes& b) { Put32(b, 2, 40); }, "BMP Size Error"},
        {"pixel area too short", [](Bytes& b) { Put32(b, 2, 54 + 20); }, "BMP Size Error"},
        {"rows beyond the data", [](Bytes& b) { Put32(b, 22, 9); }, "BMP Size Error"},
        {"truncated", [](Bytes& b) { b.resize(b.size() - 10); }, "BMP Read Error"},
        {"header cut", [](Bytes& b) { b.resize(30); }, "BMP Read Error"},
        {"colour table beyond the file",
         [](Bytes& b) {
             // Offset and size are raised together so that the size still lies beyond the offset.
             // Otherwise "BMP Size Error" would be the answer and the read past the end would not
             // be tested.
             Put32(b, 10, 5000);
             Put32(b, 2, 6000);
         },
         "BMP Read Error"},
        {"zero width", [](Bytes& b) { Put32(b, 18, 0); }, "Image Size Error"},
        {"negative width", [](Bytes& b) { Put32(b, 18, static_cast<std::uint32_t>(-4)); }, "Image Size Error"},
        {"huge",
         [](Bytes& b) {
             // These dimensions need 180000 * 60000 bytes, about 10.8 billion, which does not fit
             // in 32 bits.
             Put32(b, 18, 60000);
             Put32(b, 22, 60000);
         },
         "Image Size Error"},
        {"overflowing stride",
         [](Bytes& b) {
             // 0x40000000 * 24 bits is a multiple of 2^32, so a 32-bit product wraps to 0 and the
             // row would seem to need no bytes at all.
             Put32(b, 18, 0x40000000);
             Put32(b, 22, 1);
         },
         "Image Size Error"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        // A fresh file for each case keeps one patch from leaking into the next.
        Bytes b = MakeBmp(4, 4, 24, Pattern);
        c.patch(b);
        WriteFile(dir.File("bad.bmp"), b);
        EXPECT_EQ(Inner(LoadImage(dir.File("bad.bmp")).error), c.message) << c.name;
    }
}

TEST(Bmp, FileClaimingMoreThanItHoldsKeepsItsRows)
{
    ScratchDir dir;
    Bytes b = MakeBmp(4, 4, 24, Pattern);
    Put32(b, 2, 0xFFFFFF00u);  // bfSize far beyond the end
    WriteFile(dir.File("a.bmp"), b);
    const Loaded img = LoadImage(dir.File("a.bmp"));
    ASSERT_EQ(img.error, "");
    // All 48 pixel bytes are present, so the load succeeds and the block is sized by what the file
    // holds, not by the claimed size. The "truncated" case above differs in that pixel bytes are
    // really missing.
    EXPECT_EQ(img.bitsSize, b.size() - 54);
    // Pixel 5 of a picture 4 wide is x = 1, y = 1, so a wrong row order or stride would show here.
    EXPECT_EQ(img.pixels[5], Pattern(1, 1) | 0xFF000000u);
}

// Expected words of every code for one source pixel (blue 0xC8, green 0x64, red 0x32, alpha 0x9A).
struct CodeCase {
    LONG code;
    // Size of one output pixel; the test puts these bytes together with the lowest first.
    int bytes;
    std::uint32_t from24;  // 8/24-bit source
    std::uint32_t from32;  // 32-bit source with alpha 0x9A
};

TEST(CopyPixelsTo, EveryCodeFromEverySourceDepth)
{
    // r = 0x32 (00110010), g = 0x64 (01100100), b = 0xC8 (11001000), a = 0x9A (10011010)
    const std::uint32_t r5 = 0x32 >> 3, g5 = 0x64 >> 3, b5 = 0xC8 >> 3, g6 = 0x64 >> 2;
    const std::uint32_t r4 = 0x3, g4 = 0x6, b4 = 0xC;
    // Three bits of red, three of green and two of blue: 1 << 5 | 3 << 2 | 3 is 0x2F.
    const std::uint32_t rgb332 = (0x32 >> 5) << 5 | (0x64 >> 5) << 2 | (0xC8 >> 6);
    // The two columns differ only where a code has spare top bits. For sources without alpha,
    // codes 21, 25, 26 and 29 fill them with ones, while 22, 24 and 30 leave them zero. From a
    // 32-bit source they take the top bits of 0x9A: 0x8000 for one bit, 0x9000 for four.
    const CodeCase cases[] = {
        {20, 3, 0x3264C8, 0x3264C8},
        {21, 4, 0xFF3264C8, 0x9A3264C8},
        {22, 4, 0x003264C8, 0x9A3264C8},
        {23, 2, r5 << 11 | g6 << 5 | b5, r5 << 11 | g6 << 5 | b5},
        {24, 2, r5 << 10 | g5 << 5 | b5, 0x8000 | r5 << 10 | g5 << 5 | b5},
        {25, 2, 0x8000 | r5 << 10 | g5 << 5 | b5, 0x8000 | r5 << 10 | g5 << 5 | b5},
        {26, 2, 0xF000 | r4 << 8 | g4 << 4 | b4, 0x9000 | r4 << 8 | g4 << 4 | b4},
        {27, 1, rgb332, rgb332},
        {29, 2, 0xFF00 | rgb332, 0x9A00 | rgb332},
        {30, 2, r4 << 8 | g4 << 4 | b4, 0x9000 | r4 << 8 | g4 << 4 | b4},
    };
    ScratchDir dir;
    const std::uint32_t colour = 0x9A3264C8;
    Bytes table(1024, 0);
    // Table entries are stored blue, green, red. The fourth byte stays 0, yet code 21 must still
    // give alpha 0xFF, so that byte is not used as alpha.
    table[7 * 4] = 0xC8, table[7 * 4 + 1] = 0x64, table[7 * 4 + 2] = 0x32;
    WriteFile(dir.File("8.bmp"), MakeBmp(
                                     3, 2, 8, [](int, int) { return 7u; }, table));
    WriteFile(dir.File("24.bmp"), MakeBmp(3, 2, 24, [&](int, int) { return colour; }));
    WriteFile(dir.File("32.bmp"), MakeBmp(3, 2, 32, [&](int, int) { return colour; }));
    for (const char* source : {"8.bmp", "24.bmp", "32.bmp"}) {
        CGraphicLoader loader;
        loader.Load(dir.File(source).c_str(), 0, nullptr);
        for (const auto& c : cases) {
            const std::uint32_t want = std::strcmp(source, "32.bmp") == 0 ? c.from32 : c.from24;
            // Pitch wider than a row: the rest of each row must stay untouched.
            const int pitch = 3 * c.bytes + 5;
            Bytes out(static_cast<size_t>(pitch) * 2 + 4, 0xEE);
            ASSERT_TRUE(loader.CopyPixelsTo(out.data(), pitch, c.code)) << source << " code " << c.code;
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    std::uint32_t got = 0;
                    // Bytes C8 64 32 in memory become 0x3264C8, which makes the comparison
                    // independent of the host's byte order.
                    for (int k = 0; k < c.bytes; ++k)
                        got |= static_cast<std::uint32_t>(out[y * pitch + x * c.bytes + k]) << (8 * k);
                    EXPECT_EQ(got, want) << source << " code " << c.code;
                }
                for (int k = 3 * c.bytes; k < pitch; ++k) EXPECT_EQ(out[y * pitch + k], 0xEE) << "padding";
            }
        }
        std::uint8_t idx[16] = {};
        // Raw indices exist only in an 8-bit image, so the other two depths must refuse this code.
        EXPECT_EQ(loader.CopyPixelsTo(idx, 4, PIXEL_P8), std::strcmp(source, "8.bmp") == 0) << source;
        if (std::strcmp(source, "8.bmp") == 0) {
            EXPECT_EQ(idx[0], 7);
        } else {
            for (std::uint8_t b : idx) EXPECT_EQ(b, 0) << source << ": a refused copy writes nothing";
        }
        // An unsupported code and a null destination are both refused even though an image is
        // loaded.
        EXPECT_FALSE(loader.CopyPixelsTo(idx, 4, 28));
        EXPECT_FALSE(loader.CopyPixelsTo(nullptr, 4, PIXEL_A8R8G8B8));
    }
}

TEST(CopyPixelsTo, TopRowFirstAndNoImageRefused)
{
    ScratchDir dir;
    // Blue holds the row number plus one, so the first byte of each copied row tells which row it
    // is.
    WriteFile(dir.File("a.bmp"), MakeBmp(2, 3, 24, [](int, int y) { return static_cast<std::uint32_t>(y + 1); }));
    CGraphicLoader loader;
    std::uint8_t out[2 * 3 * 3 + 4] = {};
    // Before any load the copy is refused, and GetImageSize returns 0 without touching the
    // caller's array.
    EXPECT_FALSE(loader.CopyPixelsTo(out, 6, PIXEL_R8G8B8));
    LONG size[2] = {-1, -1};
    EXPECT_EQ(loader.GetImageSize(size), 0);
    EXPECT_EQ(size[0], -1);
    loader.Load(dir.File("a.bmp").c_str(), 0, nullptr);
    EXPECT_EQ(loader.GetImageSize(nullptr), 0);
    ASSERT_TRUE(loader.CopyPixelsTo(out, 6, PIXEL_R8G8B8));
    EXPECT_EQ(out[0], 1);   // top row
    // Two 3-byte pixels fill the pitch of 6, so the third row starts at byte 12.
    EXPECT_EQ(out[12], 3);  // bottom row
}

TEST(CopyPixelsTo, RefusesBlocksShorterThanTheirHeader)
{
    // As a plug-in might hand back: a header promising more rows than the bits block holds.
    CGraphicLoader loader;
    loader.infoBlock = LocalAlloc(LMEM_MOVEABLE, 40);
    // Four rows of 12 bytes would need 48; the block has 16.
    loader.bitsBlock = LocalAlloc(LMEM_MOVEABLE, 16);
    auto* h = static_cast<BITMAPINFOHEADER*>(LocalLock(loader.infoBlock));
    std::memset(h, 0, 40);
    h->biSize = 40, h->biWidth = 4, h->biHeight = 4, h->biPlanes = 1, h->biBitCount = 24;
    LocalUnlock(loader.infoBlock);
    std::vector<std::uint32_t> out(16);
    EXPECT_FALSE(loader.CopyPixelsTo(out.data(), 16, 21));
    // CanCopyPixels must agree with CopyPixelsTo, since it gives the answer without needing a
    // destination.
    EXPECT_FALSE(loader.CanCopyPixels(21));
    // A top-down image of the right size is accepted, rows in memory order.
    h = static_cast<BITMAPINFOHEADER*>(LocalLock(loader.infoBlock));
    // One 24-bit pixel is padded to a 4-byte row, so two rows need 8 of the 16 bytes.
    h->biWidth = 1, h->biHeight = -2;
    LocalUnlock(loader.infoBlock);
    auto* bits = static_cast<std::uint8_t*>(LocalLock(loader.bitsBlock));
    for (int i = 0; i < 16; ++i) bits[i] = static_cast<std::uint8_t>(i);
    LocalUnlock(loader.bitsBlock);
    LONG size[2];
    ASSERT_EQ(loader.GetImageSize(size), 1);
    // The negative height marks only the row order; callers get the row count as a positive
    // number.
    EXPECT_EQ(size[1], 2);
    ASSERT_TRUE(loader.CopyPixelsTo(out.data(), 4, 21));
    EXPECT_EQ(out[0], 0xFF020100u);
    // The second row starts at byte 4, after one byte of padding, so its colour is made of bytes
    // 4, 5 and 6.
    EXPECT_EQ(out[1], 0xFF060504u);
}

TEST(Bmp, LongerInfoHeaderKeepsItsColourTableBehindIt)
{
    // A 108-byte header: the colour table follows the whole header.
    ScratchDir dir;
    Bytes table(68, 0);  // the rest of the 108-byte header
    const Bytes grey = GreyTable(256);
    // MakeBmp places this data at offset 54, right behind the first 40 header bytes. The 68 zero
    // bytes complete the 108-byte header, and the greys come after them.
    table.insert(table.end(), grey.begin(), grey.end());
    Bytes b = MakeBmp(
        2, 1, 8, [](int x, int) { return static_cast<std::uint32_t>(x * 5); }, table);
    // MakeBmp always writes 40 here, so the patch has to follow it. With 40 left in place, the
    // zero bytes would be read as the first 17 colours and index 0 would come out black.
    Put32(b, 14, 108);
    WriteFile(dir.File("v4.bmp"), b);
    const Loaded img = LoadImage(dir.File("v4.bmp"));
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.pixels[0], 0xFFFFFFFFu);
    // Index 5 gives grey 250, and multiplying by 0x10101 repeats it in all three channels:
    // 0xFFFAFAFA.
    EXPECT_EQ(img.pixels[1], 0xFF000000u | 250u * 0x10101u);
}

TEST(Load, NegativeOffsetIsRefused)
{
    ScratchDir dir;
    WriteFile(dir.File("a.bmp"), MakeBmp(2, 2, 24, Pattern));
    EXPECT_EQ(Inner(LoadImage(dir.File("a.bmp"), -1).error), "Picture Format Error");
    // This folder holds no plug-ins, which alone would give "SPI No DLL". The format error shows
    // that the offset is refused before the folder matters.
    EXPECT_EQ(Inner(LoadImage(dir.File("a.bmp"), -1, dir.path.c_str()).error), "Picture Format Error");
}
