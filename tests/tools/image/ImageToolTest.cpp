// tovalune-image as a program: PngSuite conversion against libpng, the
// plug-in path, info and argument errors.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/graphic/GraphicTestUtil.h"
#include "tests/support/Corpus.h"
#include "tests/support/WriteFailure.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// What one run of the program left behind: its exit code, or -1 if the command did not exit
// normally, and everything it wrote to the two output streams.
struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Makes one shell word of any argument. Nothing is special inside single quotes except the quote
// itself, which is written by closing the string, adding an escaped quote and reopening it: a'b
// becomes 'a'\''b'. An empty argument becomes '' and so still reaches the program.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program through the shell and waits for it, with its output going to out.txt and
// err.txt in dir. Each run overwrites those two files, so they are read back before returning. A
// test that checks a folder's contents must pass a different folder here.
ToolRun Tool(const ScratchDir& dir, const std::vector<std::string>& args)
{
    std::string command = Quote(std::string(TVL_BIN_DIR) + "/tovalune-image");
    for (const auto& a : args) command += " " + Quote(a);
    command += " >" + Quote(dir.File("out.txt")) + " 2>" + Quote(dir.File("err.txt"));
    const int status = std::system(command.c_str());
    const Bytes out = ReadFile(dir.File("out.txt"));
    const Bytes err = ReadFile(dir.File("err.txt"));
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
                   std::string(err.begin(), err.end())};
}

}  // namespace

TEST(ImageTool, PngSuiteConvertsToLibpngPixelsOrFailsAsFormat)
{
    TVL_CORPUS_OR_SKIP(suite, "pngsuite");
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(suite, ec))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // With an error code the directory iterator reports a failure by yielding nothing, and the
    // loop below would then pass without checking a file. This minimum rules that out.
    ASSERT_GT(files.size(), 150u);
    ScratchDir dir;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const ToolRun run = Tool(dir, {"convert", file.string(), dir.File("out.bmp")});
        // The tests on raw read the PNG header chunk at its fixed place: bit depth at byte 24,
        // colour type at 25 and interlace method at 28. The name is checked first, so a corrupt
        // file is recognised without looking at its bytes.
        const Bytes raw = ReadFile(file.string());
        // Corrupt files, and grey with alpha (a colour type the reader refuses).
        if (name[0] == 'x' || raw[25] == PNG_COLOR_TYPE_GRAY_ALPHA) {
            EXPECT_EQ(run.exitCode, 1) << name;
            EXPECT_NE(run.err.find("SDIB_E_FORMAT"), std::string::npos) << name << ": " << run.err;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
        const Loaded ours = LoadImage(dir.File("out.bmp"));
        ASSERT_EQ(ours.error, "") << name;
        // Interlaced 16-bit files against their non-interlaced twins: libpng
        // 1.6.39's simplified reader misplaces their pixels.
        std::string refPath = file.string();
        // Only the first four letters differ between twins: basi0g16.png is compared with
        // basn0g16.png, which holds the same picture.
        if (raw[24] == 16 && raw[28] == 1 && name.rfind("basi", 0) == 0)
            refPath = (suite / ("basn" + name.substr(4))).string();
        png_image ref{};
        ref.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&ref, refPath.c_str())) << name;
        // BGRA puts blue in byte 0, green in 1 and red in 2, the order in which the loop below
        // takes them out of our pixels with shifts of 0, 8 and 16.
        ref.format = PNG_FORMAT_BGRA;
        std::vector<std::uint8_t> want(PNG_IMAGE_SIZE(ref));
        // The row stride of 0 asks for tightly packed rows, which is what the i * 4 indexing
        // relies on.
        ASSERT_TRUE(png_image_finish_read(&ref, nullptr, want.data(), 0, nullptr)) << name;
        ASSERT_EQ(ours.width, static_cast<int>(ref.width)) << name;
        ASSERT_EQ(ours.height, static_cast<int>(ref.height)) << name;
        int worst = 0;
        for (size_t i = 0; i < ours.pixels.size(); ++i) {
            if (want[i * 4 + 3] == 0) continue;  // fully transparent: colour is free
            for (int k = 0; k < 3; ++k)
                worst =
                    std::max(worst, std::abs(static_cast<int>((ours.pixels[i] >> (8 * k)) & 0xFF) - want[i * 4 + k]));
        }
        // Keeps only the largest difference over the picture, so one bad file gives one failure.
        // Two steps per channel are allowed for differences in rounding.
        EXPECT_LE(worst, 2) << name;
    }
}

