// The colour conversion against the matrices' definitions computed in
// double precision: every sample the nearest integer, for every colour's
// luma, a table of colours and seeded images; both kernels and any number
// of threads give the same bytes.
#include "tools/player/YuvConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace tvlplayer;

namespace {

struct Reference {
    double kr, kb;
    double Luma(double r, double g, double b) const { return kr * r + (1.0 - kr - kb) * g + kb * b; }
    // Limited range: 16..235 for Y, 16..240 around 128 for Cb and Cr.
    double Y(double r, double g, double b) const { return 16.0 + 219.0 * Luma(r, g, b) / 255.0; }
    double Cb(double r, double g, double b) const
    {
        return 128.0 + 224.0 * (b - Luma(r, g, b)) / (255.0 * 2.0 * (1.0 - kb));
    }
    double Cr(double r, double g, double b) const
    {
        return 128.0 + 224.0 * (r - Luma(r, g, b)) / (255.0 * 2.0 * (1.0 - kr));
    }
};

Reference ReferenceFor(YuvMatrix m)
{
    return m == YuvMatrix::bt709 ? Reference{0.2126, 0.0722} : Reference{0.299, 0.114};
}

// A true sample is a fraction whose denominator is below 10^7, so unless it
// is exactly half way it lies at least 5·10^-8 from a half; the double
// reference is off by far less. Exactly half way the double may fall on
// either side, and either neighbour is right.
struct Checker {
    long checked = 0, halfway = 0, wrong = 0;
    std::string firstWrong;
    void Check(int got, double want, const char* what, int x, int row)
    {
        ++checked;
        const double rounded = std::floor(want + 0.5);
        const bool nearHalf = std::fabs(want - std::floor(want) - 0.5) < 1e-9;
        bool ok = got == static_cast<int>(rounded);
        if (nearHalf) {
            ++halfway;
            ok = got == static_cast<int>(std::floor(want)) || got == static_cast<int>(std::ceil(want));
        }
        if (!ok && wrong++ == 0)
            firstWrong = std::string(what) + " at " + std::to_string(x) + "," + std::to_string(row) + ": got " +
                         std::to_string(got) + ", want " + std::to_string(want);
    }
};

struct Picture {
    int width, height, pad;
    std::vector<std::uint8_t> y, u, v;
    Picture(int w, int h, int padding = 0) : width(w), height(h), pad(padding)
    {
        y.assign(static_cast<std::size_t>(w + pad) * h, 0xA5);
        u.assign(static_cast<std::size_t>((w + 1) / 2 + pad) * ((h + 1) / 2), 0xA5);
        v = u;
    }
    YuvPlanes Planes()
    {
        return YuvPlanes{y.data(), u.data(), v.data(), width + pad, (width + 1) / 2 + pad, (width + 1) / 2 + pad};
    }
    int Y(int x, int row) const { return y[static_cast<std::size_t>(row) * (width + pad) + x]; }
    int U(int x, int row) const { return u[static_cast<std::size_t>(row) * ((width + 1) / 2 + pad) + x]; }
    int V(int x, int row) const { return v[static_cast<std::size_t>(row) * ((width + 1) / 2 + pad) + x]; }
};

int R(std::uint32_t p) { return static_cast<int>((p >> 16) & 255); }
int G(std::uint32_t p) { return static_cast<int>((p >> 8) & 255); }
int B(std::uint32_t p) { return static_cast<int>(p & 255); }

// Every sample of a converted picture against the reference; an odd last
// column or row counts twice in its block.
void CheckPicture(const std::vector<std::uint32_t>& pixels, const Picture& pic, YuvMatrix m, Checker& c)
{
    const Reference ref = ReferenceFor(m);
    const int w = pic.width, h = pic.height;
    auto at = [&](int x, int row) {
        return pixels[static_cast<std::size_t>(std::min(row, h - 1)) * w + std::min(x, w - 1)];
    };
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = at(x, row);
            c.Check(pic.Y(x, row), ref.Y(R(p), G(p), B(p)), "Y", x, row);
        }
    for (int row = 0; row < (h + 1) / 2; ++row)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint32_t p = at(2 * x + dx, 2 * row + dy);
                    r += R(p) / 4.0;
                    g += G(p) / 4.0;
                    b += B(p) / 4.0;
                }
            c.Check(pic.U(x, row), ref.Cb(r, g, b), "Cb", x, row);
            c.Check(pic.V(x, row), ref.Cr(r, g, b), "Cr", x, row);
        }
}

