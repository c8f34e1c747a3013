// --transparent as users meet it: the program renders the demo track without
// its sky into RGBA PNG frames, a ProRes 4444 .mov and a VP9 .webm, and the
// videos decode (libavcodec) to pictures whose alpha is the PNG frames';
// outputs that cannot carry alpha are refused before anything is drawn.
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using playertest::RunPlayerProgram;

namespace {

constexpr int width = 320, height = 180, frames = 4;

std::string Common()
{
    return " --start 8 --frames " + std::to_string(frames) + " --size " + std::to_string(width) + "x" +
           std::to_string(height) + " --module '" + playertest::ModulePath() + "'";
}

// The PNG header's colour type (2 RGB, 6 RGBA).
int PngColourType(const std::string& path)
{
    const std::string bytes = playertest::ReadFile(path);
    return bytes.size() > 25 ? static_cast<unsigned char>(bytes[25]) : -1;
}

std::string Frame(const std::string& dir, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06d.png", i);
    return dir + name;
}

}  // namespace

TEST(Transparent, FramesAndVideosCarryTheStagesAlpha)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    const std::string dir = playertest::ScratchDir("transparent");
    auto png = RunPlayerProgram("--transparent --out '" + dir + "/rgba'" + Common());
    ASSERT_EQ(png.exitCode, 0) << png.err;
    auto opaque = RunPlayerProgram("--out '" + dir + "/rgb'" + Common());
    ASSERT_EQ(opaque.exitCode, 0) << opaque.err;

    // Alpha 0 where only the sky was, 255 on the dancer (the middle of the
    // frame), translucent light between.
    std::vector<std::vector<std::uint8_t>> alphas;
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(PngColourType(Frame(dir + "/rgba", i)), 6) << i;
        EXPECT_EQ(PngColourType(Frame(dir + "/rgb", i)), 2) << i;
        std::vector<std::uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(playertest::ReadPng(Frame(dir + "/rgba", i), pixels, w, h)) << i;
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        long clear = 0, solid = 0, solidMiddle = 0, light = 0;
        std::vector<std::uint8_t> alpha;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int a = static_cast<int>(pixels[static_cast<std::size_t>(y) * w + x] >> 24);
                alpha.push_back(static_cast<std::uint8_t>(a));
                clear += a == 0;
                solid += a == 255;
                light += a > 0 && a < 255;
                solidMiddle += a == 255 && x > w / 3 && x < 2 * w / 3;
            }
        const long all = static_cast<long>(w) * h;
        EXPECT_GT(clear, all / 3) << "frame " << i;
        EXPECT_GT(solidMiddle, all / 100) << "frame " << i;
        // Opaque sprites are drawn as in the frame with the sky (but for a
        // few pixels where light the stage adds saturates over them).
        std::vector<std::uint32_t> sky;
        ASSERT_TRUE(playertest::ReadPng(Frame(dir + "/rgb", i), sky, w, h)) << i;
        long solidDiffer = 0;
        for (std::size_t p = 0; p < pixels.size(); ++p)
            solidDiffer += (pixels[p] >> 24) == 255 && (pixels[p] & 0xFFFFFFu) != (sky[p] & 0xFFFFFFu);
        EXPECT_LE(solidDiffer, solid / 50) << "frame " << i << " of " << solid;
        EXPECT_GT(light, all / 100) << "frame " << i;
        alphas.push_back(std::move(alpha));
    }

    // The videos: the codec, its audio, and each picture's alpha against
    // the frame's. ProRes keeps alpha nearly exactly; VP9 at its default
    // quality within a loose bound.
    struct Case {
        std::string file;
        const char* decoder;
        std::string codec, audio;
        double meanLimit;
        int p99Limit, maxLimit;
    } cases[] = {
        {"a.mov", nullptr, "prores", "aac", 0.1, 1, 2},
        {"a.webm", "libvpx-vp9", "vp9", "opus", 2.0, 16, 96},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.file;
        auto r = RunPlayerProgram("--transparent --video '" + path + "'" + Common());
        ASSERT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
        playertest::VideoDecode d = playertest::DecodeVideo(path);
        EXPECT_EQ(d.videoCodec, c.codec) << c.file;
        EXPECT_EQ(d.audioCodec, c.audio) << c.file;
        std::vector<std::vector<std::uint8_t>> planes = playertest::DecodeAlphaPlanes(path, c.decoder);
        ASSERT_EQ(planes.size(), alphas.size()) << c.file;
        for (std::size_t i = 0; i < planes.size(); ++i) {
            ASSERT_EQ(planes[i].size(), alphas[i].size()) << c.file;
            std::vector<int> diff(planes[i].size());
            double sum = 0;
            for (std::size_t p = 0; p < diff.size(); ++p) {
                diff[p] = std::abs(planes[i][p] - alphas[i][p]);
                sum += diff[p];
            }
            std::sort(diff.begin(), diff.end());
            const double mean = sum / static_cast<double>(diff.size());
            const int p99 = diff[diff.size() * 99 / 100];
            EXPECT_LE(mean, c.meanLimit) << c.file << " frame " << i;
            EXPECT_LE(p99, c.p99Limit) << c.file << " frame " << i;
            EXPECT_LE(diff.back(), c.maxLimit) << c.file << " frame " << i;
            std::fprintf(stderr, "%s frame %zu: alpha mean %.3f, p99 %d, max %d\n", c.file.c_str(), i, mean, p99,
                         diff.back());
        }
    }
}

// Refused before anything is drawn, with exit code 2, naming what works;
// no file is left behind.
TEST(Transparent, OutputsThatCannotCarryAlphaAreRefused)
{
    playertest::OwnRegistry();
    const std::string dir = playertest::ScratchDir("transparent-refused");
    const std::string alphaVideos = "--transparent needs a video that carries alpha: .mov (ProRes 4444) or .webm (VP9)";
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--video '" + dir + "/x.mp4'", alphaVideos},
        {"--video '" + dir + "/x.mkv'", alphaVideos},
        {"--video '" + dir + "/x.MKV'", alphaVideos},
        {"--codec h264 --video '" + dir + "/x.mov'", "--codec h264 cannot carry alpha"},
        {"--codec hevc --video '" + dir + "/x.mov'", "--codec hevc cannot carry alpha"},
        {"--codec vp9 --video '" + dir + "/x.mov'", "--codec vp9 cannot carry alpha"},
        {"--codec av1 --video '" + dir + "/x.webm'", "--codec av1 cannot carry alpha"},
        {"--crf 10 --video '" + dir + "/x.mov'", "--crf does not apply to ProRes 4444"},
        {"--encoder-preset fast --video '" + dir + "/x.mov'", "--encoder-preset does not apply to ProRes 4444"},
        {"", "--transparent needs --out or --video"},
        {"--capture", "--transparent needs --out or --video"},
        {"--transparent=yes --out '" + dir + "/f'", "--transparent takes no value"},
    };
    for (const Case& c : cases) {
        auto r = RunPlayerProgram("--transparent --frames 2 --size 64x48 " + c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    struct stat st {};
    for (const char* name : {"/x.mp4", "/x.mkv", "/x.MKV", "/x.mov", "/x.webm", "/f"})
        EXPECT_NE(::stat((dir + name).c_str(), &st), 0) << name;
}
