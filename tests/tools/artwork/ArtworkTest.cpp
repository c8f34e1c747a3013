// The default artwork as the build packs it: every name present once, each a
// 24-bit BMP sized and keyed the way the stage draws it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/artwork/AssetNames.h"
#include "tools/dig/DigArchive.h"

namespace fs = std::filesystem;
using artwork::Blend;

namespace {

// An image as ParseBmp24 leaves it: px holds width * height pixels row by row, so at(2, 1) in a
// 10-wide image is px[12]. There is no bounds check, so callers keep x and y inside the size. The
// default 0 x 0 state is what a file that failed to parse keeps.
struct Bmp {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;  // top row first, 0xFFRRGGBB
    std::uint32_t at(int x, int y) const { return px[std::size_t(y) * width + x]; }
};

// BMP fields are little-endian. The top byte is widened to unsigned before the shift, because a
// value of 128 or more shifted by 24 does not fit a signed int.
std::uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t U16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Our own reading of the file, independent of the image library: the
// uncompressed bottom-up 24-bit form the stage's loader must accept.
std::string ParseBmp24(const std::vector<unsigned char>& f, Bmp& out)
{
    // 54 bytes are the 14-byte file header plus the 40-byte info header. This check comes first
    // because the field reads below go up to offset 33 without looking at the size again.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return "no BM header";
    if (U32(&f[2]) != f.size()) return "bfSize " + std::to_string(U32(&f[2])) + " != " + std::to_string(f.size());
    std::uint32_t offBits = U32(&f[10]);
    if (U32(&f[14]) != 40) return "not a 40-byte info header";
    // Read as signed, since a BMP marks top-down storage with a negative height. Such a file ends
    // at the next check rather than turning into a huge unsigned height.
    std::int32_t w = std::int32_t(U32(&f[18])), h = std::int32_t(U32(&f[22]));
    if (w <= 0 || h <= 0) return "size not positive (bottom-up expected)";
    if (U16(&f[26]) != 1 || U16(&f[28]) != 24 || U32(&f[30]) != 0) return "not uncompressed 24-bit";
    // Each stored row is padded to a multiple of four bytes: a width of 17 needs 51 bytes and
    // takes 52, a width of 120 needs 360 and takes 360.
    std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    // Equality, not "at least": a file with bytes after the pixels is refused as well as a short
    // one. It also keeps the row reads below inside the buffer. out is first written after this
    // point, so a failed parse leaves it empty.
    if (offBits + stride * h != f.size()) return "pixel data size mismatch";
    out.width = w;
    out.height = h;
    out.px.assign(std::size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        // The file stores the bottom row first, so y = 0 reads the last stored row, h - 1.
        const unsigned char* row = &f[offBits + stride * (h - 1 - y)];
        // Pixels are stored blue, green, red. The alpha byte is set to 0xFF so that a pixel can be
        // compared with artwork::colorKey as a whole 32-bit value.
        for (int x = 0; x < w; ++x)
            out.px[std::size_t(y) * w + x] = 0xFF000000u | (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x];
    }
    return "";
}

// The three channel readers return int, so sums such as R(p) + 60 do not wrap at 255 and the
// results mix with plain int values in std::max.
int R(std::uint32_t p) { return (p >> 16) & 0xFF; }
int G(std::uint32_t p) { return (p >> 8) & 0xFF; }
int B(std::uint32_t p) { return p & 0xFF; }

// Everything the build packed, parsed once for all tests.
class Artwork : public ::testing::Test {
  protected:
    // Runs once before the tests of this fixture. It lists the archive, reads the whole file into
    // memory, cuts each entry out by offset and size, and fills the static maps that the tests
    // then read.
    static void SetUpTestSuite()
    {
        archivePath = std::string(TVL_BIN_DIR) + "/data.dig";
        std::string error;
        ASSERT_TRUE(dig::List(archivePath, listing, error)) << error;
        std::ifstream in(archivePath, std::ios::binary);
        std::vector<unsigned char> all((std::istreambuf_iterator<char>(in)), {});
        for (const dig::Entry& e : listing.entries) {
            // Checked before the iterators are formed, as an entry reaching past the end of the
            // file would make the copy read out of range.
            ASSERT_LE(e.offset + e.size, all.size());
            std::vector<unsigned char> bytes(all.begin() + e.offset, all.begin() + e.offset + e.size);
            // The classic set's files; the larger sets are PNG.
            if (e.name.find('@') == std::string::npos) {
                Bmp bmp;
                // The parse result is recorded, not asserted, so one bad file does not stop the
                // rest from loading. EveryFileIsAnUncompressed24BitBmp reports each error under
                // its name.
                parseErrors[e.name] = ParseBmp24(bytes, bmp);
                images[e.name] = bmp;
            }
            // The raw bytes are kept for the PNG entries too, because
            // GeneratorIsDeterministicAndMatchesTheArchive compares every entry byte for byte.
            files[e.name] = bytes;
        }
    }
    // For a name that was not parsed, operator[] inserts an empty 0 x 0 image instead of throwing,
    // and the size test then fails on it. References stay valid when later calls insert, since
    // std::map does not move its elements, so a test may hold two at once.
    static const Bmp& Img(const std::string& name) { return images[name]; }

