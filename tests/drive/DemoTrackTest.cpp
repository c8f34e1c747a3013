#include "drive/DemoTrack.h"
#include "drive/LevelAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace tvldrive;

// The demo track has its quiet opening, its loud middle and its pause, and
// the analysis of loud music covers most of the byte range.
TEST(DemoTrack, SectionsAndCalibration)
{
    AudioTrack demo = MakeDemoTrack();
    ASSERT_EQ(demo.channels, 2);
    EXPECT_NEAR(demo.Seconds(), demoSeconds, 0.01);
    auto rms = [&](double a, double b) {
        double sum = 0;
        std::size_t i0 = static_cast<std::size_t>(a * demo.sampleRate) * 2,
                    i1 = static_cast<std::size_t>(b * demo.sampleRate) * 2;
        for (std::size_t i = i0; i < i1; ++i) sum += demo.samples[i] * demo.samples[i];
        return std::sqrt(sum / static_cast<double>(i1 - i0));
    };
    double quiet = rms(1, 7), loud = rms(10, 16), pause = rms(demoPauseStart + 0.05, demoPauseEnd - 0.05);
    EXPECT_GT(loud, 3 * quiet);
    EXPECT_GT(quiet, 0.005);
    EXPECT_LT(pause, 1e-6);
    for (float s : demo.samples) ASSERT_LE(std::fabs(s), 1.0f);
    // Same on every run.
    AudioTrack again = MakeDemoTrack();
    EXPECT_TRUE(again.samples == demo.samples);

    LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    int lowest = 255, highest = 0;
    for (double t = 10.0; t < 16.0; t += 0.25) {
        analyzer.Analyze(demo.samples.data(), demo.FrameCount(), 2, static_cast<std::int64_t>(t * demo.sampleRate), 2,
                         0, *level);
        // The bins the ring reads: 0, 5, ..., 935.
        for (int b = 0; b <= 935; b += 5) {
            lowest = std::min<int>(lowest, level->frequency[0][b]);
            highest = std::max<int>(highest, level->frequency[0][b]);
        }
    }
    EXPECT_GE(highest, 200);
    EXPECT_LE(lowest, 40);
}
