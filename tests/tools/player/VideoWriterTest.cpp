/*
 * Drives the video writer directly, without the player program, and checks the files it leaves on
 * disk. A clip goes through Open, then pictures and sound in turn, then Finish, and its final name
 * must not exist before that last step. Abort instead of Finish must leave neither the video nor
 * its .part file.
 */
#include "tools/player/VideoWriter.h"

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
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
