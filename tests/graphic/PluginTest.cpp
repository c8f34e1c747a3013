// Reading through Susie plug-ins: the shipped Netpbm plug-in and the error
// paths with plug-ins built by the tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/graphic/GraphicTestUtil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// A scratch folder holding copies of the named plug-ins (source name -> name in the folder).
struct PluginFolder : ScratchDir {
    // Takes a full source path and a bare target name. The copy can be renamed freely, which lets
    // a test choose both the extension and the place in the search order.
    void Add(const std::string& from, const std::string& as)
    {
        fs::copy_file(from, File(as), fs::copy_options::overwrite_existing);
    }
    void AddTest(const std::string& name, const std::string& as)
    {
        Add(std::string(TEST_PLUGIN_DIR) + "/" + name + ".spi", as);
    }
    void AddShipped() { Add(std::string(SHIPPED_PLUGIN_DIR) + "/netpbm.spi", "netpbm.spi"); }
};

// Joins the parts with nothing between them, so the header text must itself end with the
// whitespace that separates it from the samples. The "no separator" case relies on this.
Bytes Netpbm(const std::string& header, const Bytes& samples)
{
    Bytes b(header.begin(), header.end());
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

}  // namespace

TEST(PlugIns, ShippedPluginReadsPgmAndPpmAlsoAtAnOffset)
{
    PluginFolder plugins;
    plugins.AddShipped();
    ScratchDir dir;
    Bytes ppmSamples;
    // Eighteen different values, the largest 17 * 13 = 221, so no two samples match and a swapped
    // channel or row is noticed.
    for (int i = 0; i < 3 * 2 * 3; ++i) ppmSamples.push_back(static_cast<std::uint8_t>(i * 13));
    const Bytes ppm = Netpbm("P6\n# made by a test\n3 2\n255\n", ppmSamples);
    const Bytes pgm = Netpbm("P5 2 2 15\n", Bytes{0, 5, 10, 15});
    WriteFile(dir.File("a.ppm"), ppm);
    WriteFile(dir.File("a.pgm"), pgm);
    Bytes pack(1000, 0x33);
    std::copy(ppm.begin(), ppm.end(), pack.begin() + 500);
    WriteFile(dir.File("pack.dat"), pack);

    const Loaded colour = LoadImage(dir.File("a.ppm"), 0, plugins.path.c_str());
    ASSERT_EQ(colour.error, "");
    EXPECT_EQ(colour.bitCount, 24);
    ASSERT_EQ(colour.width, 3);
    ASSERT_EQ(colour.height, 2);
    for (int i = 0; i < 6; ++i) {
        // PPM samples are stored red first and top row first, the reverse of a BMP in both
        // respects.
        const std::uint32_t r = ppmSamples[i * 3], g = ppmSamples[i * 3 + 1], b = ppmSamples[i * 3 + 2];
        EXPECT_EQ(colour.pixels[i], 0xFF000000u | r << 16 | g << 8 | b) << i;
    }
    const Loaded inside = LoadImage(dir.File("pack.dat"), 500, plugins.path.c_str());
    ASSERT_EQ(inside.error, "");
    EXPECT_EQ(inside.pixels, colour.pixels);

    const Loaded grey = LoadImage(dir.File("a.pgm"), 0, plugins.path.c_str());
    ASSERT_EQ(grey.error, "");
    EXPECT_EQ(grey.bitCount, 8);
    const std::uint32_t want[4] = {0, 85, 170, 255};  // maxval 15 scaled to 8 bits
    // With a largest sample of 15, each value is scaled by 255 / 15 = 17, so 5 becomes 85.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grey.pixels[i], 0xFF000000u | want[i] * 0x10101u) << i;
    // Nothing stays loaded after the read.
    EXPECT_EQ(GetModuleHandleA("netpbm.spi"), nullptr);
}

TEST(PlugIns, FolderErrors)
{
    ScratchDir dir;
    WriteFile(dir.File("a.bmp"), MakeBmp(2, 2, 24, Pattern));
    const std::string bmp = dir.File("a.bmp");

    PluginFolder empty;
    WriteFile(empty.File("readme.txt"), Bytes{'x'});
    EXPECT_EQ(Inner(LoadImage(bmp, 0, empty.path.c_str()).error), "SPI No DLL");
    // A folder that does not exist gives the same error as one without plug-ins.
    EXPECT_EQ(Inner(LoadImage(bmp, 0, (empty.path + "/missing").c_str()).error), "SPI No DLL");

    PluginFolder noGetPicture;
    noGetPicture.AddTest("tp_nogetpicture", "x.spi");
    // A plug-in that loads but cannot serve the request ends the load with its own error; it is
    // not passed over like the unloadable file further down.
    EXPECT_EQ(Inner(LoadImage(bmp, 0, noGetPicture.path.c_str()).error), "SPI DLL Error");

    PluginFolder failing;
    failing.AddTest("tp_failing", "x.spi");
    // tp_red10 accepts arbitrary data, as the test after this one shows. Had the search gone on to
    // it, the load would have succeeded and the error text would be missing.
    failing.AddTest("tp_red10", "y.spi");  // not tried after the failure
    EXPECT_EQ(Inner(LoadImage(bmp, 0, failing.path.c_str()).error), "SPI GetPicture Error");

    PluginFolder neither;
    neither.AddTest("tp_neither", "x.spi");
    WriteFile(neither.File("broken.spi"), Bytes(64, 0));  // not a loadable object: skipped
    // The unloadable file adds no error of its own; the result is the same as when every plug-in
    // declines the data.
    EXPECT_EQ(Inner(LoadImage(bmp, 0, neither.path.c_str()).error), "Picture Format Error");

    // A plain BMP with a plug-in folder goes only through the plug-ins.
    PluginFolder netpbm;
    netpbm.AddShipped();
    EXPECT_EQ(Inner(LoadImage(bmp, 0, netpbm.path.c_str()).error), "Picture Format Error");
    // The same file loads without a folder, so the refusal above comes from the plug-in route and
    // not from the image.
    EXPECT_EQ(LoadImage(bmp).error, "");
}

