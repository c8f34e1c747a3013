// The frame's blits, recorded and replayed band by band, against the same
// frames drawn as the blits are issued: every preset, both surface classes,
// a back buffer taller than the sky at rest, bands down to one row. Drawn
// with the default artwork where it is beside the programs, else with
// sprites of its sizes made here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stage/Assets.h"
#include "tests/stage/StageTestSupport.h"

namespace {

ISDib32GL* MakeSprite(REFCLSID cls, LONG w, LONG h, PixelARGB fill)
{
    ISDib32GL* out = nullptr;
    if (FAILED(CreateSurface(w, h, fill, nullptr, cls, IID_ISDib32GL, reinterpret_cast<void**>(&out)))) return nullptr;
    out->FillRect(0, 0, w, h, 0xff00ff00);  // the key around a glow
    out->FillEllipse(w / 2, h / 2, w / 2, h / 2, fill);
    return out;
}

void FillMissing(Stage& s)
{
    auto fill = [&](ISDib32GL*& slot, LONG w, LONG h, PixelARGB c) {
        if (!slot) slot = MakeSprite(s.surfaceClass, w, h, c);
    };
    fill(s.skySurface, 64, 1280, 0xff102040);
    fill(s.barSurface, 20, 256, 0xff40ff80);
    fill(s.barPeakSurface, 24, 8, 0xffffffff);
    fill(s.cornerLogoSurface, 120, 60, 0xff303030);
    fill(s.badgeSurface, 256, 100, 0xff808000);
    fill(s.bannerSurface, 200, 40, 0xff202020);
    fill(s.skySprites[0], 12, 12, 0xff808080);
    fill(s.skySprites[1], 16, 16, 0xff606060);
    fill(s.skySprites[2], 56, 56, 0xffa0a0a0);
    for (int i = 0; i < 9; ++i) fill(s.effectSprites[i], 32, 32, 0xff402010u + 0x100000u * i);
    for (LONG set = 0; set < danceSetCount; ++set)
        for (LONG f = 0; f < danceSetFrameCount[set]; ++f) fill(s.danceFrames[set][f], 140, 212, 0xffc08060);
    fill(s.floorLogoSurface, 200, 100, 0xff004080);
}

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

    Session(LONG preset, REFCLSID cls, RECT target) : target(target), preset(preset)
    {
        HostUseDrivenClock(0);
        srand(1);
        std::string artwork = std::string(TVL_BIN_DIR) + "/data.dig";
        if (FILE* f = std::fopen(artwork.c_str(), "rb")) {
            std::fclose(f);
            std::snprintf(moduleDirectory, sizeof moduleDirectory, "%s/", TVL_BIN_DIR);
        }
        stage->BuildStageWithClass(cls);
        moduleDirectory[0] = '\0';
        FillMissing(*stage);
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

}  // namespace
