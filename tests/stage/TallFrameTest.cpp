// Back buffers taller than the sky reaches at rest (preset 4 in a 1440- or
// 2160-row window): after a loud session the rows under row 1300 must be no
// more saturated than the rows above, and no pixel of a frame may depend on
// what the buffer held before it. Drawn with the default artwork.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stage/Assets.h"
#include "tests/stage/StageTestSupport.h"

namespace {

constexpr LONG skyBottomAtRest = 1300;
// Ten seconds of 35 ms frames; under the sanitizers two.
#if defined(__SANITIZE_ADDRESS__)
constexpr int sessionFrames = 57;
#else
constexpr int sessionFrames = 286;
#endif

// Frame n of a loud session: a full-swing beat every fourth frame (rockets
// launch and burst), music between at under half the peak, so the sky
// sinks back and rests with its bottom edge at row 1300.
void LoudFrame(int n, TimedLevel& levels)
{
    bool beat = n % 4 == 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i) {
            int v = beat ? 255 - i / 5 : 60 + (n * 13 + i * 7 + c * 50) % 180;
            levels.frequency[c][i] = static_cast<unsigned char>(v);
            levels.waveform[c][i] = 128;
        }
    int swing = beat ? 128 : 20 + (n * 37) % 43;
    levels.waveform[0][0] = static_cast<unsigned char>(128 - swing);
    levels.waveform[1][0] = static_cast<unsigned char>(swing == 128 ? 255 : 128 + swing);
    levels.state = play_state;
    levels.timeStamp = n;
}

bool HaveArtwork()
{
    std::string artwork = std::string(TVL_BIN_DIR) + "/data.dig";
    FILE* f = std::fopen(artwork.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    std::snprintf(moduleDirectory, sizeof moduleDirectory, "%s/", TVL_BIN_DIR);
    return true;
}

// Runs the session at preset 4 into a target of the given size and returns
// the last frame. With poison set, the whole back buffer is painted white
// before every frame, as a buffer piled up by earlier frames would be.
struct SessionEnd {
    std::vector<PixelARGB> frame;
    float skyScroll = 0.0f;
};

SessionEnd RunSession(LONG width, LONG height, bool poison)
{
    HostUseDrivenClock(0);
    srand(1);
    auto stage = std::make_unique<Stage>();
    stage->BuildStageWithClass(IsMMXAvailable() == 1 ? CLSID_SDib32GLPMMX : CLSID_SDib32GLX86);
    auto levels = std::make_unique<TimedLevel>();
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target{0, 0, width, height};
    SessionEnd out;
    for (int n = 1; n <= sessionFrames; ++n) {
        HostAdvanceClock(35);
        LoudFrame(n, *levels);
        if (poison && stage->backBuffer) stage->backBuffer->Clear(0xffffffff);
        stage->Render(4, levels.get(), dc, &target);
    }
    if (stage->backBuffer && stage->backBufferWidth == width && stage->backBufferHeight == height) {
        const PixelARGB* bits = stage->backBuffer->GetBits();
        out.frame.assign(bits, bits + static_cast<size_t>(width) * height);
    }
    out.skyScroll = stage->skyScroll;
    DeleteDC(dc);
    stage->ReleaseStage();
    HostUseRealClock();
    return out;
}

bool Saturated(PixelARGB p) { return (p & 0xff) == 0xff || (p >> 8 & 0xff) == 0xff || (p >> 16 & 0xff) == 0xff; }

struct Saturation {
    double share = 0.0;  // of the pixels with a channel at 255
    long fullRows = 0;   // rows more than half saturated
    double worstRow = 0.0;
    long rows = 0;
};

Saturation Measure(const std::vector<PixelARGB>& frame, LONG width, LONG from, LONG to)
{
    Saturation s;
    long long saturated = 0;
    for (LONG y = from; y < to; ++y) {
        long inRow = 0;
        for (LONG x = 0; x < width; ++x) inRow += Saturated(frame[static_cast<size_t>(y) * width + x]);
        saturated += inRow;
        s.fullRows += inRow * 2 > width;
        double share = static_cast<double>(inRow) / width;
        if (share > s.worstRow) s.worstRow = share;
        ++s.rows;
    }
    s.share = s.rows ? static_cast<double>(saturated) / (static_cast<double>(s.rows) * width) : 0.0;
    return s;
}

class TallFrames : public ::testing::TestWithParam<SIZE> {};

TEST_P(TallFrames, RowsBelowTheSkysRestingEdgeAreNoMoreSaturatedThanAbove)
{
    if (!HaveArtwork()) GTEST_SKIP() << "no default artwork beside the programs";
    const SIZE size = GetParam();
    SessionEnd end = RunSession(size.cx, size.cy, false);
    moduleDirectory[0] = '\0';
    ASSERT_LT(static_cast<LONG>(end.skyScroll - 12000.0f) + 12800, size.cy) << "the sky must be at rest";
    const std::vector<PixelARGB>& frame = end.frame;
    ASSERT_EQ(frame.size(), static_cast<size_t>(size.cx) * size.cy);
    Saturation above = Measure(frame, size.cx, 0, skyBottomAtRest);
    Saturation below = Measure(frame, size.cx, skyBottomAtRest, size.cy);
    std::printf("%ldx%ld: saturated pixels above row 1300 %.4f (worst row %.4f, %ld of %ld rows over half), below "
                "%.4f (worst row %.4f, %ld of %ld)\n",
                static_cast<long>(size.cx), static_cast<long>(size.cy), above.share, above.worstRow, above.fullRows,
                above.rows, below.share, below.worstRow, below.fullRows, below.rows);
    EXPECT_LE(below.share, above.share);
    EXPECT_LE(below.fullRows, above.fullRows);
    EXPECT_EQ(below.fullRows, 0);
}

INSTANTIATE_TEST_SUITE_P(Stage, TallFrames, ::testing::Values(SIZE{2560, 1440}, SIZE{3840, 2160}),
                         [](const ::testing::TestParamInfo<SIZE>& info) {
                             return std::to_string(info.param.cx) + "x" + std::to_string(info.param.cy);
                         });

TEST(TallFrames, NoPixelDependsOnWhatTheBufferHeldBefore)
{
    // Narrow, so the two runs stay short; the rows are what matters.
    if (!HaveArtwork()) GTEST_SKIP() << "no default artwork beside the programs";
    constexpr LONG width = 480, height = 2160;
    SessionEnd cleanRun = RunSession(width, height, false);
    SessionEnd poisonedRun = RunSession(width, height, true);
    const std::vector<PixelARGB>& clean = cleanRun.frame;
    const std::vector<PixelARGB>& poisoned = poisonedRun.frame;
    moduleDirectory[0] = '\0';
    ASSERT_EQ(clean.size(), static_cast<size_t>(width) * height);
    ASSERT_EQ(poisoned.size(), clean.size());
    long differing = 0;
    LONG firstY = -1;
    for (size_t i = 0; i < clean.size(); ++i)
        if ((clean[i] & 0xffffff) != (poisoned[i] & 0xffffff)) {
            if (firstY < 0) firstY = static_cast<LONG>(i / width);
            ++differing;
        }
    EXPECT_EQ(differing, 0) << "first in row " << firstY;
    EXPECT_LT(static_cast<LONG>(cleanRun.skyScroll - 12000.0f) + 12800, height) << "the sky must be at rest";
}

}  // namespace
