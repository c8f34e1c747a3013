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

// The mean of each channel over an area of a surface, in 0..255.
void Mean(ISDib32GL* s, LONG x0, LONG y0, LONG w, LONG h, double out[3])
{
    out[0] = out[1] = out[2] = 0;
    for (LONG y = y0; y < y0 + h; ++y)
        for (LONG x = x0; x < x0 + w; ++x) {
            PixelARGB p = s->GetPixel(x, y);
            out[0] += (p >> 16) & 255;
            out[1] += (p >> 8) & 255;
            out[2] += p & 255;
        }
    for (int c = 0; c < 3; ++c) out[c] /= double(w) * h;
}

TEST_F(StageArtwork, TheLargerSetsAreTheSameImagesAtTwoThreeAndFourTimesTheSize)
{
    auto stage = std::make_unique<Stage>();
    stage->BuildStage();
    ASSERT_TRUE(stage->SetLook(proportionalLook));
    stage->LoadArtSetsFor(3840.0);  // the widest picture the sets serve: all of them
    for (const auto& sets : stage->artSets)
        for (ISDib32GL* set : sets) ASSERT_EQ(set, nullptr);  // none read before a sprite is drawn from it
    const auto assets = artwork::AllAssets();
    ASSERT_EQ(assets.size(), size_t(assetSlotCount));
    ASSERT_EQ(std::size(artwork::setFactors), size_t(artSetCount));
    for (LONG slot = 0; slot < assetSlotCount; ++slot) {
        const artwork::AssetName& a = assets[size_t(slot)];
        Surface base = Load(a.file);
        ASSERT_NE(base, nullptr) << a.file;
        for (LONG f = 0; f < artSetCount; ++f) {
            const int k = static_cast<int>(artSetFactors[f]);
            ASSERT_EQ(k, artwork::setFactors[f]);     // the stage asks for what the generator draws
            ISDib32GL* set = stage->ArtSet(f, slot);  // read as a sprite drawn from it would
            if (k > artwork::LargestSet(a.file)) {
                EXPECT_EQ(set, nullptr) << a.file << " at " << k << "x";  // not drawn: filtered beyond
                continue;
            }
            ASSERT_NE(set, nullptr) << a.file << " at " << k << "x";
            EXPECT_EQ(set->GetWidth(), base->GetWidth() * k) << a.file;
            EXPECT_EQ(set->GetHeight(), base->GetHeight() * k) << a.file;
            if (a.blend == artwork::Blend::Keyed) {
                EXPECT_EQ(set->GetPixel(0, 0), artwork::colorKey) << a.file;
            }
            // Quarter by quarter the same picture: the means of each
            // quadrant agree with the 1x image's.
            const LONG hw = base->GetWidth() / 2, hh = base->GetHeight() / 2;
            for (int q = 0; q < 4; ++q) {
                const LONG qx = (q % 2) * hw, qy = (q / 2) * hh;
                double m1[3], mk[3];
                Mean(base.get(), qx, qy, hw, hh, m1);
                Mean(set, qx * k, qy * k, hw * k, hh * k, mk);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(mk[c], m1[c], 12.0) << a.file << " at " << k << "x, quadrant " << q << " channel " << c;
            }
        }
    }
    stage->ReleaseStage();
}

TEST_F(StageArtwork, ASmallerPictureReadsOnlyTheSetsItNeeds)
{
    // A 1280-wide picture enlarges a third as much as a 3840-wide one: the
    // dancer (largest set 4x) needs her 2x set, a star (24x) those to 8x.
    // A wider picture later serves the rest; nothing is served before a size.
    auto stage = std::make_unique<Stage>();
    stage->BuildStage();
    ASSERT_TRUE(stage->SetLook(proportionalLook));
    const LONG dancerSlot = 18, starSlot = 6;
    auto loaded = [&](LONG slot) {
        std::vector<LONG> factors;
        for (LONG f = 0; f < artSetCount; ++f)
            if (stage->ArtSet(f, slot)) factors.push_back(artSetFactors[f]);
        return factors;
    };
    EXPECT_EQ(loaded(dancerSlot), std::vector<LONG>{});
    EXPECT_EQ(stage->artSetLargest[dancerSlot], 4);
    EXPECT_EQ(stage->artSetLargest[starSlot], 24);
    EXPECT_EQ(stage->artSetLargest[0], 1);  // the sky
    stage->LoadArtSetsFor(1280.0);
    EXPECT_EQ(loaded(dancerSlot), (std::vector<LONG>{2}));
    EXPECT_EQ(loaded(starSlot), (std::vector<LONG>{2, 3, 4, 6, 8}));
    stage->LoadArtSetsFor(1000.0);  // narrower: nothing changes
    EXPECT_EQ(loaded(dancerSlot), (std::vector<LONG>{2}));
    stage->LoadArtSetsFor(3840.0);
    EXPECT_EQ(loaded(dancerSlot), (std::vector<LONG>{2, 3, 4}));
    EXPECT_EQ(loaded(starSlot), (std::vector<LONG>{2, 3, 4, 6, 8, 12, 16, 24}));
    stage->ReleaseStage();
}

TEST_F(StageArtwork, ArtworkOfOneSizeKeepsNoSetOfAnotherImage)
{
    // Custom moons of their own size and of the default's: neither takes
    // the default moon's sets from the archive; the other images keep theirs.
    // A loose set of the right size beside a loose image is its own.
    struct Case {
        int w, h;
        bool looseSet;
    };
    for (const Case c : {Case{40, 30, false}, Case{64, 64, false}, Case{64, 64, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.looseSet ? " with a loose 2x set" : ""));
        WriteBmp(dir / "data" / "moon.bmp", c.w, c.h, 200, 200, 180);
        if (c.looseSet) WriteBmp(dir / "data" / "moon@2x.png", 2 * c.w, 2 * c.h, 10, 20, 30);
        auto stage = std::make_unique<Stage>();
        stage->BuildStage();
        ASSERT_NE(stage->skySprites[2], nullptr);
        EXPECT_EQ(stage->skySprites[2]->GetWidth(), c.w);
        ASSERT_TRUE(stage->SetLook(proportionalLook));
        stage->LoadArtSetsFor(3840.0);
        const LONG moonSlot = 8, starSlot = 6;
        for (LONG f = 0; f < 3; ++f) {  // 2x, 3x, 4x
            ISDib32GL* set = stage->ArtSet(f, moonSlot);
            const LONG k = artSetFactors[f];
            if (c.looseSet && k == 2) {
                ASSERT_NE(set, nullptr);
                EXPECT_EQ(set->GetPixel(5, 5) & 0xFFFFFFu, 0x0A141Eu);  // the loose one
            } else {
                EXPECT_EQ(set, nullptr) << k;
            }
            EXPECT_NE(stage->ArtSet(f, starSlot), nullptr) << k;
        }
        stage->ReleaseStage();
        fs::remove_all(dir / "data");
    }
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
