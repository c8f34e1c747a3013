#include "tools/player/VideoWriter.h"

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace tvlplayer;

namespace {
// Any failure of stat counts as not there, and a link is judged by its target.
bool Exists(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

TEST(VideoWriter, FramesSizeAndAudioLengthReadBack)
{
    std::string dir = playertest::ScratchDir("videowriter");
    std::string path = dir + "/clip.mp4";
    const int w = 96, h = 64, fps = 24, rate = 44100, frames = 36;  // 1.5 s
    VideoWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, w, h, fps, rate, error)) << error;
    EXPECT_EQ(writer.VideoCodecName(), "libx264");
    EXPECT_FALSE(Exists(path));  // written under a temporary name until finished
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    std::vector<float> audio;
    long audioFrames = 0;
    for (int i = 0; i < frames; ++i) {
        for (int p = 0; p < w * h; ++p) pixels[p] = 0xFF000000u | static_cast<std::uint32_t>((p + i * 7) & 0xFFFFFF);
        ASSERT_TRUE(writer.AddVideoFrame(pixels.data(), error)) << error;
        // Uneven audio slices, as frames at 24 fps cut 44.1 toneHz.
        long next = std::lround((i + 1) * static_cast<double>(rate) / fps);
        // 44100 / 24 is 1837.5, so the slices alternate between 1838 and 1837 frames while the
        // running total stays exact to the nearest frame.
        audio.assign(static_cast<std::size_t>(next - audioFrames) * 2, 0.25f);
        ASSERT_TRUE(writer.AddAudio(audio.data(), audio.size() / 2, error)) << error;
        audioFrames = next;
    }
    ASSERT_TRUE(writer.Finish(error)) << error;
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(Exists(path + ".part"));

    playertest::VideoProbe probe = playertest::ProbeVideo(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.videoCodec, "h264");
    EXPECT_EQ(probe.width, w);
    EXPECT_EQ(probe.height, h);
    EXPECT_EQ(probe.videoFrames, frames);
    ASSERT_TRUE(probe.hasAudio);
    EXPECT_EQ(probe.audioRate, rate);
    // 36 / 24 = 1.5 seconds; the margin leaves room for the encoder's fixed block size.
    EXPECT_NEAR(probe.audioSeconds, 1.5, 0.03);
}

TEST(VideoWriter, AbortLeavesNothingBehind)
{
    std::string dir = playertest::ScratchDir("videoabort");
    std::string path = dir + "/clip.mp4";
    {
        VideoWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, 32, 32, 10, 0, error)) << error;
        std::vector<std::uint32_t> pixels(32 * 32, 0xFF336699u);
        ASSERT_TRUE(writer.AddVideoFrame(pixels.data(), error));
        // Aborts with a picture already added, so there is work in progress to throw away.
        writer.Abort();
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + ".part"));
    // A folder that does not exist fails cleanly.
    VideoWriter writer;
    std::string error;
    // The folder is missing, so the failure has to show in Open, with a message, and not later in
    // Finish.
    EXPECT_FALSE(writer.Open(dir + "/missing/clip.mp4", 32, 32, 10, 44100, error));
    EXPECT_FALSE(error.empty());
}

