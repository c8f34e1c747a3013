// The program as a user runs it: command-line errors, offline renders.
#include "PlayerTestSupport.h"

#include "tools/player/YuvConverter.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

using playertest::RunPlayerProgram;

namespace {

// Gives the names in a folder, sorted. Names that start with a dot are left out, so hidden files
// and the .tovalune-render- folders do not show up in the comparisons below. A folder that cannot
// be opened gives an empty list, the same as an empty folder.
std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir returns names in no fixed order. After sorting, lists can be compared directly, and
    // the zero-padded frame names stand in frame order.
    std::sort(names.begin(), names.end());
    return names;
}

// Counts line ends, so text without a final newline counts one less: "a\nb" gives 1. A result of 1
// for a message thus also means that its line was ended.
int CountLines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(PlayerProgram, HelpVersion)
{
    auto help = RunPlayerProgram("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--video FILE.mp4"), std::string::npos);
    auto version = RunPlayerProgram("--version");
    EXPECT_EQ(version.exitCode, 0);
    // rfind with position 0 looks at the very start only, so this tests for a prefix; a match
    // further on does not count.
    EXPECT_EQ(version.out.rfind("tovalune-player ", 0), 0u);
}

// Each user error: one clear line on stderr, exit code 2, nothing written.
TEST(PlayerProgram, CommandLineErrorsExitWithTwo)
{
    std::string dir = playertest::ScratchDir("cli");
    {
        // The inner block destroys the stream, which flushes and closes the file before the player
        // reads it.
        std::ofstream(dir + "/not-audio.wav") << "this is not a sound file at all";
    }
    ::mkdir((dir + "/folder.wav").c_str(), 0777);
    // args goes into a shell command line, which is why the paths are in single quotes; mentions
    // must appear in the message on stderr.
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
    // Holds whether the output folder was never made or was made and left empty, since ListDir
    // gives an empty list for both.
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
    // The parent of out.mp4 is a regular file here. That ends in exit code 1, unlike a parent that
    // does not exist, which is a usage error with code 2 in OutputAndInputPathErrorsExitWithTwo.
    auto r = RunPlayerProgram("--video '" + dir + "/blocked/out.mp4' --frames 3 --size 64x48");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"blocked"});
}

TEST(PlayerProgram, OfflineRendersAreIdentical)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string a = playertest::ScratchDir("same-a"), b = playertest::ScratchDir("same-b");
    // Both runs share this string, so they differ in nothing but the output folder.
    const std::string common =
        " --start 10 --frames 12 --size 320x240 --preset 3 --look classic --module '" + playertest::ModulePath() + "'";
    auto ra = RunPlayerProgram("--out '" + a + "'" + common);
    auto rb = RunPlayerProgram("--out '" + b + "'" + common);
    ASSERT_EQ(ra.exitCode, 0) << ra.err;
    ASSERT_EQ(rb.exitCode, 0) << rb.err;
    std::vector<std::string> names = ListDir(a);
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "frame-000000.png");
    EXPECT_EQ(names, ListDir(b));
    std::string first = playertest::ReadFile(a + "/" + names[0]);
    // Two renders of a frozen picture would also be identical. A later frame has to differ from
    // the first one for the comparison to mean something.
    bool anyChange = false;
    for (const std::string& n : names) {
        std::string fa = playertest::ReadFile(a + "/" + n);
        EXPECT_FALSE(fa.empty());
        // Compares the PNG files byte by byte, so the drawing and the compression both have to
        // repeat exactly.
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
    // Two files in order: 1.2 s mono at 22.05 toneHz, then 0.8 s stereo at 44.1 toneHz.
    std::vector<float> mono(static_cast<std::size_t>(1.2 * 22050));
    // 1.2 s at 22050 gives 26460 samples. A step of 0.05 radians per sample makes a tone of about
    // 175 Hz.
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.4f * static_cast<float>(std::sin(i * 0.05));
    // 0.8 s at 44100 is 35280 sample pairs, so 70560 interleaved values, all at a constant level.
    std::vector<float> stereo(static_cast<std::size_t>(0.8 * 44100) * 2, 0.1f);
    ASSERT_TRUE(playertest::WriteWav(dir + "/one.wav", mono, 1, 22050));
    ASSERT_TRUE(playertest::WriteWav(dir + "/two.wav", stereo, 2, 44100));
    auto r = RunPlayerProgram("--video '" + dir + "/out.mp4' --size 160x120 --fps 25 --timing '" + dir + "/one.wav' '" +
                              dir + "/two.wav' --module '" + playertest::ModulePath() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("timing: visualization"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("timing: encoding"), std::string::npos) << r.err;
    // Reads the finished file back, so the checks below are about what was stored and not about
    // what the player reported.
    playertest::VideoProbe p = playertest::ProbeVideo(dir + "/out.mp4");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.videoCodec, "h264");
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    EXPECT_EQ(p.videoFrames, 50);  // 2.0 s at 25 frames a second
    ASSERT_TRUE(p.hasAudio);
    EXPECT_EQ(p.audioRate, 44100);  // the highest of the tracks' rates
    // The tolerance of 0.05 s is little more than one picture at 25 frames a second (0.04 s), so a
    // missing second file (0.8 s) would be noticed.
    EXPECT_NEAR(p.audioSeconds, 2.0, 0.05);
    // The complete listing also shows that no temporary file with a visible name stayed beside the
    // video.
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"one.wav", "out.mp4", "two.wav"}));
}