TEST(ImageTool, PpmConvertsToPngThroughThePlugins)
{
    ScratchDir dir;
    // A complete picture of two pixels in one row: an 11-byte text header, then three bytes per
    // pixel in red, green, blue order.
    Bytes ppm{'P', '6', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 200, 100, 50, 1, 2, 3};
    // The same picture behind 64 zero bytes, which the second conversion has to skip with --offset
    // 64.
    Bytes pack(64, 0);
    pack.insert(pack.end(), ppm.begin(), ppm.end());
    WriteFile(dir.File("a.ppm"), ppm);
    WriteFile(dir.File("pack.bin"), pack);
    const std::string plugins = std::string(TVL_BIN_DIR) + "/plugins";
    ASSERT_EQ(Tool(dir, {"convert", dir.File("a.ppm"), dir.File("a.png"), "--plugins", plugins}).exitCode, 0);
    ASSERT_EQ(Tool(dir, {"convert", dir.File("pack.bin"), dir.File("b.png"), "--offset", "64", "--plugins", plugins})
                  .exitCode,
              0);
    for (const char* out : {"a.png", "b.png"}) {
        const Loaded img = LoadImage(dir.File(out));
        ASSERT_EQ(img.error, "") << out;
        ASSERT_EQ(img.width, 2);
        // 200, 100, 50 is C8, 64, 32 in hex; the top byte is full opacity, since the source has no
        // alpha. A swap of red and blue would show here.
        EXPECT_EQ(img.pixels[0], 0xFFC86432u);
        EXPECT_EQ(img.pixels[1], 0xFF010203u);
    }
    // Without the plug-ins no built-in reader takes Netpbm.
    const ToolRun plain = Tool(dir, {"convert", dir.File("a.ppm"), dir.File("c.png")});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_NE(plain.err.find("Picture Format Error"), std::string::npos) << plain.err;
}