    static std::string archivePath;
    static dig::Listing listing;
    static std::map<std::string, Bmp> images;
    // An empty string means the file parsed. Entries with '@' in the name have no record here.
    static std::map<std::string, std::string> parseErrors;
    static std::map<std::string, std::vector<unsigned char>> files;
};
std::string Artwork::archivePath;
dig::Listing Artwork::listing;
std::map<std::string, Bmp> Artwork::images;
std::map<std::string, std::string> Artwork::parseErrors;
std::map<std::string, std::vector<unsigned char>> Artwork::files;

TEST_F(Artwork, ArchiveHoldsExactlyTheStageFiles)
{
    std::vector<std::string> expected;
    for (const auto& a : artwork::AllAssets()) expected.push_back(a.file);
    ASSERT_EQ(expected.size(), 62u);
    // Spot-check the list itself against the stage's table.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "anime1_f09.bmp"), expected.end());
    // The names count sets and frames from 1. Two frames that must exist and two that must not
    // catch a frame count that is too small as well as one that is too large.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "anime4_f10.bmp"), expected.end());
    EXPECT_EQ(std::find(expected.begin(), expected.end(), "anime2_f05.bmp"), expected.end());
    EXPECT_EQ(std::find(expected.begin(), expected.end(), "anime7_f05.bmp"), expected.end());
    // And every file but the sky again at 2, 3 and 4 times its size, the
    // small glows and the floor logo larger still.
    std::size_t sets = 0;
    // Adds the names of the enlarged copies: each factor in setFactors up to the file's own
    // largest set. A file whose LargestSet is 1, such as the sky, adds none for factors of 2 and
    // up.
    for (const auto& a : artwork::AllAssets())
        for (int k : artwork::setFactors)
            if (k <= artwork::LargestSet(a.file)) {
                expected.push_back(artwork::SetFileName(a.file, k));
                ++sets;
            }
    EXPECT_EQ(artwork::LargestSet("sky.bmp"), 1);
    EXPECT_EQ(artwork::LargestSet("anime1_f01.bmp"), 4);
    // 62 files less the sky are 61, each at three factors, which makes at least 183. It is a lower
    // bound because some files go beyond factor 4.
    EXPECT_GE(sets, 3 * 61u);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    for (const auto& e : listing.entries) names.push_back(e.name);
    // The archive's names are compared in their stored order, so this fails on an unsorted archive
    // and on a repeated, missing or extra entry.
    EXPECT_EQ(names, expected);  // sorted, each once
    for (const auto& e : listing.entries)
        EXPECT_EQ(e.format, e.name.find('@') == std::string::npos ? "bmp" : "png") << e.name;
}

TEST_F(Artwork, EveryFileIsAnUncompressed24BitBmp)
{
    for (const auto& [name, error] : parseErrors) EXPECT_EQ(error, "") << name;
}

TEST_F(Artwork, SizesFitHowTheCameraDrawsThem)
{
    struct Range {
        const char* prefix;
        int minW, maxW, minH, maxH;
    };
    // Prefixes are matched at the start of the name. "sp.bmp" and "logo.bmp" are written in full
    // so that they do not also take in sp2.bmp and logo_nuki. A file that matched two rows would
    // have to satisfy both.
    const Range ranges[] = {
        {"anime", 120, 160, 200, 224},  // dancer about 212 tall
        {"sp.bmp", 6, 24, 256, 512},    // levels reach 255
        {"sp2.bmp", 12, 32, 4, 12},       {"star", 8, 16, 8, 16},           {"moon", 48, 64, 48, 64},
        {"flare", 24, 48, 24, 48},        {"light", 24, 48, 24, 48},        {"smoke", 24, 48, 24, 48},
        {"sky", 16, 1024, 1024, 4096},    {"logo_nuki", 256, 256, 48, 128}, {"hatubai", 150, 260, 24, 64},
        {"brenviklogo", 80, 160, 40, 80}, {"logo.bmp", 160, 240, 160, 240},
    };
    for (const auto& a : artwork::AllAssets()) {
        const Bmp& img = Img(a.file);
        bool matched = false;
        for (const Range& r : ranges) {
            if (a.file.rfind(r.prefix, 0) != 0) continue;
            matched = true;
            EXPECT_GE(img.width, r.minW) << a.file;
            EXPECT_LE(img.width, r.maxW) << a.file;
            EXPECT_GE(img.height, r.minH) << a.file;
            EXPECT_LE(img.height, r.maxH) << a.file;
        }
        // An asset added without a row in the table fails here, so a new file cannot go in with
        // its size unchecked.
        EXPECT_TRUE(matched) << a.file;
    }
    // All dance frames share one size, so the figure does not jump between frames.
    for (const auto& a : artwork::AllAssets()) {
        // DancerPosesChangeSmoothlyWithinEachMove also depends on this equal size: it compares two
        // frames pixel index by pixel index.
        if (a.file.rfind("anime", 0) != 0) continue;
        EXPECT_EQ(Img(a.file).width, Img("anime1_f01.bmp").width) << a.file;
        EXPECT_EQ(Img(a.file).height, Img("anime1_f01.bmp").height) << a.file;
    }
}

TEST_F(Artwork, KeyedSpritesUseTheExactKeyWithNoGreenFringe)
{
    for (const auto& a : artwork::AllAssets()) {
        if (a.blend != Blend::Keyed) continue;
        const Bmp& img = Img(a.file);
        int key = 0, near = 0, opaque = 0;
        for (std::uint32_t p : img.px) {
            // Only the exact key value counts as cut out. A shade one step away is an opaque pixel
            // and goes on to the fringe test.
            if (p == artwork::colorKey) {
                ++key;
                continue;
            }
            ++opaque;
            // Anything greenish-dominant would show as a fringe against the cut-out.
            if (G(p) > 150 && G(p) > R(p) + 60 && G(p) > B(p) + 60) ++near;
        }
        EXPECT_GT(key, 0) << a.file << " has no key pixels";
        // More than a twentieth of the pixels must be drawn: for a 140 x 212 frame that is more
        // than 1484 of 29680.
        EXPECT_GT(opaque, int(img.px.size() / 20)) << a.file << " is almost empty";
        EXPECT_EQ(near, 0) << a.file << " has near-key pixels";
    }
}

TEST_F(Artwork, AdditiveSpritesSitOnPureBlack)
{
    for (const auto& a : artwork::AllAssets()) {
        if (a.blend != Blend::Additive) continue;
        const Bmp& img = Img(a.file);
        int brightest = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                std::uint32_t p = img.at(x, y);
                // The highest single channel is taken, not a brightness average, so a pure blue
                // glow counts as much as a white one.
                brightest = std::max({brightest, R(p), G(p), B(p)});
                if (x == 0 || y == 0 || x == img.width - 1 || y == img.height - 1) {
                    // Additive drawing leaves the background unchanged where the sprite is black,
                    // so a border pixel of any other colour would show the sprite's rectangle. The
                    // mask drops the alpha byte that ParseBmp24 sets.
                    ASSERT_EQ(p & 0xFFFFFFu, 0u) << a.file << " border pixel " << x << "," << y;
                }
            }
        // Smoke is deliberately faint; everything else glows.
        EXPECT_GE(brightest, a.file == "smoke1.bmp" ? 60 : 200) << a.file;
    }
}

