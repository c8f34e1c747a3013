// The video files: every frame decodes, colours tagged, containers by
// extension, temporary files made safely, hi-res audio resampled.
#include "tools/player/VideoWriter.h"

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

using namespace tvlplayer;
using playertest::RunPlayerProgram;

namespace {

// Lists a folder's entries, sorted, with only "." and ".." left out. Hidden files stay in, so a
// leftover temporary shows up whatever its name. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> ListAll(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order; sorting lets the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Writes `frames` frames (and their audio) of a moving pattern.
bool WriteClip(const std::string& path, const VideoSettings& s, int frames, std::string& error,
               float audioValue = 0.25f)
{
    VideoWriter writer;
    if (!writer.Open(path, s, error)) return false;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(s.width) * s.height);
    std::vector<float> audio;
    // Sound frames handed over so far; each picture is followed by what is missing up to its end.
    long audioFrames = 0;
    for (int i = 0; i < frames; ++i) {
        // Opaque pixels whose low 24 bits climb by 3 per pixel and by 77 per picture: the first
        // pixel is 0xFF000000 in picture 0 and 0xFF00004D in picture 1, so successive pictures
        // differ.
        for (std::size_t p = 0; p < pixels.size(); ++p)
            pixels[p] = 0xFF000000u | static_cast<std::uint32_t>((p * 3 + static_cast<std::size_t>(i) * 77) & 0xFFFFFF);
        if (!writer.AddVideoFrame(pixels.data(), error)) return false;
        if (s.sampleRate > 0) {
            // The running total is rounded, not each picture's share, so rounding errors cannot
            // add up. At 44100 Hz and 30 fps the totals are 1470, 2940 and so on; at 24 fps they
            // would be 1838 and 3675, giving shares of 1838 and 1837.
            long next = std::lround((i + 1) * static_cast<double>(s.sampleRate) / s.fps);
            // Two floats per frame, interleaved stereo; AddAudio counts frames, hence the halved
            // size below.
            audio.assign(static_cast<std::size_t>(next - audioFrames) * 2, audioValue);
            if (!writer.AddAudio(audio.data(), audio.size() / 2, error)) return false;
            audioFrames = next;
        }
    }
    // Finish comes after the last picture and its sound, and its result decides whether the clip
    // counts as written.
    return writer.Finish(error);
}

}  // namespace

// The last picture used to have no duration and fell out of the video.
TEST(VideoFile, EveryFrameDecodes)
{
    std::string dir = playertest::ScratchDir("decode-count");
    // With one frame the first picture is also the last, the tightest case for a missing duration.
    for (int frames : {1, 2, 13, 100}) {
        // Rate 0 makes WriteClip skip the sound, so each length is tried both as a silent file and
        // with an audio stream.
        for (int rate : {0, 44100}) {
            VideoSettings s;
            s.width = 64;
            s.height = 48;
            s.fps = 30;
            s.sampleRate = rate;
            std::string path = dir + "/n" + std::to_string(frames) + "-" + std::to_string(rate) + ".mp4";
            std::string error;
            ASSERT_TRUE(WriteClip(path, s, frames, error)) << error;
            playertest::VideoDecode d = playertest::DecodeVideo(path);
            ASSERT_TRUE(d.ok) << path;
            EXPECT_EQ(d.decodedFrames, frames) << path;
        }
    }
}

// The size alone decides the tags: wider than 1024 or taller than 576 means BT.709, anything else
// SMPTE 170M. 1024x576 sits on both limits and is still SD, while 800x600 is HD through its height
// alone.
TEST(VideoFile, ColourTaggedAsConverted)
{
    std::string dir = playertest::ScratchDir("colour");
    struct Case {
        int w, h;
        const char* primaries;
        const char* matrix;
    } cases[] = {
        {1920, 1080, "bt709", "bt709"},        {1280, 720, "bt709", "bt709"},
        {1026, 576, "bt709", "bt709"},                                        // wider than 1024: HD
        {1024, 576, "smpte170m", "smpte170m"}, {800, 600, "bt709", "bt709"},  // taller than 576: HD
        {640, 480, "smpte170m", "smpte170m"},
    };
    for (const Case& c : cases) {
        VideoSettings s;
        s.width = c.w;
        s.height = c.h;
        s.fps = 30;
        std::string path = dir + "/c" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".mp4";
        std::string error;
        ASSERT_TRUE(WriteClip(path, s, 2, error)) << error;
        playertest::VideoDecode d = playertest::DecodeVideo(path);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.primaries, c.primaries) << path;
        // The transfer has no column of its own because it goes with the primaries in both groups.
        EXPECT_EQ(d.transfer, std::string(c.primaries) == "bt709" ? "bt709" : "smpte170m") << path;
        EXPECT_EQ(d.matrix, c.matrix) << path;
        // "tv" is FFmpeg's name for limited range, expected at every size.
        EXPECT_EQ(d.range, "tv") << path;
    }
}

