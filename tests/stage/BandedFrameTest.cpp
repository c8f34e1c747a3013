// The frame's blits, recorded and replayed band by band, against the same
// frames drawn as the blits are issued: every preset, both surface classes,
// a back buffer taller than the sky at rest, bands down to one row. Drawn
// with the default artwork where it is beside the programs, else with
// sprites of its sizes made here. And each blit the stage issues, clipped
// to bands, against the same blit unclipped, at every SIMD level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdib32gl/SDib32GLSimd.h"
#include "stage/Assets.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/StandInArtwork.h"

namespace {

// Long enough for rockets to burst into sparks.
constexpr int sessionFrames = 120;

// Frame n: quiet for the first 20 frames (the sky rests at the bottom), then
// music with a full-swing beat every fifth frame; a pause for the last ten.
void ScriptFrame(int n, TimedLevel& levels)
{
    bool beat = n > 20 && n % 5 == 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i) {
            int v = beat ? 250 - i / 5 : n > 20 ? (n * 13 + i * 7 + c * 50) % 200 : 20;
            levels.frequency[c][i] = static_cast<unsigned char>(v);
            levels.waveform[c][i] = 128;
        }
    int swing = beat ? 128 : n > 20 ? (n * 37) % 60 : 3;
    levels.waveform[0][0] = static_cast<unsigned char>(128 - swing);
    levels.waveform[1][0] = static_cast<unsigned char>(swing == 128 ? 255 : 128 + swing);
    levels.state = n > sessionFrames - 10 ? 1 : 2;
    levels.timeStamp = n;
}

struct Session {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    std::unique_ptr<TimedLevel> levels = std::make_unique<TimedLevel>();
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target;
    LONG preset;
    int frame = 0;

    Session(LONG preset, REFCLSID cls, RECT target, LONG look = classicLook) : target(target), preset(preset)
    {
        HostUseDrivenClock(0);
        srand(1);
        std::string artwork = std::string(TVL_BIN_DIR) + "/data.dig";
        if (FILE* f = std::fopen(artwork.c_str(), "rb")) {
            std::fclose(f);
            std::snprintf(moduleDirectory, sizeof moduleDirectory, "%s/", TVL_BIN_DIR);
        }
        stage->BuildStageWithClass(cls);
        stage->SetLook(look);  // its art sets come from the same archive
        moduleDirectory[0] = '\0';
        testsupport::FillMissingArtwork(*stage);
    }
    ~Session()
    {
        DeleteDC(dc);
        stage->ReleaseStage();
        HostUseRealClock();
    }
    void Next()
    {
        ++frame;
        HostAdvanceClock(30 + (frame % 3) * 5);
        ScriptFrame(frame, *levels);
        stage->Render(preset, levels.get(), dc, &target);
    }
    std::vector<PixelARGB> Pixels() const
    {
        const PixelARGB* bits = stage->backBuffer->GetBits();
        return std::vector<PixelARGB>(bits,
                                      bits + static_cast<size_t>(stage->backBufferWidth) * stage->backBufferHeight);
    }
};