// Ctrl-C during a render keeps a valid, shorter video and exits 130.
TEST(PlayerProgram, InterruptKeepsAValidShorterVideo)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("interrupt");
    std::string video = dir + "/cut.mp4";
    // The shell starts the player in the background and looks at its progress text every 0.05 s,
    // up to 200 times or about 10 s, until a frame number not starting with 0 appears. Only then
    // does it send the signal, so there is something to keep. The wait at the end makes the
    // player's status the shell's own. A shell without job control starts background commands with
    // SIGINT ignored, so the player must install its own handler to notice it.
    std::string cmd = "'" + std::string(TVL_BIN_DIR) + "/tovalune-player' --video '" + video +
                      "' --size 320x240 --module '" + playertest::ModulePath() + "' 2>'" + dir +
                      "/err.txt' & pid=$!; "
                      "for i in $(seq 1 200); do grep -q 'frame [1-9]' '" +
                      dir +
                      "/err.txt' 2>/dev/null && break; sleep 0.05; done; "
                      "kill -INT $pid; wait $pid";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 130 is 128 + 2, the number of SIGINT. A shell reports the same value for a child the signal
    // killed, so the message and the readable video below are what show an orderly end.
    EXPECT_EQ(WEXITSTATUS(status), 130) << playertest::ReadFile(dir + "/err.txt");
    EXPECT_NE(playertest::ReadFile(dir + "/err.txt").find("interrupted"), std::string::npos);
    playertest::VideoProbe p = playertest::ProbeVideo(video);
    ASSERT_TRUE(p.ok);
    EXPECT_GT(p.videoFrames, 0);
    // 900 frames are 30 s at the default 30 frames a second; a smaller count shows that the render
    // was cut short.
    EXPECT_LT(p.videoFrames, 900);
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"cut.mp4", "err.txt"}));
}

TEST(PlayerProgram, ListDevicesNamesTheDriver)
{
    // SDL reads its audio driver from this variable. The disk driver needs no sound card, so the
    // listing works on a machine without one.
    auto r = RunPlayerProgram("--list-devices", "SDL_AUDIODRIVER=disk");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Audio capture devices (disk)"), std::string::npos) << r.out;
}

// Output and input paths are checked before anything is rendered: usage errors.
TEST(PlayerProgram, OutputAndInputPathErrorsExitWithTwo)
{
    std::string dir = playertest::ScratchDir("paths");
    ::mkdir((dir + "/folder.mp4").c_str(), 0777);
    {
        std::ofstream(dir + "/notes.txt") << "shopping list: milk, eggs\n";
    }
    // The video and folder cases ask for only three frames, so a path wrongly accepted would cost
    // a short render and not a whole one.
    struct Case {
        std::string args, mentions;
    } cases[] = {
        {"--video '" + dir + "/folder.mp4' --frames 3", "is a folder"},
        {"--video '" + dir + "/out.avi' --frames 3", ".mp4, .mkv, .mov or .webm"},
        {"--video '" + dir + "/out.webm' --codec h264 --frames 3", "cannot hold h264"},
        {"--video '" + dir + "/missing/out.mp4' --frames 3", "does not exist"},
        {"--out '" + dir + "/missing/frames' --frames 3", "does not exist"},
        {"'" + dir + "/missing/song.wav'", "does not exist"},
        {"'" + dir + "/notes.txt'", "not an audio or video file FFmpeg reads"},
        {"--codec mpeg2 --video '" + dir + "/x.mp4'", "--codec"},
    };
    for (const Case& c : cases) {
        auto r = RunPlayerProgram(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << c.args << "\n" << r.err;
    }
    // Nothing was added next to the two entries made above, so the refusals came before an output
    // was created.
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"folder.mp4", "notes.txt"}));
    // Looks inside as well, since a file put into the folder would not change the listing of its
    // parent.
    EXPECT_TRUE(ListDir(dir + "/folder.mp4").empty());
}

// A frames folder never mixes two renders.
TEST(PlayerProgram, OutIntoEarlierFramesNeedsOverwrite)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("overwrite");
    const std::string common = " --size 64x48 --module '" + playertest::ModulePath() + "'";
    auto first = RunPlayerProgram("--out '" + dir + "' --frames 5" + common);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(ListDir(dir).size(), 5u);
    {
        // A file that is no frame, to see that --overwrite removes frames and leaves the rest of
        // the folder alone.
        std::ofstream(dir + "/notes.txt") << "mine";
    }
    auto refused = RunPlayerProgram("--out '" + dir + "' --frames 2" + common);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
    // Five frames and notes.txt: the refused run neither added nor removed a file.
    EXPECT_EQ(ListDir(dir).size(), 6u);
    // Asks for fewer frames than the first render left. Frames 2 to 4 would survive if files were
    // only replaced by name, and the folder would then hold two renders.
    auto again = RunPlayerProgram("--out '" + dir + "' --frames 2 --overwrite" + common);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The old frames are gone, other files stay.
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "notes.txt"}));
}