// Mid grey and pure colours come back where the tagged matrix puts them.
TEST(VideoFile, ConversionUsesTheTaggedMatrix)
{
    // BT.709 limited range: R'=1 gives Y = 16 + 219 * 0.2126 = 62.6; BT.601: 16 + 219 * 0.299 = 81.5.
    struct Case {
        int w, h;
        // The check allows one level either side, so 63 admits 62 to 64 and 82 admits 81 to 83.
        // The ranges do not meet: a picture converted with the other size's matrix fails.
        int lumaOfRed;
    } cases[] = {{1280, 720, 63}, {640, 480, 82}};
    for (const Case& c : cases) {
        std::string dir = playertest::ScratchDir("matrix");
        VideoSettings s;
        s.width = c.w;
        s.height = c.h;
        s.fps = 30;
        s.crf = 0;  // lossless luma for the check
        std::string path = dir + "/red.mkv";
        VideoWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, s, error)) << error;
        // Opaque pure red in 0xAARRGGBB order. The picture is flat, so its top-left sample can
        // stand for all of it.
        std::vector<std::uint32_t> red(static_cast<std::size_t>(c.w) * c.h, 0xFFFF0000u);
        ASSERT_TRUE(writer.AddVideoFrame(red.data(), error)) << error;
        ASSERT_TRUE(writer.Finish(error)) << error;
        // A failed decode gives -1, which lies outside both accepted ranges and so fails the check
        // too.
        int luma = playertest::FirstLumaSample(path);
        EXPECT_NEAR(luma, c.lumaOfRed, 1) << c.w << "x" << c.h;
    }
}