TEST(ImageTool, InfoAndFailures)
{
    ScratchDir dir;
    // Ten bytes in front of the bitmap, so that info can only report its size if the offset is
    // honoured.
    Bytes pack(10, 0);
    const Bytes bmp = MakeBmp(6, 4, 32, Pattern);
    pack.insert(pack.end(), bmp.begin(), bmp.end());
    WriteFile(dir.File("pack.bin"), pack);
    const ToolRun info = Tool(dir, {"info", dir.File("pack.bin"), "--offset", "10"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "width 6\nheight 4\nbits 32\n");

    const ToolRun missing = Tool(dir, {"convert", dir.File("none.bmp"), dir.File("x.bmp")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("SDIB_E_FILENOTFOUND"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("File Not Found"), std::string::npos) << missing.err;

    // The input is the bitmap that info has just read, so the refusal can only be due to the
    // output's extension. It must also leave no file under that name.
    const ToolRun badExt = Tool(dir, {"convert", dir.File("pack.bin"), dir.File("x.gif"), "--offset", "10"});
    EXPECT_EQ(badExt.exitCode, 1);
    EXPECT_NE(badExt.err.find("SDIB_E_FORMAT"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.File("x.gif")));

    // Command lines that are wrong in themselves exit with 2 and print the usage text, while
    // failures of the work exit with 1. The files named here need not exist, because the arguments
    // are refused first.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"convert"},
        {"convert", "a"},
        {"resize", "a", "b"},
        {"info", "a", "--offset"},
        {"info", "a", "--offset", "-3"},
        {"info", "a", "--offset", "12x"},
        {"info", "a", "--plugins", "d"},
        {"convert", "a", "b", "--colour"},
        {"convert", "a", "b.png", "--plugins", ""},  // an empty name would be the root folder
    };
    for (const auto& args : bad) {
        const ToolRun r = Tool(dir, args);
        EXPECT_EQ(r.exitCode, 2) << args.size();
        // A result of 0 means that the message starts with the usage text, not merely that it
        // contains it.
        EXPECT_EQ(r.err.rfind("usage: tovalune-image", 0), 0u) << r.err;
    }
}

TEST(ImageTool, InputsThatAreNotFilesAreNamedAsSuch)
{
    alarm(60);  // a FIFO opened for reading would block: fail rather than hang
    // The special inputs and the program's own output go to separate folders.
    ScratchDir dir;
    ScratchDir out;
    ASSERT_EQ(mkfifo(dir.File("fifo.png").c_str(), 0600), 0);
    fs::create_directory(dir.File("folder.png"));
    const struct {
        std::string input;
        std::string says;
    } cases[] = {
        {dir.File("folder.png"), "File Is A Folder"},
        {dir.File("fifo.png"), "File Not Regular"},
        {"/dev/zero", "File Not Regular"},
    };
    for (const auto& c : cases) {
        for (const std::string command : {"convert", "info"}) {
            std::vector<std::string> args = {command, c.input};
            if (command == "convert") args.push_back(out.File("x.png"));
            const ToolRun r = Tool(out, args);
            EXPECT_EQ(r.exitCode, 1) << c.input;
            EXPECT_NE(r.err.find("ErrorMsg=" + c.says), std::string::npos) << r.err;
            // The name ends in .png, but the complaint must be about the kind of file and not
            // about its contents.
            EXPECT_EQ(r.err.find("Picture Format Error"), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(out.File("x.png")));
    alarm(0);
}

// Counts how often the program opens its input, for a picture it converts and for one it refuses.
// The second shows that working out the error does not open the file again.
TEST(ImageTool, EachRunOpensItsInputOnce)
{
    ScratchDir dir;
    WriteFile(dir.File("good.bmp"), MakeBmp(3, 2, 24, Pattern));
    Bytes corrupt = MakeBmp(3, 2, 24, Pattern);
    Put16(corrupt, 28, 7);  // a bit count no reader takes
    WriteFile(dir.File("bad.bmp"), corrupt);
    for (const char* input : {"good.bmp", "bad.bmp"}) {
        // The watch is set after the input was written, so opens made by the test itself are not
        // counted. Non-blocking mode lets the read loop below end once the queue is empty.
        const int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.File(input).c_str(), IN_OPEN), 0);
        const ToolRun r = Tool(dir, {"convert", dir.File(input), dir.File("out.png")});
        EXPECT_EQ(r.exitCode, std::string(input) == "good.bmp" ? 0 : 1) << r.err;
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        // Tool has waited for the program, so its events are already queued. Records vary in
        // length: each is the fixed structure plus len bytes of name, and the step must add both
        // to land on the next one.
        while ((n = read(watch, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens;
        close(watch);
        EXPECT_EQ(opens, 1) << input << ": " << r.err;
    }
}

// When the output cannot be written in full, the file that was there before must survive
// unchanged, with nothing left beside it. This is tried for each output format under each kind of
// failure.
TEST(ImageTool, AFailedConvertKeepsThePreviousOutput)
{
    ScratchDir src;
    // Keeps the program's messages out of the folder under test, where they would appear in the
    // listing and compete for the limited space.
    ScratchDir logs;
    // 64 rows of 192 bytes make 12288 bytes of pixels, far above the limit of 2048 given below for
    // the uncompressed outputs.
    WriteFile(src.File("big.bmp"), MakeBmp(64, 64, 24, Pattern));
    const Bytes previous = {'p', 'r', 'e', 'v'};
    for (const auto kind : {writefailure::Kind::fullDisk, writefailure::Kind::fileSizeLimit}) {
        for (const char* name : {"out.bmp", "out.tga", "out.png", "out.jpg"}) {
            ScratchDir dir;
            ToolRun run{};
            const auto outcome = writefailure::Run(
                kind, dir.path,
                [&](const std::string& folder) {
                    WriteFile(folder + "/" + name, previous);
                    return std::string();
                },
                [&](const std::string& folder) -> std::string {
                    // Returns an empty string on success and otherwise says what went wrong. Exit
                    // code 1 is required because a program ended by a signal would give another
                    // value, and the listing must hold exactly the one old name.
                    run = Tool(logs, {"convert", src.File("big.bmp"), folder + "/" + name});
                    if (run.exitCode != 1) return "exit " + std::to_string(run.exitCode) + ": " + run.err;
                    if (run.err.find("SDIB_E_SAVEFAILED") == std::string::npos) return "said: " + run.err;
                    if (ReadFile(folder + "/" + name) != previous) return "the previous output was changed";
                    if (writefailure::Listing(folder) != std::string(name) + "\n")
                        return "left behind: " + writefailure::Listing(folder);
                    return std::string();
                },
                /*limit=*/2048);
            if (outcome.skipped) {
                std::printf("skipped (%s): %s\n", writefailure::Name(kind), outcome.message.c_str());
                // Leaves only the loop over formats, so the next kind of failure is still tried.
                break;
            }
            EXPECT_EQ(outcome.message, "") << writefailure::Name(kind) << ", " << name;
        }
    }
}