TEST_F(Artwork, FourDistinctFireworkColours)
{
    for (const char* kind : {"flare", "light"}) {
        std::vector<std::array<double, 3>> hue;
        for (int i = 1; i <= 4; ++i) {
            const Bmp& img = Img(std::string(kind) + std::to_string(i) + ".bmp");
            double s[3] = {0, 0, 0};
            for (std::uint32_t p : img.px) {
                s[0] += R(p);
                s[1] += G(p);
                s[2] += B(p);
            }
            // Dividing the channel sums by their length leaves the colour's direction and removes
            // brightness and sprite size: sums of (200, 0, 0) and (100, 0, 0) both give (1, 0, 0).
            // An all-black image has length 0, hence the assertion before the division.
            double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            ASSERT_GT(n, 0);
            hue.push_back({s[0] / n, s[1] / n, s[2] / n});
        }
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) {
                // Distance between two unit colours: pure red against pure green gives about 1.41,
                // the same hue gives 0.
                double d = std::hypot(hue[i][0] - hue[j][0], hue[i][1] - hue[j][1], hue[i][2] - hue[j][2]);
                EXPECT_GT(d, 0.25) << kind << " " << i + 1 << " and " << j + 1 << " look alike";
            }
        // The flash of colour c matches the trail of colour c.
        for (int i = 1; i <= 4; ++i) {
            const Bmp& f = Img("flare" + std::to_string(i) + ".bmp");
            const Bmp& l = Img("light" + std::to_string(i) + ".bmp");
            // Index of the channel with the largest sum: 0 red, 1 green, 2 blue. On a tie the
            // first one wins.
            auto dominant = [](const Bmp& b) {
                double s[3] = {0, 0, 0};
                for (std::uint32_t p : b.px) s[0] += R(p), s[1] += G(p), s[2] += B(p);
                return int(std::max_element(s, s + 3) - s);
            };
            EXPECT_EQ(dominant(f), dominant(l)) << i;
        }
    }
}

