// The program as a user runs it: command-line errors, offline renders.
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

using playertest::RunPlayerProgram;

namespace {

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int CountLines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(PlayerProgram, HelpVersion)
{
    auto help = RunPlayerProgram("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--video FILE.mp4"), std::string::npos);
    auto version = RunPlayerProgram("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("tovalune-player ", 0), 0u);
}

// Each user error: one clear line on stderr, exit code 2, nothing written.
TEST(PlayerProgram, CommandLineErrorsExitWithTwo)
{
    std::string dir = playertest::ScratchDir("cli");
    {
        std::ofstream(dir + "/not-audio.wav") << "this is not a sound file at all";
    }
    ::mkdir((dir + "/folder.wav").c_str(), 0777);
    struct Case {
        std::string args, mentions;
    } cases[] = {
        {"--what", "unknown option --what"},
        {"--fps abc", "--fps"},
        {"--size 10x10", "--size"},
        {"--preset 9", "--preset"},
        {"--frames", "needs a value"},
        {"'" + dir + "/missing.wav'", "no such file"},
        {"'" + dir + "/not-audio.wav'", "not-audio.wav"},
        {"'" + dir + "/folder.wav'", "not a file"},
        {"--module '" + dir + "/none.dll'", "no such module"},
        {"--out '" + dir + "/o' --start 31", "--start"},
    };
    for (const Case& c : cases) {
        auto r = RunPlayerProgram(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("tovalune-player: ", 0), 0u) << r.err;
    }
    EXPECT_TRUE(ListDir(dir + "/o").empty());
}

// A failure while running exits 1 and leaves no half-written file.
TEST(PlayerProgram, FailureWhileRunningLeavesNoFile)
{
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("fail");
    // The output folder cannot be written: a file stands where its folder should be.
    {
        std::ofstream(dir + "/blocked") << "x";
    }
    auto r = RunPlayerProgram("--video '" + dir + "/blocked/out.mp4' --frames 3 --size 64x48");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"blocked"});
}

TEST(PlayerProgram, OfflineRendersAreIdentical)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string a = playertest::ScratchDir("same-a"), b = playertest::ScratchDir("same-b");
    const std::string common =
        " --start 10 --frames 12 --size 320x240 --preset 3 --module '" + playertest::ModulePath() + "'";
    auto ra = RunPlayerProgram("--out '" + a + "'" + common);
    auto rb = RunPlayerProgram("--out '" + b + "'" + common);
    ASSERT_EQ(ra.exitCode, 0) << ra.err;
    ASSERT_EQ(rb.exitCode, 0) << rb.err;
    std::vector<std::string> names = ListDir(a);
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "frame-000000.png");
    EXPECT_EQ(names, ListDir(b));
    std::string first = playertest::ReadFile(a + "/" + names[0]);
    bool anyChange = false;
    for (const std::string& n : names) {
        std::string fa = playertest::ReadFile(a + "/" + n);
        EXPECT_FALSE(fa.empty());
        EXPECT_EQ(fa, playertest::ReadFile(b + "/" + n)) << n;
        anyChange = anyChange || fa != first;
    }
    EXPECT_TRUE(anyChange) << "the visualization did not move";
}

TEST(PlayerProgram, VideoHasTheFramesSizeAndAudio)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("video");
    // Two files in order: 1.2 s mono at 22.05 kHz, then 0.8 s stereo at 44.1 kHz.
    std::vector<float> mono(static_cast<std::size_t>(1.2 * 22050));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.4f * static_cast<float>(std::sin(i * 0.05));
    std::vector<float> stereo(static_cast<std::size_t>(0.8 * 44100) * 2, 0.1f);
    ASSERT_TRUE(playertest::WriteWav(dir + "/one.wav", mono, 1, 22050));
    ASSERT_TRUE(playertest::WriteWav(dir + "/two.wav", stereo, 2, 44100));
    auto r = RunPlayerProgram("--video '" + dir + "/out.mp4' --size 160x120 --fps 25 --timing '" + dir + "/one.wav' '" +
                              dir + "/two.wav' --module '" + playertest::ModulePath() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("timing: visualization"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("timing: encoding"), std::string::npos) << r.err;
    playertest::VideoProbe p = playertest::ProbeVideo(dir + "/out.mp4");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.videoCodec, "h264");
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    EXPECT_EQ(p.videoFrames, 50);  // 2.0 s at 25 frames a second
    ASSERT_TRUE(p.hasAudio);
    EXPECT_EQ(p.audioRate, 22050);  // the first track's rate
    EXPECT_NEAR(p.audioSeconds, 2.0, 0.05);
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"one.wav", "out.mp4", "two.wav"}));
}

// Ctrl-C during a render keeps a valid, shorter video.
TEST(PlayerProgram, InterruptKeepsAValidShorterVideo)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("interrupt");
    std::string video = dir + "/cut.mp4";
    std::string cmd = "'" + std::string(TVL_BIN_DIR) + "/tovalune-player' --video '" + video +
                      "' --size 320x240 --module '" + playertest::ModulePath() + "' 2>'" + dir +
                      "/err.txt' & pid=$!; "
                      "for i in $(seq 1 200); do grep -q 'frame [1-9]' '" +
                      dir +
                      "/err.txt' 2>/dev/null && break; sleep 0.05; done; "
                      "kill -INT $pid; wait $pid";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << playertest::ReadFile(dir + "/err.txt");
    EXPECT_NE(playertest::ReadFile(dir + "/err.txt").find("interrupted"), std::string::npos);
    playertest::VideoProbe p = playertest::ProbeVideo(video);
    ASSERT_TRUE(p.ok);
    EXPECT_GT(p.videoFrames, 0);
    EXPECT_LT(p.videoFrames, 900);
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"cut.mp4", "err.txt"}));
}

TEST(PlayerProgram, ListDevicesNamesTheDriver)
{
    auto r = RunPlayerProgram("--list-devices", "SDL_AUDIODRIVER=disk");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Audio capture devices (disk)"), std::string::npos) << r.out;
}
