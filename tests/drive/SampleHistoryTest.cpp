#include "drive/SampleHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace tvldrive;

namespace {

std::vector<float> Held(const SampleHistory& h) { return std::vector<float>(h.Data(), h.Data() + h.FrameCount() * 2); }

template <typename T> std::vector<unsigned char> Bytes(std::vector<T> v)
{
    std::vector<unsigned char> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

}  // namespace

// Every sample format and channel layout lands as stereo floats: integers
// scaled by 2^(bits-1), mono on both sides, beyond two channels the first two.
TEST(SampleHistory, EveryFormatAndLayoutBecomesStereoFloat)
{
    struct Case {
        const char* name;
        SampleFormat format;
        int channels;
        std::vector<unsigned char> data;
        std::vector<float> expected;
    } cases[] = {
        {"s16 stereo",
         SampleFormat::s16,
         2,
         Bytes<std::int16_t>({16384, -32768, 32767, 0}),
         {0.5f, -1.0f, 32767.0f / 32768.0f, 0.0f}},
        {"s16 mono", SampleFormat::s16, 1, Bytes<std::int16_t>({-16384, 8192}), {-0.5f, -0.5f, 0.25f, 0.25f}},
        {"s32 stereo",
         SampleFormat::s32,
         2,
         Bytes<std::int32_t>({1 << 30, std::numeric_limits<std::int32_t>::min()}),
         {0.5f, -1.0f}},
        {"f32 three channels",
         SampleFormat::f32,
         3,
         Bytes<float>({0.1f, 0.2f, 0.9f, -0.3f, -0.4f, 0.9f}),
         {0.1f, 0.2f, -0.3f, -0.4f}},
        {"f64 stereo", SampleFormat::f64, 2, Bytes<double>({0.25, -0.125}), {0.25f, -0.125f}},
        // Finite values pass untouched (the analysis clamps its own bytes);
        // NaN is silence and an infinity full scale.
        {"f32 non-finite",
         SampleFormat::f32,
         2,
         Bytes<float>({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 3.5f}),
         {0.0f, 1.0f, -1.0f, 3.5f}},
        {"f64 NaN", SampleFormat::f64, 1, Bytes<double>({std::nan("")}), {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SampleHistory h(4096);
        const std::size_t frames = c.data.size() / SampleBytes(c.format) / static_cast<std::size_t>(c.channels);
        // One byte in, so the samples are not aligned to their size.
        std::vector<unsigned char> unaligned(c.data.size() + 1);
        std::memcpy(unaligned.data() + 1, c.data.data(), c.data.size());
        h.Append(unaligned.data() + 1, frames, c.channels, c.format);
        EXPECT_EQ(Held(h), c.expected) << c.name;
        EXPECT_EQ(h.Begin(), 0) << c.name;
        EXPECT_EQ(h.End(), static_cast<std::int64_t>(frames)) << c.name;
    }
}

// Positions are absolute; the newest `keep` frames always stay, older ones
// go, and a reset starts again at the position given.
TEST(SampleHistory, KeepsTheNewestFramesAtAbsolutePositions)
{
    SampleHistory h(4);
    std::int64_t next = 0;
    for (int block : {3, 1, 5, 2, 7, 1}) {
        std::vector<float> s;
        for (int i = 0; i < block; ++i, ++next) {
            s.push_back(static_cast<float>(next));
            s.push_back(-static_cast<float>(next));
        }
        h.Append(s.data(), static_cast<std::size_t>(block), 2, SampleFormat::f32);
        ASSERT_EQ(h.End(), next);
        ASSERT_GE(h.FrameCount(), std::min<std::size_t>(4, static_cast<std::size_t>(next)));
        // Whatever is held is the timeline itself, frame Begin() first.
        for (std::size_t f = 0; f < h.FrameCount(); ++f) {
            ASSERT_EQ(h.Data()[2 * f], static_cast<float>(h.Begin() + static_cast<std::int64_t>(f)));
            ASSERT_EQ(h.Data()[2 * f + 1], -static_cast<float>(h.Begin() + static_cast<std::int64_t>(f)));
        }
    }
    // Memory stays bounded: about twice what must stay, plus a block.
    EXPECT_LE(h.FrameCount(), 2u * 4u + 7u);
    h.AppendSilence(2);
    EXPECT_EQ(h.End(), next + 2);
    EXPECT_EQ(h.Data()[(h.FrameCount() - 1) * 2], 0.0f);
    h.Reset(-2048);
    EXPECT_EQ(h.Begin(), -2048);
    EXPECT_EQ(h.End(), -2048);
    const float one[] = {0.5f, 0.5f};
    h.Append(one, 1, 2, SampleFormat::f32);
    EXPECT_EQ(h.End(), -2047);
}