TEST_F(Artwork, SkyIsASmoothGradientFromNightDownToDusk)
{
    const Bmp& sky = Img("sky.bmp");
    // Average colour of each row, with row 0 at the top. The checks below work on these averages,
    // so variation within a row is not seen.
    std::vector<std::array<double, 3>> rows(sky.height);
    for (int y = 0; y < sky.height; ++y) {
        double s[3] = {0, 0, 0};
        for (int x = 0; x < sky.width; ++x) s[0] += R(sky.at(x, y)), s[1] += G(sky.at(x, y)), s[2] += B(sky.at(x, y));
        rows[y] = {s[0] / sky.width, s[1] / sky.width, s[2] / sky.width};
    }
    // The weights add up to 1, so the result stays on the 0 to 255 scale of the channels.
    auto luma = [&](int y) { return 0.3 * rows[y][0] + 0.59 * rows[y][1] + 0.11 * rows[y][2]; };
    // Deep night over the upper half, which loud music scrolls into view.
    for (int y = 0; y < sky.height / 2; ++y) ASSERT_LT(luma(y), 20.0) << "row " << y;
    // The dusk glow: far brighter and warm...
    int best = 0;
    for (int y = 0; y < sky.height; ++y)
        if (luma(y) > luma(best)) best = y;
    // ...inside the rows a resting frame shows (its top at 11500 of 12800 stretched rows).
    EXPECT_GT(best, sky.height * 898 / 1000);
    EXPECT_LT(best, sky.height * 936 / 1000);
    EXPECT_GT(luma(best), 100.0);
    EXPECT_GT(rows[best][0], rows[best][2]);  // red over blue: sunset, not daylight
    // No banding: neighbouring rows never jump (each row is stretched 12800 / height times).
    for (int y = 1; y < sky.height; ++y)
        for (int c = 0; c < 3; ++c) ASSERT_LT(std::fabs(rows[y][c] - rows[y - 1][c]), 12.0) << "row " << y;
}