namespace {
std::string FileText(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (!f) return text;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

bool Leanest(const X264Plan& p, bool ownPreset)
{
    return p.slicedThreads && p.lookahead == 0 && (!ownPreset || (p.preset == "ultrafast" && p.entropyAndDeblock));
}
}  // namespace

// What x264 is asked for at each size on a 15-processor machine within the
// default budget: one 1 GB render.
TEST(X264Plan, EachSizeWithinTheDefaultBudget)
{
    struct Case {
        int width, height;
        std::string preset;  // the user's; empty: ours
        std::string planned;
        bool overBudget;  // nothing fits: the leanest plan
    };
    const Case cases[] = {
        {640, 480, "", "veryfast, 7 frame threads", false},
        {1280, 720, "", "veryfast, 15 sliced threads, rc-lookahead 0, no B-frames", false},
        {1920, 1080, "", "veryfast, 7 sliced threads, rc-lookahead 0, no B-frames", false},
        // A preset of many references passes a 200 MB render whatever the threads.
        {1920, 1080, "slow", "slow, 15 sliced threads, rc-lookahead 0, no B-frames", true},
        {2560, 1440, "", "superfast, 6 frame threads, rc-lookahead 2, no B-frames", false},
        {3840, 2160, "", "superfast, 6 frame threads, rc-lookahead 2, no B-frames", false},
        {3840, 2160, "medium", "medium, 5 frame threads, rc-lookahead 2, no B-frames", false},
        {5120, 2880, "", "superfast, 15 sliced threads, rc-lookahead 2, no B-frames", false},
        {5120, 2880, "veryfast", "veryfast, 15 sliced threads, rc-lookahead 2, no B-frames", false},
        {7680, 4320, "", "ultrafast with CABAC and deblocking, 15 sliced threads, rc-lookahead 0, no B-frames", true},
        // The user's preset is honoured, never stepped down.
        {7680, 4320, "veryfast", "veryfast, 15 sliced threads, rc-lookahead 0, no B-frames", true},
        {7680, 4320, "ultrafast", "ultrafast, 15 sliced threads, rc-lookahead 0, no B-frames", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " preset '" + c.preset + "'");
        const long long budget = DefaultEncoderMemory(c.width, c.height);
        const X264Plan plan = PlanX264(c.width, c.height, c.preset, 15, budget);
        EXPECT_EQ(plan.memory, X264Memory(plan, c.width, c.height));
        EXPECT_EQ(plan.memory > budget, c.overBudget) << plan.memory << " for " << budget;
        if (c.overBudget) {
            EXPECT_TRUE(Leanest(plan, c.preset.empty()));
        }
        const std::string text = DescribeX264Plan(plan);
        EXPECT_EQ(text, c.planned);
    }
}

// Over a sweep of sizes, budgets and machines: a plan within its budget,
// or else none lighter that we would take; frame threads never past the
// processors or 16; the budget never raised by what the user chose.
TEST(X264Plan, WithinAnyBudgetOrTheLeanest)
{
    const int sizes[][2] = {{1920, 1080}, {1928, 1088}, {2560, 1440}, {3840, 2160}, {5120, 2880}, {7680, 4320}};
    const char* presets[] = {"", "ultrafast", "superfast", "veryfast", "medium", "veryslow"};
    const long long budgets[] = {1, 100LL << 20, 300LL << 20, 600LL << 20, 1LL << 30, 4LL << 30};
    for (const auto& size : sizes)
        for (const char* preset : presets)
            for (long long budget : budgets)
                for (int processors : {1, 2, 8, 15, 64}) {
                    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " preset '" + preset +
                                 "' budget " + std::to_string(budget) + " on " + std::to_string(processors));
                    const X264Plan plan = PlanX264(size[0], size[1], preset, processors, budget);
                    EXPECT_EQ(plan.memory, X264Memory(plan, size[0], size[1]));
                    EXPECT_GE(plan.threads, 1);
                    EXPECT_LE(plan.threads, std::min(processors, 16));
                    if (*preset) {
                        EXPECT_EQ(plan.preset, preset);
                    }
                    const bool hd = size[0] * size[1] <= 1920 * 1080;
                    if (plan.memory > budget) {
                        EXPECT_TRUE(Leanest(plan, !*preset));
                    } else {
                        // One more thread would have passed the budget or the form's cap.
                        const int cap = std::min(processors, plan.slicedThreads || hd ? 16 : 6);
                        if (plan.threads < cap) {
                            X264Plan more = plan;
                            ++more.threads;
                            EXPECT_GT(X264Memory(more, size[0], size[1]), budget);
                        }
                    }
                }
}

