// tovalune-image as a program: PngSuite conversion against libpng, the
// plug-in path, info and argument errors.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "tests/graphic/GraphicTestUtil.h"
#include "tests/support/Corpus.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ToolRun Tool(const ScratchDir& dir, const std::vector<std::string>& args)
{
    std::string command = Quote(std::string(TVL_BIN_DIR) + "/tovalune-image");
    for (const auto& a : args) command += " " + Quote(a);
    command += " >" + Quote(dir.File("out.txt")) + " 2>" + Quote(dir.File("err.txt"));
    const int status = std::system(command.c_str());
    const Bytes out = ReadFile(dir.File("out.txt"));
    const Bytes err = ReadFile(dir.File("err.txt"));
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
                   std::string(err.begin(), err.end())};
}

}  // namespace

TEST(ImageTool, PngSuiteConvertsToLibpngPixelsOrFailsAsFormat)
{
    TVL_CORPUS_OR_SKIP(suite, "pngsuite");
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(suite, ec))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 150u);
    ScratchDir dir;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const ToolRun run = Tool(dir, {"convert", file.string(), dir.File("out.bmp")});
        const Bytes raw = ReadFile(file.string());
        // Corrupt files, and grey with alpha (a colour type the reader refuses).
        if (name[0] == 'x' || raw[25] == PNG_COLOR_TYPE_GRAY_ALPHA) {
            EXPECT_EQ(run.exitCode, 1) << name;
            EXPECT_NE(run.err.find("SDIB_E_FORMAT"), std::string::npos) << name << ": " << run.err;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
        const Loaded ours = LoadImage(dir.File("out.bmp"));
        ASSERT_EQ(ours.error, "") << name;
        // Interlaced 16-bit files against their non-interlaced twins: libpng
        // 1.6.39's simplified reader misplaces their pixels.
        std::string refPath = file.string();
        if (raw[24] == 16 && raw[28] == 1 && name.rfind("basi", 0) == 0)
            refPath = (suite / ("basn" + name.substr(4))).string();
        png_image ref{};
        ref.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&ref, refPath.c_str())) << name;
        ref.format = PNG_FORMAT_BGRA;
        std::vector<std::uint8_t> want(PNG_IMAGE_SIZE(ref));
        ASSERT_TRUE(png_image_finish_read(&ref, nullptr, want.data(), 0, nullptr)) << name;
        ASSERT_EQ(ours.width, static_cast<int>(ref.width)) << name;
        ASSERT_EQ(ours.height, static_cast<int>(ref.height)) << name;
        int worst = 0;
        for (size_t i = 0; i < ours.pixels.size(); ++i) {
            if (want[i * 4 + 3] == 0) continue;  // fully transparent: colour is free
            for (int k = 0; k < 3; ++k)
                worst =
                    std::max(worst, std::abs(static_cast<int>((ours.pixels[i] >> (8 * k)) & 0xFF) - want[i * 4 + k]));
        }
        EXPECT_LE(worst, 2) << name;
    }
}

TEST(ImageTool, PpmConvertsToPngThroughThePlugins)
{
    ScratchDir dir;
    Bytes ppm{'P', '6', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 200, 100, 50, 1, 2, 3};
    Bytes pack(64, 0);
    pack.insert(pack.end(), ppm.begin(), ppm.end());
    WriteFile(dir.File("a.ppm"), ppm);
    WriteFile(dir.File("pack.bin"), pack);
    const std::string plugins = std::string(TVL_BIN_DIR) + "/plugins";
    ASSERT_EQ(Tool(dir, {"convert", dir.File("a.ppm"), dir.File("a.png"), "--plugins", plugins}).exitCode, 0);
    ASSERT_EQ(Tool(dir, {"convert", dir.File("pack.bin"), dir.File("b.png"), "--offset", "64", "--plugins", plugins})
                  .exitCode,
              0);
    for (const char* out : {"a.png", "b.png"}) {
        const Loaded img = LoadImage(dir.File(out));
        ASSERT_EQ(img.error, "") << out;
        ASSERT_EQ(img.width, 2);
        EXPECT_EQ(img.pixels[0], 0xFFC86432u);
        EXPECT_EQ(img.pixels[1], 0xFF010203u);
    }
    // Without the plug-ins no built-in reader takes Netpbm.
    const ToolRun plain = Tool(dir, {"convert", dir.File("a.ppm"), dir.File("c.png")});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_NE(plain.err.find("Picture Format Error"), std::string::npos) << plain.err;
}

TEST(ImageTool, InfoAndFailures)
{
    ScratchDir dir;
    Bytes pack(10, 0);
    const Bytes bmp = MakeBmp(6, 4, 32, Pattern);
    pack.insert(pack.end(), bmp.begin(), bmp.end());
    WriteFile(dir.File("pack.bin"), pack);
    const ToolRun info = Tool(dir, {"info", dir.File("pack.bin"), "--offset", "10"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "width 6\nheight 4\nbits 32\n");

    const ToolRun missing = Tool(dir, {"convert", dir.File("none.bmp"), dir.File("x.bmp")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("SDIB_E_FILENOTFOUND"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("File Not Found"), std::string::npos) << missing.err;

    const ToolRun badExt = Tool(dir, {"convert", dir.File("pack.bin"), dir.File("x.gif"), "--offset", "10"});
    EXPECT_EQ(badExt.exitCode, 1);
    EXPECT_NE(badExt.err.find("SDIB_E_FORMAT"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.File("x.gif")));

    const std::vector<std::vector<std::string>> bad = {
        {},
        {"convert"},
        {"convert", "a"},
        {"resize", "a", "b"},
        {"info", "a", "--offset"},
        {"info", "a", "--offset", "-3"},
        {"info", "a", "--offset", "12x"},
        {"info", "a", "--plugins", "d"},
        {"convert", "a", "b", "--colour"},
    };
    for (const auto& args : bad) {
        const ToolRun r = Tool(dir, args);
        EXPECT_EQ(r.exitCode, 2) << args.size();
        EXPECT_EQ(r.err.rfind("usage: tovalune-image", 0), 0u) << r.err;
    }
}