TEST_F(Artwork, RingBarIsAVerticalGradientFillingEveryRow)
{
    const Bmp& bar = Img("sp.bmp");
    int mid = bar.width / 2;
    // One key pixel in the middle column would leave a hole in the bar at that level.
    for (int y = 0; y < bar.height; ++y) ASSERT_NE(bar.at(mid, y), artwork::colorKey) << "row " << y;
    // Key at the sides keeps neighbouring bars apart.
    for (int y = 0; y < bar.height; ++y) {
        EXPECT_EQ(bar.at(0, y), artwork::colorKey);
        EXPECT_EQ(bar.at(bar.width - 1, y), artwork::colorKey);
    }
    // Different end colours rule out a bar of one flat colour, which would pass the checks above.
    EXPECT_NE(bar.at(mid, 0), bar.at(mid, bar.height - 1));
}

// The sets loop; the stage shows frame after frame, so neighbours must share
// most of the figure (a smooth change) yet differ (a real move).
TEST_F(Artwork, DancerPosesChangeSmoothlyWithinEachMove)
{
    // True where the figure is drawn, false on the key. Colours are ignored, so the comparisons
    // below are about the silhouette.
    auto mask = [](const Bmp& b) {
        std::vector<bool> m(b.px.size());
        for (std::size_t i = 0; i < b.px.size(); ++i) m[i] = b.px[i] != artwork::colorKey;
        return m;
    };
    // Shared pixels divided by the pixels drawn in either frame. With 900 shared and 100 more in
    // each frame this gives 900 / 1100, about 0.82. The floor of 1 avoids 0 / 0 for two empty
    // frames, which then score 0 and fail as a jump.
    auto overlap = [&](const std::string& a, const std::string& b) {
        auto ma = mask(Img(a)), mb = mask(Img(b));
        double both = 0, either = 0;
        for (std::size_t i = 0; i < ma.size(); ++i) both += ma[i] && mb[i], either += ma[i] || mb[i];
        return both / std::max(either, 1.0);
    };
    // Pairs the dance shows one after the other (loops wrap to their first frame).
    std::vector<std::pair<int, int>> loops;  // set, frames in the loop
    // Sets are numbered from 0 here and from 1 in the file names, so set 0 is anime1. Sets 2 and 5
    // are left out because they are not played as one plain loop.
    for (int s : {0, 1, 3, 4, 6}) loops.push_back({s, artwork::danceFrameCounts[s]});
    // Set 2 is checked as two loops that both start at its first frame: the first three frames,
    // then the first six.
    loops.push_back({2, 3});  // idle
    loops.push_back({2, 6});
    for (auto [set, n] : loops)
        for (int f = 0; f < n; ++f) {
            // The modulo joins the last frame to the first: with n = 3, frame 2 is compared with
            // frame 0. A loop of a single frame would be compared with itself, score 1 and fail as
            // not moving.
            std::string a = artwork::DanceFrameName(set, f), b = artwork::DanceFrameName(set, (f + 1) % n);
            double o = overlap(a, b);
            EXPECT_GT(o, 0.45) << a << " -> " << b << " jumps";
            EXPECT_LT(o, 0.995) << a << " -> " << b << " does not move";
        }
    // The routine's set shows pairs: frames 1-2 once, frames 3-4 back and forth.
    for (auto [a, b] : std::vector<std::pair<int, int>>{{0, 1}, {2, 3}}) {
        double o = overlap(artwork::DanceFrameName(5, a), artwork::DanceFrameName(5, b));
        EXPECT_GT(o, 0.45) << "anime6 " << a + 1 << " -> " << b + 1 << " jumps";
        EXPECT_LT(o, 0.995) << "anime6 " << a + 1 << " -> " << b + 1 << " does not move";
    }
    // One figure: every frame covers a similar area.
    std::vector<double> areas;
    for (int s = 0; s < 7; ++s)
        for (int f = 0; f < artwork::danceFrameCounts[s]; ++f) {
            auto m = mask(Img(artwork::DanceFrameName(s, f)));
            areas.push_back(double(std::count(m.begin(), m.end(), true)));
        }
    auto [lo, hi] = std::minmax_element(areas.begin(), areas.end());
    // Compares the extremes over all the sets: if the smallest figure covers 8000 pixels, the
    // largest must stay below 12000.
    EXPECT_LT(*hi / *lo, 1.5);
}