// --overwrite replaces the earlier frames only once the new render has
// succeeded: a render that fails (a file that is no module) keeps them all.
TEST(PlayerProgram, OverwriteReplacesTheFramesOnlyAfterSuccess)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("overwrite-late");
    // Names the working module. The failing run below therefore builds its own arguments, to put
    // another module in its place.
    const std::string out = " --out '" + dir + "/f' --module '" + playertest::ModulePath() + "'";
    auto first = RunPlayerProgram("--frames 4 --size 64x48" + out);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(ListDir(dir + "/f").size(), 4u);
    {
        std::ofstream(dir + "/not-a-module.dll") << "not a module";
    }
    // This module file exists, so it passes the path check and the failure comes later, with exit
    // code 1; a missing module is a usage error with code 2.
    auto failed = RunPlayerProgram("--out '" + dir + "/f' --frames 2 --overwrite --size 32x24 --module '" + dir +
                                   "/not-a-module.dll'");
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_EQ(ListDir(dir + "/f").size(), 4u);
    auto again = RunPlayerProgram("--frames 2 --overwrite --size 32x24" + out);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ListDir(dir + "/f"), (std::vector<std::string>{"frame-000000.png", "frame-000001.png"}));
    // Both renders have a frame-000001.png, so the name proves nothing. The first was 64 pixels
    // wide and the new one is 32, so the width tells them apart.
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(playertest::ReadPng(dir + "/f/frame-000001.png", pixels, w, h));
    EXPECT_EQ(w, 32);  // the new render's, not the old one's
}

// --video replaces only a regular file, and an existing one only with
// --overwrite; a pipe or a device is refused and left as it is.
TEST(PlayerProgram, VideoOntoAnExistingTargetIsRefusedUnlessAFileAndAsked)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("video-targets");
    // Opening a pipe for writing normally blocks until somebody reads from it. The player has to
    // look at the kind of file before opening it, or this test would hang.
    ASSERT_EQ(::mkfifo((dir + "/fifo.mp4").c_str(), 0600), 0);
    {
        std::ofstream(dir + "/old.mp4") << "earlier";
    }
    // The order of the cases matters: old.mp4 is first refused without --overwrite and then
    // replaced with it. The other way round, the first run would already have changed the file.
    struct Case {
        std::string target, extra;
        int exitCode;
        const char* words;
    } cases[] = {
        {dir + "/fifo.mp4", "", 2, "not a regular file"},
        {dir + "/fifo.mp4", " --overwrite", 2, "not a regular file"},
        {"/dev/null", " --overwrite", 2, "not a regular file"},
        {dir + "/old.mp4", "", 2, "--overwrite"},
        {dir + "/old.mp4", " --overwrite", 0, "wrote"},
    };
    for (const Case& c : cases) {
        auto r = RunPlayerProgram("--video '" + c.target + "' --frames 2 --size 64x48 --module '" +
                                  playertest::ModulePath() + "'" + c.extra);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.target << c.extra << ": " << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << c.target << c.extra << ": " << r.err;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/fifo.mp4").c_str(), &st), 0);
    // The pipe must still be a pipe. A render that moved its finished file over the name would
    // have left a regular file here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The file started out as the word "earlier", which no decoder takes for a video, so decoding
    // it proves that it was replaced.
    EXPECT_TRUE(playertest::DecodeVideo(dir + "/old.mp4").ok);
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"fifo.mp4", "old.mp4"}));
}

// While one render writes into a folder, a second one into the same folder
// is refused with a message and leaves the first's frames alone.
TEST(PlayerProgram, SecondRenderIntoABusyFolderIsRefused)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("busy");
    const std::string player = "'" + std::string(TVL_BIN_DIR) + "/tovalune-player'";
    // Both renders share the folder and the module. The second also gets --overwrite, so its
    // refusal is about the running render and not about frames that are already there.
    const std::string args = " --out '" + dir + "/f' --module '" + playertest::ModulePath() + "'";
    // The first is big enough to be still running when the second starts.
    std::string cmd = player + args + " --size 1280x720 2>'" + dir + "/first.txt' & pid=$!; " +
                      "for i in $(seq 1 200); do grep -q 'frame [1-9]' '" + dir +
                      "/first.txt' 2>/dev/null && break; sleep 0.05; done; " + player + args +
                      " --overwrite --frames 3 --size 64x48 2>'" + dir + "/second.txt'; echo $? >'" + dir +
                      "/second.rc'; kill -TERM $pid; wait $pid";
    // The second render's exit code goes into second.rc, because the shell's own status is that of
    // the last command, the wait for the first render.
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // 143 is 128 + 15, the number of SIGTERM. A first render that had already finished would have
    // left its own exit code, so this also shows that it was still running during the second.
    EXPECT_EQ(WEXITSTATUS(status), 143) << playertest::ReadFile(dir + "/first.txt");
    EXPECT_EQ(playertest::ReadFile(dir + "/second.rc"), "1\n");
    const std::string second = playertest::ReadFile(dir + "/second.txt");
    EXPECT_NE(second.find("another render is writing into this folder"), std::string::npos) << second;
    // The second asked for 3 frames, so a larger number cannot be its output.
    EXPECT_GT(ListDir(dir + "/f").size(), 3u);  // the first's frames, untouched
}

