// Every PngSuite file against libpng's own decoding (its simplified API).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>

#include "tests/graphic/GraphicTestUtil.h"
#include "tests/support/Corpus.h"

using namespace testutil;

namespace {

std::vector<std::string> SuiteFiles(const std::filesystem::path& dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".png") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(PngSuite, MatchesLibpngOrFailsAsCorrupt)
{
    TVL_CORPUS_OR_SKIP(suite, "pngsuite");
    const auto files = SuiteFiles(suite);
    ASSERT_GT(files.size(), 150u) << "PngSuite not found under " << suite;
    int compared = 0;
    for (const auto& path : files) {
        const std::string name = std::filesystem::path(path).filename().string();
        const Loaded ours = LoadImage(path);
        if (name[0] == 'x') {  // deliberately corrupt files
            EXPECT_NE(Inner(ours.error), "") << name;
            EXPECT_NE(Inner(ours.error), "File Not Found") << name;
            continue;
        }
        const Bytes raw = ReadFile(path);
        ASSERT_GT(raw.size(), 26u);
        if (raw[25] == PNG_COLOR_TYPE_GRAY_ALPHA) {  // not a colour type the reader takes
            EXPECT_EQ(Inner(ours.error), "PNG Bit Error") << name;
            continue;
        }
        ASSERT_EQ(ours.error, "") << name;
        // libpng 1.6.39's simplified reader mis-places pixels of interlaced
        // 16-bit files (its own non-interlaced twin decodes differently), so
        // those are checked against the twin.
        std::string refPath = path;
        const bool interlaced16 = raw[24] == 16 && raw[28] == 1;
        if (interlaced16 && name.rfind("basi", 0) == 0) refPath.replace(refPath.size() - name.size(), 4, "basn");
        png_image ref{};
        ref.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&ref, refPath.c_str())) << name << ": " << ref.message;
        ref.format = PNG_FORMAT_BGRA;
        std::vector<std::uint8_t> want(PNG_IMAGE_SIZE(ref));
        ASSERT_TRUE(png_image_finish_read(&ref, nullptr, want.data(), 0, nullptr)) << name << ": " << ref.message;
        ASSERT_EQ(ours.width, static_cast<int>(ref.width)) << name;
        ASSERT_EQ(ours.height, static_cast<int>(ref.height)) << name;
        // The reader keeps colour where libpng reports transparency (tRNS is not
        // turned into alpha), so colour is compared wherever alpha is not 0, and
        // alpha where the file has an alpha channel. Gamma tables and 16-bit
        // reduction of the two paths round differently by a level or two.
        const bool hasAlpha = ours.bitCount == 32;
        int worst = 0;
        for (size_t i = 0; i < ours.pixels.size(); ++i) {
            const std::uint8_t* w = &want[i * 4];
            const std::uint32_t p = ours.pixels[i];
            if (hasAlpha) {
                // 16-bit alpha: the strip transform cuts, libpng's reference rounds.
                EXPECT_NEAR(static_cast<int>(p >> 24), w[3], raw[24] == 16 ? 1 : 0) << name << " pixel " << i;
            } else {
                EXPECT_EQ(p >> 24, 255u) << name;
            }
            if (w[3] == 0) continue;
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(static_cast<int>((p >> (8 * k)) & 0xFF) - w[k]));
        }
        EXPECT_LE(worst, 2) << name;
        ++compared;
    }
    EXPECT_GT(compared, 120);
}