// An empty codec leaves the choice to the extension; the last three rows name one instead. In this
// table the sound follows the container alone: Opus in .webm, AAC elsewhere, even beside VP9 in
// .mp4. Choices that must be refused come after the loop.
TEST(VideoFile, ContainerFollowsTheExtension)
{
    std::string dir = playertest::ScratchDir("containers");
    struct Case {
        const char* name;
        const char* codec;
        const char* format;
        const char* videoCodec;
        const char* audioCodec;
    } cases[] = {
        {"a.mp4", "", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
        {"a.mkv", "", "matroska,webm", "h264", "aac"},
        {"a.mov", "", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
        {"a.webm", "", "matroska,webm", "vp9", "opus"},
        {"b.mkv", "hevc", "matroska,webm", "hevc", "aac"},
        {"c.mp4", "vp9", "mov,mp4,m4a,3gp,3g2,mj2", "vp9", "aac"},
        {"d.webm", "av1", "matroska,webm", "av1", "opus"},
    };
    for (const Case& c : cases) {
        VideoSettings s;
        s.width = 64;
        s.height = 48;
        s.fps = 25;
        s.sampleRate = 44100;
        s.codec = c.codec;
        std::string error;
        // Asked before anything is written, with the bare name, so an FFmpeg built without one of
        // these encoders skips that row instead of failing in WriteClip.
        if (!CheckVideoChoice(c.name, s, error)) {
            // Only a missing encoder may stop a case, and it says so.
            EXPECT_NE(error.find("has no"), std::string::npos) << error;
            continue;
        }
        std::string path = dir + "/" + c.name;
        ASSERT_TRUE(WriteClip(path, s, 10, error)) << c.name << ": " << error;
        playertest::VideoDecode d = playertest::DecodeVideo(path);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.formatName, c.format) << c.name;
        EXPECT_EQ(d.videoCodec, c.videoCodec) << c.name;
        EXPECT_EQ(d.audioCodec, c.audioCodec) << c.name;
        EXPECT_EQ(d.decodedFrames, 10) << c.name;
    }
    // One settings object serves the three refusals and is changed step by step: first an unknown
    // extension, then a codec the container cannot hold, then a quality value out of range.
    VideoSettings s;
    s.width = 64;
    s.height = 48;
    std::string error;
    EXPECT_FALSE(CheckVideoChoice("x.avi", s, error));
    EXPECT_NE(error.find(".mp4, .mkv, .mov or .webm"), std::string::npos) << error;
    s.codec = "h264";
    EXPECT_FALSE(CheckVideoChoice("x.webm", s, error));
    EXPECT_NE(error.find("cannot hold h264"), std::string::npos) << error;
    s.codec = "h264";
    // H.264 in .mp4 is an accepted pair, so only the value is at fault here: x264's scale for
    // 8-bit video ends at 51.
    s.crf = 60;
    EXPECT_FALSE(CheckVideoChoice("x.mp4", s, error));
    EXPECT_NE(error.find("--crf"), std::string::npos) << error;
}

// Frames with alpha handed to the writer itself: the alpha decodes back
// (ProRes within a level of the 8-bit value; VP9 lossy, loosely), the
// frame's colour and alpha independent of each other.
TEST(VideoFile, AlphaFramesKeepTheirAlpha)
{
    std::string dir = playertest::ScratchDir("alpha-writer");
    struct Case {
        const char* name;
        // FFmpeg's built-in VP9 decoder does not return alpha, so the .webm row asks for libvpx by
        // name.
        const char* decoder;
        int maxDiff;
    } cases[] = {{"a.mov", nullptr, 1}, {"a.webm", "libvpx-vp9", 24}};
    const int w = 64, h = 48, frames = 3;
    // A ramp that wraps at 256 and covers every level: x=10, y=5 in picture 1 gives 40+5+9 = 54,
    // and x=63, y=47 in picture 2 gives 317 & 255 = 61. The step of 9 per picture exceeds ProRes's
    // limit of 1, so swapped pictures would be noticed there.
    auto alphaAt = [](int x, int y, int i) { return (x * 4 + y + i * 9) & 255; };
    for (const Case& c : cases) {
        VideoSettings s;
        s.width = w;
        s.height = h;
        s.fps = 25;
        s.alpha = true;
        const std::string path = dir + "/" + c.name;
        VideoWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, s, error)) << error;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
        for (int i = 0; i < frames; ++i) {
            // Red follows y, green follows x and blue is constant, whatever the alpha. Colour may
            // exceed alpha, as at x=0, y=1 in picture 0 with red 5 and alpha 1, which
            // premultiplied pixels could not hold.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint32_t>(alphaAt(x, y, i)) << 24 |
                                                                  static_cast<std::uint32_t>(y * 5) << 16 |
                                                                  static_cast<std::uint32_t>(x * 3) << 8 | 0x40u;
            ASSERT_TRUE(writer.AddVideoFrame(pixels.data(), error)) << error;
        }
        ASSERT_TRUE(writer.Finish(error)) << error;
        std::vector<std::vector<std::uint8_t>> planes = playertest::DecodeAlphaPlanes(path, c.decoder);
        // Fatal on a mismatch, since the loop below indexes one plane per written picture.
        ASSERT_EQ(planes.size(), static_cast<std::size_t>(frames)) << c.name;
        for (int i = 0; i < frames; ++i) {
            // The worst single pixel is judged, not an average, so one bad spot is enough to fail.
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    worst =
                        std::max(worst, std::abs(planes[i][static_cast<std::size_t>(y) * w + x] - alphaAt(x, y, i)));
            EXPECT_LE(worst, c.maxDiff) << c.name << " frame " << i;
        }
    }
}