// SIGTERM and a broken pipe end a render as Ctrl-C does: a valid shorter
// video, no temporary file, the signal's exit code.
TEST(PlayerProgram, TerminateAndBrokenPipeKeepAValidVideo)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("terminate");
    const std::string player = "'" + std::string(TVL_BIN_DIR) + "/tovalune-player'";
    const std::string args = " --size 320x240 --module '" + playertest::ModulePath() + "'";
    // Waits for the first progress as InterruptKeepsAValidShorterVideo does, then sends SIGTERM.
    std::string cmd = player + " --video '" + dir + "/term.mp4'" + args + " 2>'" + dir +
                      "/err.txt' & pid=$!; "
                      "for i in $(seq 1 200); do grep -q 'frame [1-9]' '" +
                      dir +
                      "/err.txt' 2>/dev/null && break; sleep 0.05; done; "
                      "kill -TERM $pid; wait $pid";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 143) << playertest::ReadFile(dir + "/err.txt");
    playertest::VideoDecode d = playertest::DecodeVideo(dir + "/term.mp4");
    ASSERT_TRUE(d.ok);
    EXPECT_GT(d.decodedFrames, 0);
    EXPECT_LT(d.decodedFrames, 900);

    // The progress goes to a reader that leaves after the first byte: the
    // player ends itself (not killed by SIGPIPE) with the file kept.
    int fds[2];
    // The write end becomes the player's stderr in the child, and the test keeps the read end to
    // close it early.
    ASSERT_EQ(::pipe(fds), 0);
    const std::string playerPath = std::string(TVL_BIN_DIR) + "/tovalune-player";
    const std::string pipeVideo = dir + "/pipe.mp4";
    const std::string module = playertest::ModulePath();
    // Started with fork and exec and not through a shell, because a shell turns death by SIGPIPE
    // into exit code 141 too. waitpid on the player itself can tell the two apart.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        // The child's stdout is thrown away, so only stderr, where the progress goes, meets the
        // closed pipe.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(playerPath.c_str(), "tovalune-player", "--video", pipeVideo.c_str(), "--size", "320x240", "--module",
                module.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so this read returns 0 and does not hang if the
    // player ends without a word. One byte proves that the player has begun to write; closing the
    // read end then makes its later writes fail.
    char byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    ::close(fds[0]);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is false for a process ended by a signal, so this is the check that the player
    // left by itself.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // 141 is 128 + 13, the number of SIGPIPE.
    EXPECT_EQ(WEXITSTATUS(status), 141);
    d = playertest::DecodeVideo(dir + "/pipe.mp4");
    ASSERT_TRUE(d.ok);
    EXPECT_GT(d.decodedFrames, 0);
    EXPECT_LT(d.decodedFrames, 900);
    // err.txt belongs to the SIGTERM run above; the second run wrote its progress into the pipe.
    EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"err.txt", "pipe.mp4", "term.mp4"}));
}

// A hangup (the terminal closed) ends a render as SIGTERM does, into either
// output: the exit code says which signal, a message says what was kept,
// and no temporary file is left.
TEST(PlayerProgram, HangupAndTerminateKeepTheShorterOutput)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    // signal is the name given to kill, and video chooses between a video file and a frames
    // folder. The codes are 128 plus the signal number: 129 for SIGHUP (1) and 143 for SIGTERM
    // (15).
    struct Case {
        const char* signal;
        int exitCode;
        const char* words;
        bool video;
    } cases[] = {
        {"HUP", 129, "interrupted (hangup)", true},
        {"HUP", 129, "interrupted (hangup)", false},
        {"TERM", 143, "interrupted (SIGTERM)", false},
    };
    const std::string player = "'" + std::string(TVL_BIN_DIR) + "/tovalune-player'";
    for (const Case& c : cases) {
        // The suffix keeps the two HUP cases apart: signal-HUP-video and signal-HUP-out.
        std::string dir = playertest::ScratchDir(std::string("signal-") + c.signal + (c.video ? "-video" : "-out"));
        const std::string target = c.video ? " --video '" + dir + "/v.mp4'" : " --out '" + dir + "/frames'";
        std::string cmd = player + target + " --size 320x240 --module '" + playertest::ModulePath() + "' 2>'" + dir +
                          "/err.txt' & pid=$!; for i in $(seq 1 200); do grep -q 'frame [1-9]' '" + dir +
                          "/err.txt' 2>/dev/null && break; sleep 0.05; done; kill -" + c.signal + " $pid; wait $pid";
        int status = std::system(cmd.c_str());
        const std::string err = playertest::ReadFile(dir + "/err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << c.signal;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.signal << ": " << err;
        EXPECT_NE(err.find(c.words), std::string::npos) << err;
        if (c.video) {
            // Decodes the pictures, so a video that was cut off without being finished properly
            // would show here.
            playertest::VideoDecode d = playertest::DecodeVideo(dir + "/v.mp4");
            ASSERT_TRUE(d.ok) << c.signal;
            EXPECT_GT(d.decodedFrames, 0);
            EXPECT_LT(d.decodedFrames, 900);
            EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"err.txt", "v.mp4"})) << c.signal;
        } else {
            // A frames folder has no single file to check for validity, so the number of files and
            // their names are checked instead.
            std::vector<std::string> frames = ListDir(dir + "/frames");
            EXPECT_GT(frames.size(), 0u);
            EXPECT_LT(frames.size(), 900u);
            for (const std::string& name : frames) EXPECT_EQ(name.rfind("frame-", 0), 0u) << name;
        }
    }
}