// The first pixel where two frames differ, or -1.
long FirstDifference(const std::vector<PixelARGB>& a, const std::vector<PixelARGB>& b)
{
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

struct ClassCase {
    const CLSID* cls;
    const char* name;
};
const ClassCase classes[] = {{&CLSID_SDib32GLX86, "plain"}, {&CLSID_SDib32GLPMMX, "SIMD"}};

// FNV-1a over every byte of the frame.
unsigned long long Checksum(const std::vector<PixelARGB>& pixels)
{
    unsigned long long h = 14695981039346656037ull;
    for (PixelARGB p : pixels)
        for (int shift : {0, 8, 16, 24}) {
            h ^= (p >> shift) & 0xFF;
            h *= 1099511628211ull;
        }
    return h;
}

TEST(BandedFrames, RecordedAndBandedFramesEqualFramesDrawnAtOnce)
{
    // Preset 4 in a window taller than the sky reaches at rest, so the rows
    // the sky's last row is continued over are banded too. The two sessions
    // run one after the other: both draw from the one runtime generator.
    const RECT tall{0, 0, 536, 1460};
    for (const ClassCase& c : classes) {
        for (LONG preset : {0, 1, 2, 3, 4}) {
            std::vector<unsigned long long> drawnAtOnce;
            {
                Session direct(preset, *c.cls, tall);
                direct.stage->recordFrames = false;
                for (int n = 1; n <= sessionFrames; ++n) {
                    direct.Next();
                    drawnAtOnce.push_back(Checksum(direct.Pixels()));
                }
            }
            Session banded(preset, *c.cls, tall);
            banded.stage->frameBands = 5;
            LONG most = 0;
            for (int n = 1; n <= sessionFrames; ++n) {
                banded.Next();
                if (banded.stage->frameCommandCount > most) most = banded.stage->frameCommandCount;
                ASSERT_EQ(Checksum(banded.Pixels()), drawnAtOnce[n - 1])
                    << c.name << " preset " << preset << " frame " << n << " (" << banded.stage->frameCommandCount
                    << " blits)";
            }
            EXPECT_GT(most, 1000) << "the frames were busy";
            std::printf("%s preset %ld: up to %ld blits a frame\n", c.name, static_cast<long>(preset),
                        static_cast<long>(most));
        }
    }
}

TEST(BandedFrames, ProportionalFramesAreTheSameBandedAndAtEveryLevel)
{
    // The new look's filtered and set-drawn blits, tall and wide: banded as
    // drawn at once, and each SIMD level as the portable code.
    const RECT sizes[] = {{0, 0, 270, 480}, {0, 0, 640, 270}};
    const sdib::SimdLevel original = sdib::ActiveSimdLevel();
    constexpr int frames = 40;
    for (const ClassCase& c : classes)
        for (const RECT& size : sizes) {
            std::vector<unsigned long long> reference;
            // Drawn at once with the portable code, in bands at the others.
            const std::pair<sdib::SimdLevel, LONG> runs[] = {
                {sdib::SimdLevel::Portable, 1}, {sdib::SimdLevel::SSE2, 5}, {sdib::SimdLevel::AVX2, 3}};
            for (const auto& [level, bands] : runs) {
                if (!sdib::SelectSimdLevel(level)) continue;
                {
                    Session s(4, *c.cls, size, proportionalLook);
                    s.stage->recordFrames = bands > 1;
                    s.stage->frameBands = bands;
                    for (int n = 1; n <= frames; ++n) {
                        s.Next();
                        const unsigned long long sum = Checksum(s.Pixels());
                        if (reference.size() < size_t(n)) reference.push_back(sum);
                        ASSERT_EQ(sum, reference[n - 1])
                            << c.name << " " << size.right << "x" << size.bottom << " " << sdib::SimdLevelName(level)
                            << " bands " << bands << " frame " << n;
                    }
                    EXPECT_GT(s.stage->frameLargestEnlargement, 0.0);
                }
            }
        }
    sdib::SelectSimdLevel(original);
}

TEST(BandedFrames, ReplayingTheListInAnyBandsGivesTheSameFrame)
{
    // Each replay starts with the sky, which covers the whole buffer, so the
    // list of one frame can be drawn again onto a cleared buffer.
    const RECT window{0, 0, 720, 400};
    for (const ClassCase& c : classes) {
        for (LONG preset : {0, 3, 4}) {
            Session s(preset, *c.cls, window);
            for (int n = 1; n <= sessionFrames; ++n) {
                s.Next();
                if (n % 30 != 0) continue;
                std::vector<PixelARGB> whole = s.Pixels();
                LONG height = s.stage->backBufferHeight;
                std::vector<LONG> bandings = {2, 3, 7, 64, height - 1};
                if (n == 60) bandings.push_back(height);  // one row each
                for (LONG bands : bandings) {
                    s.stage->frameBands = bands;
                    s.stage->backBuffer->Clear(0xffffffff);  // a row left out would stay white
                    s.stage->ReplayFrameCommands();
                    long at = FirstDifference(whole, s.Pixels());
                    EXPECT_EQ(at, -1) << c.name << " preset " << preset << " frame " << n << ", " << bands
                                      << " bands: pixel " << at;
                    RECT clip{};
                    ASSERT_EQ(s.stage->backBuffer->GetClipRect(&clip), S_OK);
                    EXPECT_EQ(clip.top, 0);
                    EXPECT_EQ(clip.bottom, height) << "the clip is given back";
                }
                s.stage->frameBands = 1;
            }
        }
    }
}

struct BlitCase {
    BlitKind kind;
    LONG x, y;
    SIZE dstSize;
    bool sourceArea;
    POINT srcPos;
    SIZE srcSize;
    LONG opacity;
    LONG bandHeight;
};

std::ostream& operator<<(std::ostream& out, const BlitCase& c)
{
    static const char* names[] = {"Blt",           "BltKey",
                                  "BltKeyAlpha",   "BltAdd",
                                  "BltAddAlpha",   "BltSmooth copy",
                                  "BltSmooth key", "BltSmooth key alpha",
                                  "BltSmooth add", "BltSmooth add alpha"};
    out << names[static_cast<int>(c.kind)] << " at (" << c.x << ", " << c.y << ") size " << c.dstSize.cx << "x"
        << c.dstSize.cy;
    if (c.sourceArea)
        out << " from (" << c.srcPos.x << ", " << c.srcPos.y << ") " << c.srcSize.cx << "x" << c.srcSize.cy;
    return out << " opacity " << c.opacity << ", bands of " << c.bandHeight << " rows";
}

HRESULT Draw(ISDib32GL* dst, ISDib32GL* src, const BlitCase& c)
{
    const POINT* pos = c.sourceArea ? &c.srcPos : nullptr;
    const SIZE* area = c.sourceArea ? &c.srcSize : nullptr;
    switch (c.kind) {
    case BlitKind::blt: return dst->Blt(src, c.x, c.y, &c.dstSize, pos, area);
    case BlitKind::key: return dst->BltKey(src, c.x, c.y, &c.dstSize, pos, area);
    case BlitKind::keyAlpha: return dst->BltKeyAlpha(src, c.x, c.y, &c.dstSize, pos, area, c.opacity);
    case BlitKind::add: return dst->BltAdd(src, c.x, c.y, &c.dstSize, pos, area);
    case BlitKind::addAlpha: return dst->BltAddAlpha(src, c.x, c.y, &c.dstSize, pos, area, c.opacity);
    case BlitKind::smoothBlt:
    case BlitKind::smoothKey:
    case BlitKind::smoothKeyAlpha:
    case BlitKind::smoothAdd:
    case BlitKind::smoothAddAlpha:
        return dst->BltSmooth(src, c.x, c.y, &c.dstSize, pos, area,
                              static_cast<DWORD>(static_cast<int>(c.kind) - static_cast<int>(BlitKind::smoothBlt)),
                              c.opacity);
    }
    return E_UNEXPECTED;
}

TEST(BandedBlits, EachStageBlitClippedToBandsEqualsItUnclipped)
{
    // Scaled up and down, mirrored, flipped, partly outside, from a source
    // area; the destination holds noise and the source noise and key pixels.
    constexpr LONG dw = 67, dh = 53;
    constexpr PixelARGB key = 0xff00ff00;
    const sdib::SimdLevel original = sdib::ActiveSimdLevel();
    std::mt19937 rng(20261218);
    auto pick = [&](LONG lo, LONG hi) { return std::uniform_int_distribution<LONG>(lo, hi)(rng); };
    long drawn = 0;
    for (const ClassCase& cls : classes) {
        for (sdib::SimdLevel level : {sdib::SimdLevel::Portable, sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
            if (!sdib::SelectSimdLevel(level)) continue;
            for (int k = 0; k < 3000; ++k) {
                BlitCase c;
                c.kind = static_cast<BlitKind>(k % 10);
                LONG sw = pick(1, 40), sh = pick(1, 40);
                c.dstSize = SIZE{pick(1, 90) * (pick(0, 3) == 0 ? -1 : 1), pick(1, 90) * (pick(0, 3) == 0 ? -1 : 1)};
                c.x = pick(-60, dw + 5);
                c.y = pick(-60, dh + 5);
                c.sourceArea = pick(0, 2) == 0;
                c.srcPos = POINT{pick(0, sw - 1), pick(0, sh - 1)};
                c.srcSize = SIZE{pick(1, sw), pick(1, sh)};
                c.opacity = pick(0, 255);
                c.bandHeight = pick(1, 12);
                SCOPED_TRACE(testing::Message() << cls.name << " " << sdib::SimdLevelName(level) << ": " << c);
                ISDib32GL *src = nullptr, *whole = nullptr, *banded = nullptr;
                ASSERT_EQ(CreateSurface(sw, sh, 0, nullptr, *cls.cls, IID_ISDib32GL, reinterpret_cast<void**>(&src)),
                          S_OK);
                ASSERT_EQ(CreateSurface(dw, dh, 0, nullptr, *cls.cls, IID_ISDib32GL, reinterpret_cast<void**>(&whole)),
                          S_OK);
                ASSERT_EQ(CreateSurface(dw, dh, 0, nullptr, *cls.cls, IID_ISDib32GL, reinterpret_cast<void**>(&banded)),
                          S_OK);
                for (LONG i = 0; i < sw * sh; ++i) src->GetBits()[i] = pick(0, 4) == 0 ? key : rng();
                for (LONG i = 0; i < dw * dh; ++i) whole->GetBits()[i] = banded->GetBits()[i] = rng();
                src->SetColorKey(key);
                drawn += SUCCEEDED(Draw(whole, src, c));
                for (LONG top = 0; top < dh; top += c.bandHeight) {
                    RECT band{0, top, dw, top + c.bandHeight < dh ? top + c.bandHeight : dh};
                    ASSERT_EQ(banded->SetClipRect(&band), S_OK);
                    Draw(banded, src, c);
                }
                long at = -1;
                for (LONG i = 0; i < dw * dh && at < 0; ++i)
                    if (whole->GetBits()[i] != banded->GetBits()[i]) at = i;
                EXPECT_EQ(at, -1) << "first differing pixel (" << at % dw << ", " << at / dw << ")";
                src->Release();
                whole->Release();
                banded->Release();
                if (at >= 0) break;
            }
        }
    }
    sdib::SelectSimdLevel(original);
    EXPECT_GT(drawn, 3000) << "most cases draw something";
    std::printf("%ld of the blits drew\n", drawn);
}

}  // namespace