TEST_F(Artwork, DancerStaysInsideHerFrameWithFeetOnTheBottomRow)
{
    for (int s = 0; s < 7; ++s)
        for (int f = 0; f < artwork::danceFrameCounts[s]; ++f) {
            const std::string name = artwork::DanceFrameName(s, f);
            const Bmp& img = Img(name);
            // The top row and both side columns must be pure key, or a limb would be cut off at
            // the frame's edge. The bottom row is left out for feet to stand on; the corners still
            // belong to the side columns.
            for (int x = 0; x < img.width; ++x) EXPECT_EQ(img.at(x, 0), artwork::colorKey) << name << " top " << x;
            for (int y = 0; y < img.height; ++y) {
                EXPECT_EQ(img.at(0, y), artwork::colorKey) << name << " left " << y;
                EXPECT_EQ(img.at(img.width - 1, y), artwork::colorKey) << name << " right " << y;
            }
        }
    // Standing frames (the idle loop) touch the bottom row, where the reflection meets them.
    for (int f = 0; f < 3; ++f) {
        const Bmp& img = Img(artwork::DanceFrameName(2, f));
        int feet = 0;
        // Each drawn pixel of the bottom row adds 1, so at least five are needed.
        for (int x = 0; x < img.width; ++x) feet += img.at(x, img.height - 1) != artwork::colorKey;
        EXPECT_GT(feet, 4) << f;
    }
}

TEST_F(Artwork, GeneratorIsDeterministicAndMatchesTheArchive)
{
    const fs::path out = fs::path(TVL_BINARY_DIR) / "test-scratch" / "artwork-again";
    // Cleared first, because files left by an earlier run would upset the file count at the end.
    fs::remove_all(out);
    const std::string cmd = std::string(TVL_BIN_DIR) + "/tovalune-artwork " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const auto& e : listing.entries) {
        std::ifstream in(out / e.name, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
        // Compared inside EXPECT_TRUE so that a difference prints the name and not the bytes of
        // two images. A file the generator did not write reads as empty and shows up here as
        // different.
        EXPECT_TRUE(bytes == files[e.name]) << e.name << " differs from the packed copy";
    }
    // The loop above looks up the archive's names, so a file the generator writes beyond those is
    // caught by this count.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}),
              static_cast<std::ptrdiff_t>(listing.entries.size()));
    fs::remove_all(out);
}

TEST_F(Artwork, ContactSheetIsOnePngOfEveryImage)
{
    const fs::path dir = fs::path(TVL_BINARY_DIR) / "test-scratch" / "artwork-sheet";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string tool = std::string(TVL_BIN_DIR) + "/tovalune-artwork";
    ASSERT_EQ(std::system((tool + " --sheet " + (dir / "sheet.png").string()).c_str()), 0);
    std::ifstream in(dir / "sheet.png", std::ios::binary);
    std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), {});
    // 24 bytes reach the end of the height field, the last one read below.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // IHDR: ten cells of 176 x 250 per row, 62 images in seven rows.
    auto be32 = [&](std::size_t at) {
        // PNG numbers are big-endian. The width is at 16, after the 8-byte signature and the
        // chunk's 4-byte length and 4-byte type, and the height follows at 20.
        return (std::uint32_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 1760u);
    // 62 images at ten per row need seven rows, the last holding two; 7 x 250 is 1750.
    EXPECT_EQ(be32(20), 1750u);
    // A name that is not artwork, and bad usage, fail without writing.
    EXPECT_NE(std::system((tool + " --sheet " + (dir / "none.png").string() + " nosuch.bmp 2>/dev/null").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "none.png"));
    EXPECT_NE(std::system((tool + " 2>/dev/null").c_str()), 0);
    fs::remove_all(dir);
}

