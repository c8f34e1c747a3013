// How timestamped blocks from OBS fit into the analysis's gapless timeline.
#include "obs/AudioTimeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using tvlobs::AudioTimeline;

// The first block in each case is stamped from here, so a timeline that assumed time zero would
// show up.
constexpr std::uint64_t t0 = 5'000'000'000ull;  // OBS's clock is not 0 at start
constexpr std::uint64_t ms = 1'000'000;

struct Step {
    std::int64_t offsetNs;  // the block's stamp against where the timeline ends
    std::int64_t frames;
    bool restart;
    // Expected results, in frames. In each row skip + take equals frames, and end is the previous
    // end plus silence plus take, with a restart adding no silence of its own.
    std::int64_t silence, skip, take, end;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// At 48 kHz a millisecond is 48 frames: 10 ms late leaves 480 frames of silence, 5 ms early cuts
// 240 off the front, and 15'000 ns is only 0.72 of a frame.
const Case cases[] = {
    {"FirstBlockStartsIt", {{0, 1024, true, 0, 0, 1024, 1024}}},
    {"OnTimeFollows", {{0, 1024, true, 0, 0, 1024, 1024}, {0, 1024, false, 0, 0, 1024, 2048}}},
    // Stamps are whole nanoseconds: less than a frame off is on time.
    {"JitterBelowAFrameIsOnTime", {{0, 480, true, 0, 0, 480, 480}, {15'000, 480, false, 0, 0, 480, 960}}},
    {"LateLeavesSilence", {{0, 480, true, 0, 0, 480, 480}, {10 * ms, 480, false, 480, 0, 480, 1440}}},
    {"EarlyLosesItsOverlap", {{0, 480, true, 0, 0, 480, 480}, {-5 * 1'000'000, 480, false, 0, 240, 240, 720}}},
    {"AllOldIsDropped", {{0, 4800, true, 0, 0, 4800, 4800}, {-50 * 1'000'000, 480, false, 0, 480, 0, 4800}}},
    {"JumpAheadStartsAgain",
     {{0, 480, true, 0, 0, 480, 480},
      {2'000 * 1'000'000, 480, true, 0, 0, 480, 960},
      {0, 480, false, 0, 0, 480, 1440}}},
    {"JumpBackStartsAgain", {{0, 48000, true, 0, 0, 48000, 48000}, {-1'500 * 1'000'000, 480, true, 0, 0, 480, 48480}}},
};

class Fitting : public ::testing::TestWithParam<Case> {};

TEST_P(Fitting, Blocks)
{
    AudioTimeline t(48000);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& s = GetParam().steps[i];
        // Offsets count from the timeline's current end. Before the first block there is no end,
        // so t0 stands in.
        const std::uint64_t base = t.Started() ? t.TimeOf(t.End()) : t0;
        // A negative offset wraps when cast to unsigned and the addition wraps it back, so -5 ms
        // lands 5 ms before base.
        const AudioTimeline::Fit f = t.Place(base + static_cast<std::uint64_t>(s.offsetNs), s.frames);
        EXPECT_EQ(f.restart, s.restart) << "step " << i;
        EXPECT_EQ(f.silence, s.silence) << "step " << i;
        EXPECT_EQ(f.skip, s.skip) << "step " << i;
        EXPECT_EQ(f.take, s.take) << "step " << i;
        EXPECT_EQ(t.End(), s.end) << "step " << i;
        if (f.restart) {
            // A restart ties the timeline to the new stamp: the block's first frame, at End() -
            // frames, must map back to exactly that time.
            EXPECT_EQ(t.TimeOf(t.End() - s.frames), base + static_cast<std::uint64_t>(s.offsetNs));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Fitting, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioTimeline, SilenceFollowsTheClock)
{
    AudioTimeline t(48000);
    EXPECT_EQ(t.FillTo(t0), 0);  // starts there, empty
    EXPECT_TRUE(t.Started());
    // 100 ms at 48 frames per millisecond is 4800.
    EXPECT_EQ(t.FillTo(t0 + 100 * ms), 4800);
    EXPECT_EQ(t.FillTo(t0 + 50 * ms), 0);  // never backwards
    EXPECT_EQ(t.End(), 4800);
    // Sound arriving on the silence's heels follows it without a gap.
    const AudioTimeline::Fit f = t.Place(t0 + 100 * ms, 480);
    EXPECT_FALSE(f.restart);
    EXPECT_EQ(f.silence, 0);
    EXPECT_EQ(t.End(), 5280);
}

TEST(AudioTimeline, TimesStayExactForDays)
{
    AudioTimeline t(44100);
    t.Place(t0, 1);
    // That is 38'102'400'000 frames. Multiplied by 1'000'000'000 it no longer fits in 64 bits, so
    // a plain frames-times-nanoseconds product would fail here.
    const std::int64_t tenDays = 44100ll * 86400 * 10;
    EXPECT_EQ(t.TimeOf(tenDays), t0 + 864'000ull * 1'000'000'000ull);
    // One frame at 44.1 kHz lasts 22675.7 ns, and the fraction is cut off.
    EXPECT_EQ(t.TimeOf(tenDays + 1), t0 + 864'000ull * 1'000'000'000ull + 22675);
}

}  // namespace