// A registry file that cannot be used is named with the reason, not
// reported as "nothing registered" or a bare error code.
TEST(PlayerProgram, UnusableRegistryIsNamed)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    std::string dir = playertest::ScratchDir("bad-registry");
    // name is a file made below in the scratch folder, and reason is the text that must appear for
    // it on stderr.
    struct Case {
        std::string name;
        std::string reason;
    } cases[] = {
        {"corrupt.reg", "corrupt registry file"},
        {"folder.reg", "is a folder"},
        {"unreadable.reg", "Permission denied"},
    };
    {
        std::ofstream(dir + "/corrupt.reg") << "this is no registry file";
        // Written before its permissions are taken away below; afterwards an ordinary user could
        // not open it for writing.
        std::ofstream(dir + "/unreadable.reg") << "whatever";
    }
    ::mkdir((dir + "/folder.reg").c_str(), 0777);
    ::chmod((dir + "/unreadable.reg").c_str(), 0);
    for (const Case& c : cases) {
        if (c.name == "unreadable.reg" && ::geteuid() == 0) continue;  // root reads it anyway
        const std::string env = "TOVALUNE_REGISTRY='" + dir + "/" + c.name + "'";
        auto list = RunPlayerProgram("--list", env);
        EXPECT_EQ(list.exitCode, 1) << c.name << "\n" << list.out << list.err;
        // A registry that cannot be read is not an empty one, so the listing must not say that
        // nothing is registered.
        EXPECT_EQ(list.out.find("No visualizations are registered."), std::string::npos) << list.out;
        EXPECT_NE(list.err.find(dir + "/" + c.name), std::string::npos) << list.err;
        EXPECT_NE(list.err.find(c.reason), std::string::npos) << list.err;
        // Runs without --module. With one, the registry would not be used and the problem would
        // not come up.
        auto render = RunPlayerProgram("--out '" + dir + "/frames' --frames 1 --size 64x48", env);
        EXPECT_EQ(render.exitCode, 1) << c.name << "\n" << render.err;
        EXPECT_NE(render.err.find(dir + "/" + c.name), std::string::npos) << render.err;
        EXPECT_NE(render.err.find(c.reason), std::string::npos) << render.err;
        EXPECT_EQ(render.err.find("0x800703F7"), std::string::npos) << render.err;
    }
    // After a listing and a render the damaged file still has its old contents; the player must
    // not replace a registry it cannot read.
    EXPECT_EQ(playertest::ReadFile(dir + "/corrupt.reg"), "this is no registry file");
}

// A registration that cannot be written (here a file-size limit stands in
// for a full disk) says what failed and why, not an error number.
TEST(PlayerProgram, UnwritableRegistrySaysWhatFailed)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    const std::string dir = playertest::ScratchDir("full-registry");
    const std::string registry = dir + "/registry.dat";
    // This works because the text stands in front of the player in a shell command. ulimit -f 1
    // limits written files to one block. Going past the limit normally kills the process with
    // SIGXFSZ, but an ignored signal stays ignored in the programs the shell starts, so the write
    // fails with "File too large" and the player can report it.
    const std::string env = "trap '' XFSZ; ulimit -f 1; TOVALUNE_REGISTRY='" + registry + "'";
    // Neither run names a module, so both come to the point where the module is registered and the
    // registry file is written.
    const std::string args[] = {"--list", "--out '" + dir + "/frames' --frames 1 --size 64x48"};
    for (const std::string& a : args) {
        auto r = RunPlayerProgram(a, env);
        EXPECT_EQ(r.exitCode, 1) << a << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("the registry file " + registry + ": cannot write: File too large"), std::string::npos)
            << a << "\n"
            << r.err;
        EXPECT_EQ(r.err.find("error 1013"), std::string::npos) << r.err;
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
    }
    struct stat st {};
    // Looked at after both runs. A file cut off at the limit would be met as a corrupt registry by
    // the next start.
    EXPECT_NE(::stat(registry.c_str(), &st), 0) << "a half-written registry file was left";
}

// Installed as bin/tovalune-player beside lib/tovalune/: the module is found
// there without a registry entry made by hand.
TEST(PlayerProgram, InstalledLayoutFindsItsModule)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    std::string registry = playertest::OwnRegistry();
    std::string prefix = playertest::ScratchDir("prefix");
    const std::string bin = TVL_BIN_DIR;
    // Rebuilds the installed layout from the build folder, with data.dig beside the module as it
    // is there.
    std::string cmd = "mkdir -p '" + prefix + "/bin' '" + prefix + "/lib/tovalune' && cp '" + bin +
                      "/tovalune-player' '" + prefix + "/bin/' && cp '" + bin + "/Tovalune_Download.dll' '" + bin +
                      "/data.dig' '" + prefix + "/lib/tovalune/'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Starts from / so that the module cannot be found through the working directory, and without
    // --module, so the player has to find it from where its own program lies.
    std::string run = "cd / && TOVALUNE_REGISTRY='" + registry + "' '" + prefix + "/bin/tovalune-player' --video '" +
                      prefix + "/x.mp4' --frames 3 --size 64x48 2>'" + prefix + "/err.txt'";
    int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << playertest::ReadFile(prefix + "/err.txt");
    EXPECT_EQ(playertest::DecodeVideo(prefix + "/x.mp4").decodedFrames, 3);
    std::string list = "TOVALUNE_REGISTRY='" + registry + "' '" + prefix + "/bin/tovalune-player' --list >'" + prefix +
                       "/list.txt' 2>&1";
    ASSERT_EQ(std::system(list.c_str()), 0);
    // The path must be the one under prefix. A render alone could also succeed with the module in
    // the build folder, so this shows which copy was found.
    EXPECT_NE(
        playertest::ReadFile(prefix + "/list.txt").find("module: " + prefix + "/lib/tovalune/Tovalune_Download.dll"),
        std::string::npos)
        << playertest::ReadFile(prefix + "/list.txt");
}