TEST(PlugIns, FirstAcceptingPluginWinsAndSeesTheOffset)
{
    PluginFolder plugins;
    // Its name sorts ahead of the two real plug-ins, so an unloadable file at the front must not
    // stop the search.
    WriteFile(plugins.File("0junk.spi"), Bytes{1, 2, 3});
    plugins.AddTest("tp_red10", "a.SPI");  // extension compared without regard to case
    plugins.AddTest("tp_red20", "b.spi");
    ScratchDir dir;
    WriteFile(dir.File("data.bin"), Bytes(400, 7));
    const Loaded img = LoadImage(dir.File("data.bin"), 123, plugins.path.c_str());
    ASSERT_EQ(img.error, "");
    ASSERT_EQ(img.width, 1);
    // Green and blue both hold 0x7B, which is 123. The offset has to stay below 256 to fit in one
    // byte. Had b.spi answered, red would be 20, or 0x14.
    EXPECT_EQ(img.pixels[0], 0xFF0A7B7Bu);  // red 10; offset 123 both in GetPicture and as handle position
}

TEST(PlugIns, BlocksDisagreeingWithTheirHeaderAreNotRead)
{
    PluginFolder plugins;
    plugins.AddTest("tp_liar", "liar.spi");
    ScratchDir dir;
    WriteFile(dir.File("x.bin"), Bytes(10, 1));
    // LoadImage cannot be used here because it expects the copy to succeed.
    CGraphicLoader loader;
    // The load itself goes through without an exception; the mismatch is found only when the
    // pixels are asked for.
    loader.Load(dir.File("x.bin").c_str(), 0, plugins.path.c_str());
    std::vector<std::uint32_t> out(64 * 64);
    EXPECT_FALSE(loader.CanCopyPixels(21));
    EXPECT_FALSE(loader.CopyPixelsTo(out.data(), 64 * 4, 21));
}

TEST(PlugIns, MalformedNetpbmIsRefused)
{
    PluginFolder plugins;
    plugins.AddShipped();
    struct Case {
        const char* name;
        Bytes data;
        const char* message;
    };
    // Only the P3 file is declined as an unknown format; the others are recognised by their first
    // bytes and then fail while being read. A 4 x 4 colour image needs 48 bytes and gets 47. 65536
    // * 65536 is 2^32, which wraps to 0 in 32 bits, and 99999999999 does not fit in 32 bits at
    // all. The long comment has no line end, so the header never finishes.
    const Case cases[] = {
        {"not netpbm", Netpbm("P3\n1 1\n255\n", Bytes{1, 2, 3}), "Picture Format Error"},
        {"no size", Netpbm("P6\n\n", Bytes{}), "SPI GetPicture Error"},
        {"letters", Netpbm("P6 a b 255\n", Bytes(12)), "SPI GetPicture Error"},
        {"short data", Netpbm("P6 4 4 255\n", Bytes(47)), "SPI GetPicture Error"},
        {"zero width", Netpbm("P5 0 4 255\n", Bytes(4)), "SPI GetPicture Error"},
        {"huge", Netpbm("P5 65536 65536 255\n", Bytes(100)), "SPI GetPicture Error"},
        {"overflow", Netpbm("P5 99999999999 2 255\n", Bytes(100)), "SPI GetPicture Error"},
        {"16-bit", Netpbm("P5 2 2 65535\n", Bytes(8)), "SPI GetPicture Error"},
        {"maxval 0", Netpbm("P5 2 2 0\n", Bytes(4)), "SPI GetPicture Error"},
        {"no separator", Netpbm("P5 2 2 255", Bytes{}), "SPI GetPicture Error"},
        {"endless comment", Netpbm("P5 #" + std::string(5000, 'c'), Bytes{}), "SPI GetPicture Error"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        WriteFile(dir.File("bad.pnm"), c.data);
        EXPECT_EQ(Inner(LoadImage(dir.File("bad.pnm"), 0, plugins.path.c_str()).error), c.message) << c.name;
    }
}