// With its default budget the whole render keeps to its limit (under
// 200 MB up to a landscape 1920x1080, 1 GB above) at every size up to 5120x2880, on any
// machine: the encoder's plan plus all the rest. (At 7680x4320 the rest
// alone leaves x264 less than its leanest form needs: EachSize... above.)
TEST(X264Plan, DefaultBudgetHoldsTheWholeRender)
{
    const int sizes[][2] = {{320, 240},   {640, 480},   {1280, 720},  {1366, 768},  {1920, 1080},
                            {1080, 1920}, {1920, 1200}, {2048, 1080}, {2560, 1440}, {3440, 1440},
                            {3840, 2160}, {4096, 2160}, {2160, 3840}, {5120, 2880}};
    for (const auto& size : sizes)
        for (int processors : {1, 2, 4, 8, 15, 32, 64}) {
            const int w = size[0], h = size[1];
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " on " + std::to_string(processors));
            const long long limit = RenderMemoryBudget(w, h);
            EXPECT_LE(limit, (w * h <= 1920 * 1080 && w >= h ? 200LL : 1024LL) << 20);
            const X264Plan plan = PlanX264(w, h, "", processors, DefaultEncoderMemory(w, h));
            EXPECT_LE(plan.memory + RenderMemoryBesideEncoder(w, h), limit) << DescribeX264Plan(plan);
            EXPECT_FALSE(Leanest(plan, true)) << DescribeX264Plan(plan);
        }
}

// The model grows with everything that holds a frame.
TEST(X264Plan, MemoryGrowsWithWhatHoldsFrames)
{
    X264Plan base{"superfast", 4, false, 2, 0};
    const long long m = X264Memory(base, 3840, 2160);
    X264Plan threads = base, lookahead = base, sliced = base, refs = base, size = base, ultra = base;
    threads.threads = 5;
    lookahead.lookahead = 10;
    sliced.slicedThreads = true;
    sliced.threads = 15;
    refs.preset = "medium";
    ultra.preset = "ultrafast";
    EXPECT_GT(X264Memory(threads, 3840, 2160), m);
    EXPECT_GT(X264Memory(lookahead, 3840, 2160), m);
    EXPECT_LT(X264Memory(sliced, 3840, 2160), m);
    EXPECT_GT(X264Memory(refs, 3840, 2160), m);
    EXPECT_GT(X264Memory(size, 7680, 4320), 3 * m);
    EXPECT_LT(X264Memory(ultra, 3840, 2160), m);
}

// Just above 1920x1080 a real encode in each form: frame threads (the
// default budget) and the leanest (a budget nothing meets). x264 writes
// its settings into the stream, so the file says what it was given.
TEST(VideoWriter, EncodesAboveHdInEachThreadingForm)
{
    std::string dir = playertest::ScratchDir("videoplan");
    struct Case {
        long long budget;
        std::vector<std::string> inStream;
    };
    const Case cases[] = {
        {0, {"cabac=1", "bframes=0", "sliced_threads=0", "subme=1"}},
        {1, {"cabac=1", "deblock=1:0:0", "bframes=0", "sliced_threads=1", "subme=0"}},
    };
    const int w = 1928, h = 1088, frames = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        const std::string path = dir + "/clip" + std::to_string(c.budget) + ".mp4";
        VideoSettings s;
        s.width = w;
        s.height = h;
        s.fps = 30;
        s.encoderMemory = c.budget;
        VideoWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, s, error)) << error;
        EXPECT_FALSE(writer.EncoderSettings().empty());
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
        for (int i = 0; i < frames; ++i) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[static_cast<std::size_t>(y) * w + x] =
                        0xFF000000u | static_cast<std::uint32_t>(((x + 3 * i) & 255) << 16 | ((y ^ x) & 255) << 8 | i);
            ASSERT_TRUE(writer.AddVideoFrame(pixels.data(), error)) << error;
        }
        ASSERT_TRUE(writer.Finish(error)) << error;
        playertest::VideoDecode decoded = playertest::DecodeVideo(path);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.decodedFrames, frames);
        const std::string text = FileText(path);
        for (const std::string& option : c.inStream) EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}