// The writers run beside the visualization; the files are the same whatever
// the number of threads.
TEST(PlayerProgram, SameFilesWhateverTheThreadCount)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    const std::string common =
        " --start 8 --frames 14 --size 320x240 --look classic --module '" + playertest::ModulePath() + "'";
    std::vector<std::string> reference;
    std::string referenceVideo;
    // The single-threaded run comes first and becomes the reference for the others. 16 is more
    // than the 14 frames, so some threads may find nothing to do.
    for (int threads : {1, 2, 3, 16}) {
        std::string dir = playertest::ScratchDir("threads-" + std::to_string(threads));
        std::string t = " --threads " + std::to_string(threads);
        auto png = RunPlayerProgram("--out '" + dir + "/f'" + t + common);
        ASSERT_EQ(png.exitCode, 0) << png.err;
        auto mp4 = RunPlayerProgram("--video '" + dir + "/v.mp4'" + t + common);
        ASSERT_EQ(mp4.exitCode, 0) << mp4.err;
        std::vector<std::string> names = ListDir(dir + "/f");
        ASSERT_EQ(names.size(), 14u);
        std::vector<std::string> contents;
        for (const std::string& n : names) contents.push_back(playertest::ReadFile(dir + "/f/" + n));
        std::string video = playertest::ReadFile(dir + "/v.mp4");
        ASSERT_FALSE(video.empty());
        // True in the first round only, as the 14 files read there fill reference. There is
        // nothing to compare with yet, so that round checks that the picture moves.
        if (reference.empty()) {
            reference = contents;
            referenceVideo = video;
            EXPECT_NE(contents.front(), contents.back()) << "the visualization did not move";
            continue;
        }
        for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(contents[i], reference[i]) << threads << " " << i;
        // Compares the whole file and not just the pictures, so the video must contain nothing
        // that changes from run to run, such as the time of writing.
        EXPECT_EQ(video, referenceVideo) << threads << " threads";
    }
}

// The pictures in the video are the frames drawn, converted with the tagged
// matrix and encoded strictly in order: a lossless video decodes to exactly
// the conversion of the PNG frames of the same render (SD and HD matrices).
TEST(PlayerProgram, VideoPicturesAreTheDrawnFramesInOrder)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    // size is the text for the command line and the folder name, w and h are the same numbers for
    // the checks, and matrix is the conversion expected at that size.
    struct Case {
        const char* size;
        int w, h;
        tvlplayer::YuvMatrix matrix;
    } cases[] = {{"320x240", 320, 240, tvlplayer::YuvMatrix::bt601},
                 {"1040x586", 1040, 586, tvlplayer::YuvMatrix::bt709}};
    for (const Case& c : cases) {
        std::string dir = playertest::ScratchDir(std::string("pictures-") + c.size);
        // The PNG files and the video come from two separate runs. They can be compared because
        // the same options draw the same frames, as OfflineRendersAreIdentical checks.
        const std::string common = std::string(" --start 8 --frames 10 --threads 3 --look classic --size ") + c.size +
                                   " --module '" + playertest::ModulePath() + "'";
        auto png = RunPlayerProgram("--out '" + dir + "/f'" + common);
        ASSERT_EQ(png.exitCode, 0) << png.err;
        auto mkv = RunPlayerProgram("--video '" + dir + "/v.mkv' --crf 0" + common);
        ASSERT_EQ(mkv.exitCode, 0) << mkv.err;
        std::vector<std::vector<std::uint8_t>> pictures = playertest::DecodePictures(dir + "/v.mkv");
        std::vector<std::string> names = ListDir(dir + "/f");
        ASSERT_EQ(names.size(), 10u);
        // Stops the test when the counts differ, since the loop uses one index for both lists.
        ASSERT_EQ(pictures.size(), names.size()) << c.size;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::vector<std::uint32_t> pixels;
            int w = 0, h = 0;
            ASSERT_TRUE(playertest::ReadPng(dir + "/f/" + names[i], pixels, w, h)) << names[i];
            ASSERT_EQ(w, c.w);
            ASSERT_EQ(h, c.h);
            // One byte of brightness per pixel and two colour planes of a quarter of that size.
            // For 320x240 that is 76800 + 19200 + 19200 = 115200, which is w * h * 3 / 2. The
            // halves are exact because both sizes are even.
            std::vector<std::uint8_t> want(static_cast<std::size_t>(w) * h * 3 / 2);
            // The three planes lie one after the other in want. At 320x240 they start at 0, 76800
            // and 96000, with rows of 320, 160 and 160 bytes. This has to match the layout of the
            // decoded pictures, as the two are compared as plain bytes.
            tvlplayer::YuvPlanes planes{
                want.data(), want.data() + w * h, want.data() + w * h + (w / 2) * (h / 2), w, w / 2, w / 2};
            tvlplayer::ConvertToYuv(pixels.data(), w, h, 0, h, c.matrix, planes);
            // Compared inside EXPECT_TRUE so that a failure prints the size and the picture number
            // and not the bytes of two whole pictures.
            EXPECT_TRUE(pictures[i] == want) << c.size << " picture " << i;
        }
        EXPECT_NE(pictures.front(), pictures.back()) << "the visualization did not move";
    }
}