std::vector<YuvKernel> Kernels()
{
    std::vector<YuvKernel> k{YuvKernel::portable};
    if (YuvKernelRuns(YuvKernel::avx2)) k.push_back(YuvKernel::avx2);
    return k;
}

const char* Name(YuvKernel k) { return k == YuvKernel::avx2 ? "avx2" : "portable"; }
const char* Name(YuvMatrix m) { return m == YuvMatrix::bt709 ? "BT.709" : "BT.601"; }

std::vector<std::uint32_t> SeededImage(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    for (std::uint32_t& p : pixels) p = rng();  // alpha too: it must not matter
    return pixels;
}

}  // namespace

// The classic limited-range values of the primaries, black and white: a
// check of the reference as much as of the conversion.
TEST(YuvConversion, KnownColours)
{
    struct Case {
        YuvMatrix m;
        std::uint32_t rgb;
        int y, cb, cr;
    } cases[] = {
        {YuvMatrix::bt709, 0x000000, 16, 128, 128},  {YuvMatrix::bt709, 0xFFFFFF, 235, 128, 128},
        {YuvMatrix::bt709, 0xFF0000, 63, 102, 240},  {YuvMatrix::bt709, 0x00FF00, 173, 42, 26},
        {YuvMatrix::bt709, 0x0000FF, 32, 240, 118},  {YuvMatrix::bt601, 0x000000, 16, 128, 128},
        {YuvMatrix::bt601, 0xFFFFFF, 235, 128, 128}, {YuvMatrix::bt601, 0xFF0000, 81, 90, 240},
        {YuvMatrix::bt601, 0x00FF00, 145, 54, 34},   {YuvMatrix::bt601, 0x0000FF, 41, 240, 110},
    };
    for (YuvKernel k : Kernels())
        for (const Case& c : cases) {
            std::vector<std::uint32_t> block(4, 0xFF000000u | c.rgb);
            Picture pic(2, 2);
            ConvertToYuv(block.data(), 2, 2, 0, 2, c.m, pic.Planes(), k);
            EXPECT_EQ(pic.Y(0, 0), c.y) << Name(k) << " " << Name(c.m) << " " << std::hex << c.rgb;
            EXPECT_EQ(pic.Y(1, 1), c.y) << Name(k) << " " << Name(c.m) << " " << std::hex << c.rgb;
            EXPECT_EQ(pic.U(0, 0), c.cb) << Name(k) << " " << Name(c.m) << " " << std::hex << c.rgb;
            EXPECT_EQ(pic.V(0, 0), c.cr) << Name(k) << " " << Name(c.m) << " " << std::hex << c.rgb;
        }
}

// All 2^24 colours, laid out 4096 × 4096 so that the blocks mix neighbours.
TEST(YuvConversion, EveryColourRoundsToTheNearest)
{
    const int w = 4096, h = 4096;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
    for (YuvMatrix m : {YuvMatrix::bt709, YuvMatrix::bt601}) {
        Picture reference(w, h);
        for (YuvKernel k : Kernels()) {
            Picture pic(w, h);
            ConvertToYuv(pixels.data(), w, h, 0, h, m, pic.Planes(), k);
            if (k == YuvKernel::portable) {
                Checker c;
                CheckPicture(pixels, pic, m, c);
                EXPECT_EQ(c.wrong, 0) << Name(m) << ": " << c.firstWrong;
                EXPECT_EQ(c.checked, static_cast<long>(w) * h * 3 / 2);
                // Exact halves are rare: the exemption cannot hide a fault.
                EXPECT_LT(c.halfway, c.checked / 1000) << Name(m);
                reference = pic;
            } else {
                EXPECT_TRUE(pic.y == reference.y && pic.u == reference.u && pic.v == reference.v)
                    << Name(k) << " differs from the portable kernel, " << Name(m);
            }
        }
    }
}