// What the encoder cannot take is resampled; NaN and infinities are cleaned.
TEST(VideoFile, HiResAndNonFiniteAudio)
{
    std::string dir = playertest::ScratchDir("hires");
    struct Case {
        const char* name;
        int rate;
        float value;
        // The rate expected in the file. 192000 and 176400 both come down by a factor of four, to
        // 48000 and 44100; 96000 is the highest rate AAC takes and stays. Opus is decoded at
        // 48000.
        int encoderRate;
    } cases[] = {
        {"r192.mp4", 192000, 0.25f, 48000},
        {"r176.mp4", 176400, 0.25f, 44100},
        {"r96.mp4", 96000, 0.25f, 96000},
        {"r192.webm", 192000, 0.25f, 48000},
        {"nan.mp4", 48000, std::numeric_limits<float>::quiet_NaN(), 48000},
        {"inf.mp4", 48000, std::numeric_limits<float>::infinity(), 48000},
    };
    for (const Case& c : cases) {
        VideoSettings s;
        s.width = 64;
        s.height = 48;
        s.fps = 25;
        s.sampleRate = c.rate;
        std::string path = dir + "/" + c.name;
        std::string error;
        // 25 pictures at 25 fps make one second, so the 192000 Hz rows send 192000 sound frames
        // and expect about 48000 back. The row's value fills every sample, so the NaN and infinity
        // rows contain no usable sample at all.
        ASSERT_TRUE(WriteClip(path, s, 25, error, c.value)) << c.name << ": " << error;
        playertest::VideoDecode d = playertest::DecodeVideo(path);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.audioRate, c.encoderRate) << c.name;
        // One second of sound, give or take the encoder's blocks.
        EXPECT_NEAR(static_cast<double>(d.decodedAudioSamples) / c.encoderRate, 1.0, 0.06) << c.name;
        EXPECT_EQ(d.decodedFrames, 25) << c.name;
    }
}

// Planted links at the names temporaries once had: the file they point at stays as it was.
TEST(VideoFile, PlantedLinksAreNotFollowed)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("links");
    std::string victim = dir + "/victim.txt";
    {
        // The unnamed stream is flushed and closed when the statement ends, so the text is on disk
        // before the program runs.
        std::ofstream(victim) << "precious";
    }
    ::mkdir((dir + "/frames").c_str(), 0777);
    // One link for each kind of output: beside the video here, and inside the frames folder below.
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/out.mp4.part").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/frames/frame-000000.png.part").c_str()), 0);
    const std::string common = " --frames 3 --size 64x48 --module '" + playertest::ModulePath() + "'";
    auto v = RunPlayerProgram("--video '" + dir + "/out.mp4'" + common);
    EXPECT_EQ(v.exitCode, 0) << v.err;
    auto f = RunPlayerProgram("--out '" + dir + "/frames'" + common);
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(playertest::ReadFile(victim), "precious");
    EXPECT_EQ(playertest::DecodeVideo(dir + "/out.mp4").decodedFrames, 3);
    // The planted link is still listed, and no other temporary is.
    EXPECT_EQ(ListAll(dir + "/frames"), (std::vector<std::string>{"frame-000000.png", "frame-000000.png.part",
                                                                  "frame-000001.png", "frame-000002.png"}));
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat((dir + "/frames/frame-000000.png.part").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Two renders to one video at once: each writes its own temporary file,
// so the one that renames last leaves a whole video.
TEST(VideoFile, TwoRendersToOneVideo)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("two-renders");
    // The shell command below needs the program's path, because both renders must run at the same
    // time.
    std::string player = std::string(TVL_BIN_DIR) + "/tovalune-player";
    std::string args =
        " --video '" + dir + "/same.mp4' --frames 40 --size 160x120 --module '" + playertest::ModulePath() + "'";
    // Registered first: two first runs would race to register the module.
    ASSERT_EQ(RunPlayerProgram("--list").exitCode, 0);
    // Both renders start in the background, each with its own error file. Waiting for each process
    // by its id collects both exit codes, written as "0 0" when both succeed.
    std::string cmd = "'" + player + "'" + args + " 2>'" + dir + "/a.err' & a=$!; '" + player + "'" + args + " 2>'" +
                      dir + "/b.err' & b=$!; wait $a; ra=$?; wait $b; rb=$?; echo $ra $rb >'" + dir + "/codes'";
    // This is the status of the final echo and says nothing about the renders; their results are
    // in the codes file.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string codes = playertest::ReadFile(dir + "/codes");
    // Both succeed, or one fails saying why; never a success with a broken file.
    std::string errors = playertest::ReadFile(dir + "/a.err") + playertest::ReadFile(dir + "/b.err");
    EXPECT_TRUE(codes == "0 0\n" || codes == "0 1\n" || codes == "1 0\n") << codes << errors;
    if (codes != "0 0\n") {
        EXPECT_NE(errors.find("tovalune-player: "), std::string::npos) << errors;
    }
    // Whichever render finished last, the file must hold all 40 pictures.
    playertest::VideoDecode d = playertest::DecodeVideo(dir + "/same.mp4");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.decodedFrames, 40);
    // No temporary may remain from either render, even one that failed.
    EXPECT_EQ(ListAll(dir), (std::vector<std::string>{"a.err", "b.err", "codes", "same.mp4"}));
}