namespace {

// FNV-1a over the blue, green and red bytes of every pixel, as the stage's
// golden frames are summed.
unsigned long long ColourChecksum(const std::vector<std::uint32_t>& pixels)
{
    // The starting value of 64-bit FNV-1a; the multiplier below is its prime. The product is meant
    // to wrap at 64 bits, which unsigned arithmetic guarantees.
    unsigned long long h = 14695981039346656037ull;
    for (std::uint32_t p : pixels)
        for (int shift : {0, 8, 16}) {
            // Takes the lowest byte first: a pixel 0xFF112233 feeds in 33, 22 and 11. The top byte
            // is left out, so it has no effect on the sum.
            h ^= (p >> shift) & 0xFF;
            h *= 1099511628211ull;
        }
    return h;
}

// The same sum over the bytes of a file, used as a key for the artwork. Empty contents give 0 and
// not the starting value, so they cannot pass for the recorded artwork.
unsigned long long FileChecksum(const std::string& path)
{
    const std::string bytes = playertest::ReadFile(path);
    unsigned long long h = 14695981039346656037ull;
    // The bytes are read as unsigned. A negative char would be widened with ones and change the
    // upper bits of the sum as well.
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return bytes.empty() ? 0 : h;
}

}  // namespace

// The player's own look, golden: a 21:9 render of the demo track keeps its
// recorded checksums (with the artwork they were recorded with; another
// artwork only runs the render). The frames stay in the build folder.
TEST(PlayerProgram, ProportionalLookKeepsItsGoldenFrames)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    // The key of the data.dig that recorded belongs to. The two must be renewed together, or the
    // comparison below is skipped or made against the wrong pictures.
    constexpr unsigned long long recordedArtwork = 0xc771d1365a48121aull;
    constexpr unsigned long long recorded[] = {0x424bbf545eac2278ull, 0x3d4b2cf4e550d22dull};
    const std::string dir = playertest::ScratchDir("golden-proportional");
    // Gives no --look, so this runs the default; the message checked below confirms which look was
    // used.
    auto r = RunPlayerProgram("--out '" + dir + "' --start 8 --frames 3 --size 2560x1080 --preset 4 --module '" +
                              playertest::ModulePath() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("proportional look"), std::string::npos) << r.err;
    const unsigned long long artwork = FileChecksum(std::string(TVL_BIN_DIR) + "/data.dig");
    const bool sameArtwork = artwork == recordedArtwork;
    // Stands in the same order as recorded: entry k of one belongs to entry k of the other. The
    // middle frame is rendered but not compared.
    const char* names[] = {"frame-000000.png", "frame-000002.png"};
    for (int k = 0; k < 2; ++k) {
        std::vector<std::uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(playertest::ReadPng(dir + "/" + names[k], pixels, w, h)) << names[k];
        ASSERT_EQ(w, 2560);
        ASSERT_EQ(h, 1080);
        const unsigned long long sum = ColourChecksum(pixels);
        // Printed on every run in the form of the constants above, so the values for changed
        // pictures or artwork can be read from the test's output.
        std::printf("golden proportional %s: 0x%016llxull (artwork 0x%016llxull)\n", names[k], sum, artwork);
        if (sameArtwork) {
            EXPECT_EQ(sum, recorded[k]) << std::hex << names[k] << ": checksum " << sum << ", recorded " << recorded[k]
                                        << "; see " << dir;
        }
    }
    if (!sameArtwork) std::printf("golden proportional: checksums recorded for another artwork; not compared\n");
    // CI builds the default artwork: there another key means nothing checks.
    if (!sameArtwork && std::getenv("CI"))
        ADD_FAILURE() << "the artwork's key is 0x" << std::hex << artwork << ", recorded 0x" << recordedArtwork;
}

namespace {

// Picks the temporary files out of a folder by their ending. It builds on ListDir, so names with a
// leading dot are not found.
std::vector<std::string> PartsIn(const std::string& dir)
{
    std::vector<std::string> parts;
    // The length test comes first because size() - 5 would wrap around for shorter names. For
    // v.mp4.Xy12Ab.part, 17 characters long, the comparison starts at position 12.
    for (const std::string& n : ListDir(dir))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) parts.push_back(n);
    return parts;
}

}  // namespace

