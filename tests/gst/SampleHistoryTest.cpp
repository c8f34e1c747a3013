// The element's memory of the input (its session's history): the same floats
// as a decoder reads from a 16-bit file, mono on both sides, and enough past
// for the analysis.
#include <gtest/gtest.h>

#include "drive/SampleHistory.h"

#include <cstdint>
#include <vector>

namespace {

using tvldrive::SampleFormat;
using tvldrive::SampleHistory;

TEST(SampleHistory, S16ReadsAsSndfileReadsIt)
{
    SampleHistory h(16);
    const std::int16_t in[] = {0, 0, 16384, -16384, 32767, -32768};
    h.Append(in, 3, 2, SampleFormat::s16);
    ASSERT_EQ(h.FrameCount(), 3u);
    const float want[] = {0.0f, 0.0f, 0.5f, -0.5f, 32767.0f / 32768.0f, -1.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(h.Data()[i], want[i]) << i;
}

TEST(SampleHistory, MonoFillsBothSidesAndExtraChannelsAreDropped)
{
    struct Case {
        int channels;
        std::vector<float> in;
        std::vector<float> want;
    };
    const Case cases[] = {
        {1, {0.25f, -0.75f}, {0.25f, 0.25f, -0.75f, -0.75f}},
        {2, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {3, {0.1f, 0.2f, 0.9f, 0.3f, 0.4f, 0.9f}, {0.1f, 0.2f, 0.3f, 0.4f}},
    };
    for (const Case& c : cases) {
        SampleHistory h(16);
        h.Append(c.in.data(), c.in.size() / static_cast<std::size_t>(c.channels), c.channels, SampleFormat::f32);
        ASSERT_EQ(h.FrameCount() * 2, c.want.size()) << c.channels;
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(h.Data()[i], c.want[i]) << c.channels << " " << i;
    }
}

TEST(SampleHistory, KeepsTheLastFramesAtTheirPositions)
{
    SampleHistory h(2048);
    std::vector<float> block(1000 * 2);
    for (int n = 0; n < 10; ++n) {
        for (int i = 0; i < 1000; ++i) block[2 * i] = block[2 * i + 1] = static_cast<float>(n * 1000 + i);
        h.Append(block.data(), 1000, 2, SampleFormat::f32);
        ASSERT_EQ(h.End(), (n + 1) * 1000);
        // Never less than the analysis span once that much has come.
        ASSERT_GE(h.FrameCount(), std::min<std::size_t>(2048, static_cast<std::size_t>(h.End())));
        // Position p holds input frame p.
        for (std::int64_t p = h.Begin(); p < h.End(); p += 97)
            ASSERT_EQ(h.Data()[(p - h.Begin()) * 2], static_cast<float>(p)) << p;
    }
    // The old past goes in steps of at least the kept span, so little moves.
    EXPECT_LE(h.FrameCount(), 2 * 2048u + 1000u);
    h.Clear();
    EXPECT_EQ(h.Begin(), 0);
    EXPECT_EQ(h.End(), 0);
}

}  // namespace