// Greys, extremes and their mixtures in one block, at odd sizes (the last
// column and row count twice), into planes wider than the picture.
TEST(YuvConversion, BlocksOfMixedColoursAndOddSizes)
{
    const std::uint32_t table[] = {0x000000, 0xFFFFFF, 0x808080, 0x7F7F7F, 0x010101, 0xFEFEFE, 0xFF0000, 0x00FF00,
                                   0x0000FF, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x123456, 0xFEDCBA, 0x0F0F0F, 0xF0F0F0};
    const int n = static_cast<int>(sizeof table / sizeof table[0]);
    // Every ordered pair of table colours side by side over rows of every
    // third colour: 2×2 blocks of up to four different colours.
    struct Size {
        int w, h;
    } sizes[] = {{2 * n, 2 * n}, {2 * n + 1, 2 * n - 1}, {1, 1}, {3, 5}};
    for (YuvMatrix m : {YuvMatrix::bt709, YuvMatrix::bt601})
        for (YuvKernel k : Kernels())
            for (const Size& s : sizes) {
                std::vector<std::uint32_t> pixels(static_cast<std::size_t>(s.w) * s.h);
                for (int row = 0; row < s.h; ++row)
                    for (int x = 0; x < s.w; ++x)
                        pixels[static_cast<std::size_t>(row) * s.w + x] =
                            table[(x + row * 3 + (row / 2) * (x % 2)) % n] | 0xFF000000u;
                Picture pic(s.w, s.h, 5);
                ConvertToYuv(pixels.data(), s.w, s.h, 0, s.h, m, pic.Planes(), k);
                Checker c;
                CheckPicture(pixels, pic, m, c);
                EXPECT_EQ(c.wrong, 0) << Name(k) << " " << Name(m) << " " << s.w << "x" << s.h << ": " << c.firstWrong;
                // The padding after each row is left alone.
                for (int row = 0; row < s.h; ++row)
                    for (int x = s.w; x < s.w + 5; ++x)
                        ASSERT_EQ(pic.y[static_cast<std::size_t>(row) * (s.w + 5) + x], 0xA5) << s.w << "x" << s.h;
                for (int row = 0; row < (s.h + 1) / 2; ++row)
                    for (int x = (s.w + 1) / 2; x < (s.w + 1) / 2 + 5; ++x) {
                        ASSERT_EQ(pic.u[static_cast<std::size_t>(row) * ((s.w + 1) / 2 + 5) + x], 0xA5);
                        ASSERT_EQ(pic.v[static_cast<std::size_t>(row) * ((s.w + 1) / 2 + 5) + x], 0xA5);
                    }
            }
}

TEST(YuvConversion, SeededImagesMatchTheReference)
{
    for (unsigned seed : {1u, 2u, 3u})
        for (YuvMatrix m : {YuvMatrix::bt709, YuvMatrix::bt601})
            for (YuvKernel k : Kernels()) {
                const int w = 301 + static_cast<int>(seed) * 2, h = 173 + static_cast<int>(seed);
                std::vector<std::uint32_t> pixels = SeededImage(w, h, seed);
                Picture pic(w, h, 3);
                ConvertToYuv(pixels.data(), w, h, 0, h, m, pic.Planes(), k);
                Checker c;
                CheckPicture(pixels, pic, m, c);
                EXPECT_EQ(c.wrong, 0) << Name(k) << " " << Name(m) << " seed " << seed << ": " << c.firstWrong;
            }
}

// Bands of row pairs over 1..16 threads, heights that do not divide evenly
// and pictures smaller than two rows a thread: the same bytes as one call.
TEST(YuvConversion, SameBytesWhateverTheThreadCount)
{
    struct Size {
        int w, h;
    } sizes[] = {{640, 480}, {333, 97}, {64, 7}, {5, 2}};
    for (const Size& s : sizes) {
        std::vector<std::uint32_t> pixels = SeededImage(s.w, s.h, 7);
        Picture whole(s.w, s.h);
        ConvertToYuv(pixels.data(), s.w, s.h, 0, s.h, YuvMatrix::bt709, whole.Planes());
        for (int threads : {1, 2, 3, 16}) {
            YuvConverter converter(threads);
            // Twice: the helpers started by the first frame take the second.
            for (int round = 0; round < 2; ++round) {
                Picture pic(s.w, s.h);
                converter.Convert(pixels.data(), s.w, s.h, YuvMatrix::bt709, pic.Planes());
                EXPECT_TRUE(pic.y == whole.y && pic.u == whole.u && pic.v == whole.v)
                    << threads << " threads, " << s.w << "x" << s.h << ", round " << round;
            }
        }
    }
}

