// The stage finds every slot of the default artwork in data.dig beside the
// module, and loose files in data/ win over archive entries one by one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stage/Assets.h"
#include "stage/Stage.h"
#include "tools/artwork/AssetNames.h"

namespace fs = std::filesystem;

namespace {

void UseModuleDirectory(const fs::path& dir)
{
    std::string s = dir.string() + "/";
    ASSERT_LT(s.size(), sizeof moduleDirectory);
    std::memcpy(moduleDirectory, s.c_str(), s.size() + 1);
}

// A w x h 24-bit BMP of one colour.
void WriteBmp(const fs::path& p, int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    const int stride = (w * 3 + 3) & ~3;
    std::vector<unsigned char> f(54 + std::size_t(stride) * h, 0);
    auto put = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put(2, std::uint32_t(f.size()));
    put(10, 54);
    put(14, 40);
    put(18, std::uint32_t(w));
    put(22, std::uint32_t(h));
    f[26] = 1, f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* px = &f[54 + std::size_t(y) * stride + 3 * x];
            px[0] = b, px[1] = g, px[2] = r;
        }
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

struct Released {
    void operator()(ISDib32GL* s) const
    {
        if (s) s->Release();
    }
};
using Surface = std::unique_ptr<ISDib32GL, Released>;

Surface Load(const std::string& name)
{
    ISDib32GL* slot = nullptr;
    LoadAsset(name.c_str(), CLSID_SDib32GLX86, &slot);
    return Surface(slot);
}

// A module folder holding just the built data.dig, so loose files another
// test may put beside the built module cannot hide archive entries here.
class StageArtwork : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = fs::path(TVL_BINARY_DIR) / "test-scratch" /
              ("artwork-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(fs::exists(fs::path(TVL_BIN_DIR) / "data.dig"));
        fs::copy_file(fs::path(TVL_BIN_DIR) / "data.dig", dir / "data.dig");
        UseModuleDirectory(dir);
    }
    void TearDown() override
    {
        moduleDirectory[0] = '\0';
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(StageArtwork, BuildStageFillsEverySlotFromTheBuiltArchive)
{
    auto stage = std::make_unique<Stage>();
    stage->BuildStage();
    ISDib32GL* single[] = {stage->skySurface,   stage->barSurface,    stage->barPeakSurface,  stage->cornerLogoSurface,
                           stage->badgeSurface, stage->bannerSurface, stage->floorLogoSurface};
    for (ISDib32GL* s : single) EXPECT_NE(s, nullptr);
    for (ISDib32GL* s : stage->skySprites) EXPECT_NE(s, nullptr);
    for (ISDib32GL* s : stage->effectSprites) EXPECT_NE(s, nullptr);
    for (int set = 0; set < 7; ++set)
        for (int f = 0; f < 10; ++f) {
            if (f < artwork::danceFrameCounts[set])
                EXPECT_NE(stage->danceFrames[set][f], nullptr) << set << "/" << f;
            else
                EXPECT_EQ(stage->danceFrames[set][f], nullptr) << set << "/" << f;
        }
    // The ring bar must reach level 255 from its bottom rows.
    ASSERT_NE(stage->barSurface, nullptr);
    EXPECT_GE(stage->barSurface->GetHeight(), 255);
    stage->ReleaseStage();
}

TEST_F(StageArtwork, KeyedSpritesLoadWithTheFullKeyWord)
{
    // BltKey compares all 32 bits, alpha included: the corner of every keyed
    // sprite must come out of the loader as exactly 0xFF00FF00.
    for (const auto& a : artwork::AllAssets()) {
        Surface s = Load(a.file);
        ASSERT_NE(s, nullptr) << a.file;
        if (a.blend == artwork::Blend::Keyed) {
            EXPECT_EQ(s->GetPixel(0, 0), artwork::colorKey) << a.file;
        } else if (a.blend == artwork::Blend::Additive) {
            EXPECT_EQ(s->GetPixel(0, 0) & 0xFFFFFFu, 0u) << a.file;
        }
    }
}

TEST_F(StageArtwork, LooseFilesOverrideArchiveEntriesFileByFile)
{
    Surface fromArchive = Load("sky.bmp");
    ASSERT_NE(fromArchive, nullptr);
    const LONG skyW = fromArchive->GetWidth(), skyH = fromArchive->GetHeight();

    WriteBmp(dir / "data" / "sky.bmp", 5, 3, 10, 20, 30);
    Surface loose = Load("sky.bmp");
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->GetWidth(), 5);
    EXPECT_EQ(loose->GetHeight(), 3);
    EXPECT_EQ(loose->GetPixel(1, 1) & 0xFFFFFFu, 0x0A141Eu);
    // The other files still come from the archive.
    Surface moon = Load("moon.bmp");
    ASSERT_NE(moon, nullptr);
    EXPECT_EQ(moon->GetWidth(), 64);

    fs::remove(dir / "data" / "sky.bmp");
    Surface again = Load("sky.bmp");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetWidth(), skyW);
    EXPECT_EQ(again->GetHeight(), skyH);
}

}  // namespace