// The shortest render, taken through the whole program and not just the writer.
TEST(VideoFile, OneFrameVideoFromTheProgram)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("one-frame");
    auto r = RunPlayerProgram("--video '" + dir + "/one.mp4' --frames 1 --size 64x48 --module '" +
                              playertest::ModulePath() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(playertest::DecodeVideo(dir + "/one.mp4").decodedFrames, 1);
}

// Checks the colour tags through the program and in Matroska, where the size table above uses
// .mp4.
TEST(VideoFile, HdRenderFromTheProgramIsTaggedBt709)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("hd-render");
    auto r = RunPlayerProgram("--video '" + dir + "/hd.mkv' --frames 2 --size 1920x1080 --module '" +
                              playertest::ModulePath() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    playertest::VideoDecode d = playertest::DecodeVideo(dir + "/hd.mkv");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.formatName, "matroska,webm");
    EXPECT_EQ(d.primaries, "bt709");
    EXPECT_EQ(d.transfer, "bt709");
    EXPECT_EQ(d.matrix, "bt709");
    EXPECT_EQ(d.range, "tv");
    EXPECT_EQ(d.decodedFrames, 2);
}

// A track at a rate the AAC encoder cannot take goes through the whole program: read from FLAC,
// resampled, and stored beside the pictures.
TEST(VideoFile, HiResFlacRendersWithAudio)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("flac192");
    // One second of stereo: 192000 frames, 384000 floats.
    std::vector<float> sound(static_cast<std::size_t>(192000) * 2);
    for (std::size_t i = 0; i < sound.size() / 2; ++i)
        sound[2 * i] = sound[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 192000));
    ASSERT_TRUE(playertest::WriteFlac(dir + "/hires.flac", sound, 2, 192000));
    // No --frames here, so the length of the render comes from the track.
    auto r = RunPlayerProgram("--video '" + dir + "/out.mp4' --size 64x48 --module '" + playertest::ModulePath() +
                              "' '" + dir + "/hires.flac'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    playertest::VideoDecode d = playertest::DecodeVideo(dir + "/out.mp4");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.audioCodec, "aac");
    EXPECT_EQ(d.audioRate, 48000);
    EXPECT_NEAR(static_cast<double>(d.decodedAudioSamples) / 48000, 1.0, 0.06);
    // One second of sound gives 30 pictures, as no other frame rate is asked for.
    EXPECT_EQ(d.decodedFrames, 30);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature.
#define TVL_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The question is nested, not joined to the #elif with &&, because a preprocessor without
// __has_feature could not parse the call.
#define TVL_NO_ADDRESS_LIMIT 1
#endif
#endif

// An encoder that runs out of memory says so.
TEST(VideoFile, EncoderOutOfMemorySaysSo)
{
#ifdef TVL_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the address sanitizer needs the whole address space";
#else
    std::string dir = playertest::ScratchDir("oom");
    std::string report = dir + "/report.txt";
    // The memory limit cannot be raised again without privileges, so it is set in a child and the
    // test process keeps its own memory.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 64 MB more than now: far too little for an 8K encoder.
        long pages = 0;
        // The first field of statm is the total virtual size in pages, the same quantity RLIMIT_AS
        // limits.
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // With 50000 pages of 4096 bytes this is 204800000 + 67108864 = 271908864 bytes. A single
        // 8-bit 4:2:0 picture of 7680x4320 already takes 49766400 of the extra 67108864.
        rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_AS, &r);
        VideoSettings s;
        s.width = 7680;
        s.height = 4320;
        VideoWriter writer;
        std::string error;
        bool ok = writer.Open(dir + "/big.mp4", s, error);
        // The child answers through a file, since its variables are not shared with the parent.
        // "opened" lacks the expected words, so an Open that succeeds fails the test.
        std::FILE* out = std::fopen(report.c_str(), "w");
        if (out) {
            std::fputs(ok ? "opened" : error.c_str(), out);
            std::fclose(out);
        }
        ::_exit(0);
    }
    int status = 0;
    // Once the child has ended, its report is complete and can be read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string said = playertest::ReadFile(report);
    EXPECT_NE(said.find("out of memory"), std::string::npos) << said;
    // The child leaves through _exit, which runs no destructors, so the failed Open itself must
    // have left neither a video nor a temporary file.
    EXPECT_EQ(ListAll(dir), std::vector<std::string>{"report.txt"});
#endif
}