// Frames with alpha: 10-bit 4:4:4 (ProRes 4444) sample by sample against the
// reference at ten bits, the alpha scaled to 0..1023; 4:2:0 with alpha the
// same colour samples as without and the alpha byte as it is. Over one and
// several threads, with padded rows whose padding stays untouched.
TEST(YuvConversion, AlphaLayoutsMatchTheReference)
{
    for (YuvMatrix m : {YuvMatrix::bt709, YuvMatrix::bt601})
        for (int threads : {1, 3}) {
            const int w = 203, h = 77, pad = 5;
            std::vector<std::uint32_t> pixels = SeededImage(w, h, 11 + threads);
            // 10-bit: four planes of little-endian words.
            const std::ptrdiff_t stride = 2 * (w + pad);
            std::vector<std::uint8_t> planes[4];
            for (auto& p : planes) p.assign(static_cast<std::size_t>(stride) * h, 0xA5);
            YuvPlanes out{planes[0].data(), planes[1].data(), planes[2].data(), stride, stride, stride};
            out.a = planes[3].data();
            out.aStride = stride;
            out.layout = YuvLayout::yuva444p10;
            YuvConverter converter(threads);
            converter.Convert(pixels.data(), w, h, m, out);
            const Reference ref = ReferenceFor(m);
            Checker c;
            long padChanged = 0;
            for (int row = 0; row < h; ++row) {
                for (int x = 0; x < w; ++x) {
                    const std::uint32_t p = pixels[static_cast<std::size_t>(row) * w + x];
                    auto sample = [&](int plane) {
                        const std::uint8_t* s = planes[plane].data() + row * stride + 2 * x;
                        return s[0] | s[1] << 8;
                    };
                    const double l = ref.Luma(R(p), G(p), B(p));
                    c.Check(sample(0), 64.0 + 876.0 * l / 255.0, "Y10", x, row);
                    c.Check(sample(1), 512.0 + 896.0 * (B(p) - l) / (255.0 * 2.0 * (1.0 - ref.kb)), "Cb10", x, row);
                    c.Check(sample(2), 512.0 + 896.0 * (R(p) - l) / (255.0 * 2.0 * (1.0 - ref.kr)), "Cr10", x, row);
                    c.Check(sample(3), 1023.0 * (p >> 24) / 255.0, "A10", x, row);
                }
                for (const auto& plane : planes)
                    for (std::ptrdiff_t b = 2 * w; b < stride; ++b) padChanged += plane[row * stride + b] != 0xA5;
            }
            EXPECT_EQ(c.wrong, 0) << Name(m) << ", " << threads << " threads: " << c.firstWrong;
            EXPECT_EQ(padChanged, 0) << Name(m) << ", " << threads << " threads";

            // 8-bit 4:2:0 with alpha.
            Picture plain(w, h, pad), withAlpha(w, h, pad);
            std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w + pad) * h, 0xA5);
            ConvertToYuv(pixels.data(), w, h, 0, h, m, plain.Planes());
            YuvPlanes a = withAlpha.Planes();
            a.a = alpha.data();
            a.aStride = w + pad;
            a.layout = YuvLayout::yuva420;
            converter.Convert(pixels.data(), w, h, m, a);
            EXPECT_TRUE(plain.y == withAlpha.y && plain.u == withAlpha.u && plain.v == withAlpha.v) << Name(m);
            long alphaWrong = 0;
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w + pad; ++x) {
                    const int want =
                        x < w ? static_cast<int>(pixels[static_cast<std::size_t>(row) * w + x] >> 24) : 0xA5;
                    alphaWrong += alpha[static_cast<std::size_t>(row) * (w + pad) + x] != want;
                }
            EXPECT_EQ(alphaWrong, 0) << Name(m) << ", " << threads << " threads";
        }
}