// A render killed outright leaves its temporary file; the next render of
// that video removes it, but never the file of a render still running (C
// runs while B does).
TEST(PlayerProgram, NextRenderRemovesAKilledRendersPartButNotALiveOne)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    const std::string dir = playertest::ScratchDir("killed");
    const std::string player = "'" + std::string(TVL_BIN_DIR) + "/tovalune-player'";
    const std::string args = " --video '" + dir + "/v.mp4' --size 320x240 --module '" + playertest::ModulePath() + "'";
    // Gives the shell loop that waits, for about 10 s at most, until the render writing to this
    // log reports a frame. By then its temporary file should exist.
    auto started = [&](const std::string& log) {
        return "for i in $(seq 1 200); do grep -q 'frame [1-9]' '" + log + "' 2>/dev/null && break; sleep 0.05; done; ";
    };
    // Killed: nothing of it runs any more.
    std::string kill = player + args + " 2>'" + dir + "/a.txt' & a=$!; " + started(dir + "/a.txt") +
                       "kill -KILL $a; wait $a 2>/dev/null";
    // The status is not checked: the shell passes on that of the killed render, which is not 0.
    // What counts is the file it left.
    std::system(kill.c_str());
    ASSERT_EQ(PartsIn(dir).size(), 1u) << playertest::ReadFile(dir + "/a.txt");
    // Remembered now, because the next render of this video removes the file.
    const std::string killedPart = PartsIn(dir).front();
    // Live: B runs while C renders the same video, then B is stopped.
    std::string cmd = player + args + " 2>'" + dir + "/b.txt' & b=$!; " + started(dir + "/b.txt") + "ls '" + dir +
                      "' >'" + dir + "/before.txt'; " + player + args + " --frames 2 2>'" + dir +
                      "/c.txt'; echo $? >'" + dir + "/c.rc'; ls '" + dir + "' >'" + dir +
                      "/after.txt'; kill -TERM $b; wait $b";
    // The shell runs B in the background, lists the folder, lets C render two frames to the end,
    // lists the folder again and only then stops B. The two listings are the test's view of the
    // folder while B was running.
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // B ended by SIGTERM and not by finishing, so it was still running while C rendered.
    EXPECT_EQ(WEXITSTATUS(status), 143) << playertest::ReadFile(dir + "/b.txt");
    EXPECT_EQ(playertest::ReadFile(dir + "/c.rc"), "0\n") << playertest::ReadFile(dir + "/c.txt");
    // B removed A's file as it started; C left B's alone.
    const std::string before = playertest::ReadFile(dir + "/before.txt");
    const std::string after = playertest::ReadFile(dir + "/after.txt");
    EXPECT_EQ(before.find(killedPart), std::string::npos) << "the killed render's file is still there:\n" << before;
    // Finds the one temporary name in the listing, which has a name on each line. In
    // "a.txt\nv.mp4.Q.part\n" the ending is at 13 and the line starts at 6, so 13 + 5 - 6 = 12
    // characters are cut out, the whole of v.mp4.Q.part.
    const std::size_t part = before.find(".part");
    ASSERT_NE(part, std::string::npos) << before;
    // Goes back to the line break before the name; without one, the name is on the first line and
    // starts at 0.
    const std::size_t start = before.rfind('\n', part) == std::string::npos ? 0 : before.rfind('\n', part) + 1;
    const std::string livePart = before.substr(start, part + 5 - start);
    EXPECT_NE(livePart, killedPart);
    EXPECT_NE(after.find(livePart + "\n"), std::string::npos) << "the live render's file was removed:\n" << after;
    // The line break keeps a temporary name that begins with v.mp4 from matching. C's finished
    // video was thus in place while B was still at work.
    EXPECT_NE(after.find("v.mp4\n"), std::string::npos) << after;
    EXPECT_TRUE(PartsIn(dir).empty());  // B finished its shorter video
}

// A video name as long as a folder takes (255 bytes) renders.
TEST(PlayerProgram, LongestVideoNameRenders)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    const std::string dir = playertest::ScratchDir("long-name");
    // The lengths include ".mp4". With a suffix of 12 characters such as .Xy12Ab.part, a name of
    // 243 comes to exactly 255, and 244 is the first to go over it, so a temporary name cannot
    // then simply be the video's name with the suffix added.
    for (std::size_t length : {243u, 244u, 255u}) {
        const std::string name = std::string(length - 4, 'v') + ".mp4";
        auto r = RunPlayerProgram("--video '" + dir + "/" + name + "' --frames 2 --size 64x48 --module '" +
                                  playertest::ModulePath() + "'");
        EXPECT_EQ(r.exitCode, 0) << length << ": " << r.err;
        EXPECT_TRUE(playertest::ProbeVideo(dir + "/" + name).ok) << length;
    }
    // Three videos under three different names and nothing else, so no temporary file with a
    // visible name was left.
    EXPECT_EQ(ListDir(dir).size(), 3u);
}

// What a killed --out render left (half-written frames, the staging folder
// of an --overwrite render) goes with the next render into that folder;
// anything else stays.
TEST(PlayerProgram, NextRenderClearsAKilledOutRendersLeftovers)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    const std::string dir = playertest::ScratchDir("killed-out");
    // Two folders named as staging folders: this one gets frames and a half-written frame only,
    // while the other also gets a file that is not a frame.
    const std::string staging = dir + "/.tovalune-render-Ab12Cd";
    const std::string other = dir + "/.tovalune-render-Zz99Yy";
    ASSERT_EQ(::mkdir(staging.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(other.c_str(), 0777), 0);
    // The files come in pairs of a leftover and a lookalike. frame-000005.png.Qw12Er.part must go,
    // but notes.txt.Qw12Er.part, with the same ending, must stay because it is not named after a
    // frame.
    for (const std::string& f : {staging + "/frame-000000.png", staging + "/frame-000001.png.Xy12Ab.part",
                                 dir + "/frame-000005.png.Qw12Er.part", other + "/frame-000000.png",
                                 other + "/notes.txt", dir + "/notes.txt.Qw12Er.part"}) {
        std::ofstream(f) << "left";
    }
    auto r =
        RunPlayerProgram("--out '" + dir + "' --frames 2 --size 64x48 --module '" + playertest::ModulePath() + "'");
    // Succeeds without --overwrite: a half-written frame does not count as a frame of an earlier
    // render, which would have been refused.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    // Asked through stat because ListDir leaves out names with a leading dot; the listing at the
    // end would not show this folder.
    EXPECT_NE(::stat(staging.c_str(), &st), 0) << "the killed render's staging folder is still there";
    // A folder holding something of the user's keeps it (and so stays).
    EXPECT_EQ(playertest::ReadFile(other + "/notes.txt"), "left");
    // The frame inside is removed even though its folder stays.
    EXPECT_NE(::stat((other + "/frame-000000.png").c_str(), &st), 0);
    EXPECT_EQ(ListDir(dir),
              (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "notes.txt.Qw12Er.part"}));
}