// Runs the tool with its files limited to limit bytes (writes beyond fail
// with EFBIG, the signal ignored): a full disk without a mount. Its status.
int RunWithFileLimit(const std::vector<std::string>& args, rlim_t limit)
{
    // The limit is set in a child because it covers the whole process and a lowered hard limit
    // cannot be raised again without privilege. The test process itself keeps its own limits.
    pid_t child = fork();
    if (child == 0) {
        // An ignored signal stays ignored across execv, so the tool sees its write fail instead of
        // being killed.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A tool killed by a signal gives 128 and a failed fork or wait gives -1, so neither can pass
    // for the tool's own exit status of 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(Artwork, AFailedSheetOrIconKeepsTheGoodFileAndLeavesNoTemporary)
{
    const fs::path dir = fs::path(TVL_BINARY_DIR) / "test-scratch" / "artwork-full";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string tool = std::string(TVL_BIN_DIR) + "/tovalune-artwork";
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
    };
    struct Case {
        std::vector<std::string> args;
        fs::path target;
    };
    const fs::path sheet = dir / "sheet.png", icon = dir / "icon.png";
    const Case cases[] = {
        {{tool, "--sheet", sheet.string()}, sheet},
        {{tool, "--sheet", sheet.string(), "moon.bmp", "logo.bmp"}, sheet},
        {{tool, "--icon", icon.string(), "512"}, icon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        // This run without a limit makes the good file that the limited run must then leave alone.
        ASSERT_EQ(RunWithFileLimit(c.args, RLIM_INFINITY), 0);
        const std::vector<unsigned char> good = read(c.target);
        // The file has to be larger than the 16384-byte limit used next, or the second run would
        // fit and not fail.
        ASSERT_GT(good.size(), 16384u);
        // Room for a part of the file only: the run fails, the good file stays.
        EXPECT_EQ(RunWithFileLimit(c.args, 16384), 1);
        EXPECT_TRUE(read(c.target) == good);
        std::size_t left = 0;
        for (const auto& e : fs::directory_iterator(dir))
            left += e.path().filename().string().rfind(".tovalune", 0) == 0;
        EXPECT_EQ(left, 0u);
    }
    fs::remove_all(dir);
}

TEST_F(Artwork, IconIsTheSamePngAtTheAskedSize)
{
    const fs::path dir = fs::path(TVL_BINARY_DIR) / "test-scratch" / "artwork-icon";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string tool = std::string(TVL_BIN_DIR) + "/tovalune-artwork";
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
    };
    for (int size : {48, 256}) {
        const fs::path a = dir / "a.png", b = dir / "b.png";
        ASSERT_EQ(std::system((tool + " --icon " + a.string() + " " + std::to_string(size)).c_str()), 0);
        // The same command is run into a second file so that the two outputs can be compared byte
        // for byte.
        ASSERT_EQ(std::system((tool + " --icon " + b.string() + " " + std::to_string(size)).c_str()), 0);
        std::vector<unsigned char> png = read(a);
        // 33 bytes are the 8-byte signature and the whole 25-byte IHDR chunk, so the size fields
        // and byte 25 can be read.
        ASSERT_GE(png.size(), 33u);
        EXPECT_TRUE(png == read(b)) << "two runs differ at " << size;
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        };
        EXPECT_EQ(be32(16), std::uint32_t(size));
        EXPECT_EQ(be32(20), std::uint32_t(size));
        // Byte 25 is the IHDR colour type, after the two sizes and the bit depth; 6 is true colour
        // with alpha.
        EXPECT_EQ(png[25], 6) << "not RGBA: the corners outside the rounded square are transparent";
    }
    // Bad sizes and unwritable places fail and leave nothing behind.
    EXPECT_NE(std::system((tool + " --icon " + (dir / "c.png").string() + " 8 2>/dev/null").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "c.png"));
    // The folder "none" is not created, so the tool has nowhere to put the file.
    EXPECT_NE(std::system((tool + " --icon " + (dir / "none" / "c.png").string() + " 2>/dev/null").c_str()), 0);
    std::size_t left = 0;
    // a.png and b.png from the loop are still here, so temporaries are looked for by prefix rather
    // than by expecting an empty folder.
    for (const auto& e : fs::directory_iterator(dir)) left += e.path().filename().string().rfind(".tovalune", 0) == 0;
    EXPECT_EQ(left, 0u);
    fs::remove_all(dir);
}

}  // namespace
