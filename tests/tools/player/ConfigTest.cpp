// The settings file: reading, precedence of the command line, write-back.
#include "tools/player/PlayerConfig.h"
#include "tools/player/SafeFile.h"

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace tvlplayer;

// Feeds settings text to the parser, merges the result into the player's options, writes the
// window state back to disk and runs the player program against prepared settings folders. Parsed
// values are optional, and ApplyPlayerConfig fills in only what the command line left open, with
// different presets for a window and for an offline render. The tests that touch files work in
// scratch folders and check both the returned error and what is left on disk. Those that run the
// program point XDG_CONFIG_HOME at such a folder and check the exit code and the error output.
TEST(PlayerConfig, ReadsEveryKey)
{
    PlayerConfig c;
    std::string error;
    // The text mixes spacing styles on purpose: spaces around the equals sign or none, indented
    // keys, trailing blanks, an empty line and a comment line. Blanks inside a value must survive,
    // as in the device name.
    ASSERT_TRUE(ParsePlayerConfig("# my settings\n"
                                  "window-preset = 2\n"
                                  "render-preset = 0\n"
                                  "  capture-device = Monitor of Speakers  \n"
                                  "\n"
                                  "window-size=1600x900\n"
                                  "fullscreen = yes\n"
                                  "gain = -3.5\n"
                                  "latency = 120\n"
                                  "look = classic\n",
                                  "p.conf", c, error))
        << error;
    EXPECT_EQ(c.look, lookClassic);
    EXPECT_EQ(c.windowPreset, 2);
    EXPECT_EQ(c.renderPreset, 0);
    EXPECT_EQ(c.captureDevice, "Monitor of Speakers");
    EXPECT_EQ(c.windowWidth, 1600);
    EXPECT_EQ(c.windowHeight, 900);
    EXPECT_EQ(c.fullscreen, true);
    // value_or turns a missing gain into 0, which fails the comparison instead of throwing.
    EXPECT_FLOAT_EQ(c.gainDb.value_or(0), -3.5f);
    EXPECT_EQ(c.latencyMs, 120);
}

TEST(PlayerConfig, BadLineNamesFileAndLine)
{
    struct Case {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"preset = 2\ncolour = red\n", "p.conf:2: unknown key 'colour'"},
        {"# x\n\npreset = 7\n", "p.conf:3: preset must be 0 to 4"},
        {"render-preset = 5\n", "p.conf:1: render-preset must be 0 to 4"},
        {"window-size = big\n", "p.conf:1: window-size"},
        {"fullscreen = perhaps\n", "p.conf:1: fullscreen"},
        {"gain = 99\n", "p.conf:1: gain"},
        {"latency = soon\n", "p.conf:1: latency"},
        {"look = sharp\n", "p.conf:1: look must be proportional or classic, not 'sharp'"},
        {"just words\n", "p.conf:1: expected key = value"},
    };
    for (const Case& k : cases) {
        PlayerConfig c;
        std::string error;
        EXPECT_FALSE(ParsePlayerConfig(k.text, "p.conf", c, error)) << k.text;
        EXPECT_NE(error.find(k.mentions), std::string::npos) << error;
    }
}

// Text from the file reaches the terminal escaped, as tovalune-dig list
// writes names: no control character, no broken UTF-8 byte, and the
// backslash itself doubled so the codes cannot be forged.
TEST(PlayerConfig, BadLinesAreEscapedForTheTerminal)
{
    struct Case {
        // A std::string is needed because one text contains a zero byte, which would end a C
        // string. That text is built with its length of 12: ten characters up to the value, the
        // zero byte and a carriage return. The carriage return is trimmed as trailing space, so
        // only \x00 is reported.
        std::string text;
        std::string says;
    } cases[] = {
        {"\x1b[2J\x1b]0;owned\x07\n", "expected key = value, found '\\x1B[2J\\x1B]0;owned\\x07'"},
        {"look = \x1b[31mred\n", "look must be proportional or classic, not '\\x1B[31mred'"},
        {"gain\v= \x7f\x01\n", "unknown key 'gain\\x0B' ("},
        {"capture-device = a\nspeed = \\n\n", "p.conf:2: unknown key 'speed'"},
        {"x\\n = 1\n", "unknown key 'x\\\\n'"},
        {"latency = \xff\xfe\xc3\n", "not '\\xFF\\xFE\\xC3'"},
        {"latency = \xc2\x9b"
         "2J\n",
         "not '\\xC2\\x9B2J'"},  // the C1 control sequence introducer
        {"latency = sp\xc3\xa4t \xe2\x80\x94\n", "not 'sp\xc3\xa4t \xe2\x80\x94'"},  // whole UTF-8 passes
        {std::string("latency = \0\r", 12) + "\n", "not '\\x00'"},
    };
    for (const Case& c : cases) {
        PlayerConfig config;
        std::string error;
        EXPECT_FALSE(ParsePlayerConfig(c.text, "p.conf", config, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Besides the expected wording, no raw control byte may be left anywhere in the message.
        // Reading the bytes as unsigned keeps those of valid UTF-8 above 0x7F from counting as
        // negative and failing the check.
        for (unsigned char ch : error)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << "control " << int(ch) << " in " << error;
    }
}

TEST(PlayerConfig, CommandLineWins)
{
    PlayerConfig c;
    std::string error;
    ASSERT_TRUE(ParsePlayerConfig("preset = 1\ngain = 6\nlatency = 50\nwindow-size = 640x360\nfullscreen = yes\n",
                                  "p.conf", c, error));
    PlayerOptions o;
    // A preset that was not given is -1, so its value alone shows that it was set. A gain has no
    // such spare value and needs the gainGiven flag beside it.
    o.preset = 3;
    o.gainDb = -2;
    o.gainGiven = true;
    ApplyPlayerConfig(c, o);
    EXPECT_EQ(o.preset, 3);
    EXPECT_FLOAT_EQ(o.gainDb, -2.0f);
    EXPECT_EQ(o.latencyMs, 50);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 360);
    EXPECT_TRUE(o.fullscreen);
    // The window size is the window's: an offline render keeps its own.
    PlayerOptions offline;
    // An output path for a video or for frames makes this a render, and settings that belong to
    // the window are then passed over.
    offline.videoPath = "a.mp4";
    ApplyPlayerConfig(c, offline);
    EXPECT_EQ(offline.width, 1920);
    // So is the window's preset ("preset", as earlier versions saved it):
    // a render starts in render-preset, else the default.
    EXPECT_EQ(offline.preset, -1);
    // Both keys are now present, and the kind of run decides between them: the window takes 2, the
    // render takes 0.
    ASSERT_TRUE(ParsePlayerConfig("window-preset = 2\nrender-preset = 0\n", "p.conf", c, error));
    PlayerOptions window, render;
    render.outDir = "frames";
    ApplyPlayerConfig(c, window);
    ApplyPlayerConfig(c, render);
    EXPECT_EQ(window.preset, 2);
    EXPECT_EQ(render.preset, 0);
    // The look applies to both, and --look wins over it.
    ASSERT_TRUE(ParsePlayerConfig("look = classic\n", "p.conf", c, error));
    PlayerOptions plain, asked;
    plain.outDir = "frames";
    // The look is set together with its flag, because proportional could otherwise not be told
    // from a value nobody asked for.
    asked.look = lookProportional;
    asked.lookGiven = true;
    ApplyPlayerConfig(c, plain);
    ApplyPlayerConfig(c, asked);
    EXPECT_EQ(plain.look, lookClassic);
    EXPECT_EQ(asked.look, lookProportional);
}

TEST(PlayerConfig, WindowStateIsWrittenBackKeepingTheRest)
{
    std::string dir = playertest::ScratchDir("config-save");
    std::string path = dir + "/deep/tovalune/player.conf";
    std::string error;
    // Neither the file nor its folders exist yet, so saving has to create the whole path.
    ASSERT_TRUE(SaveWindowState(path, 4, 1280, 720, error)) << error;
    PlayerConfig c;
    ASSERT_TRUE(LoadPlayerConfig(path, c, error)) << error;
    EXPECT_EQ(c.windowPreset, 4);
    EXPECT_EQ(c.windowWidth, 1280);
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the next call reads it.
        std::ofstream(path) << "# mine\ngain = 3\npreset = 1\nlatency = 40 # after the comment\n";
    }
    // A comment after a value is not allowed: the file is reported, not rewritten.
    EXPECT_FALSE(LoadPlayerConfig(path, c, error));
    {
        std::ofstream(path) << "# mine\ngain = 3\npreset = 1\nlatency = 40\n";
    }
    // Lines that are not about the window keep their text and order. The preset is replaced in its
    // place, and the window size, which had no line, is added at the end.
    ASSERT_TRUE(SaveWindowState(path, 2, 800, 450, error)) << error;
    // The old "preset" line becomes the window's own key.
    EXPECT_EQ(playertest::ReadFile(path), "# mine\ngain = 3\nwindow-preset = 2\nlatency = 40\nwindow-size = 800x450\n");
    // A missing file is no settings at all.
    EXPECT_TRUE(LoadPlayerConfig(dir + "/none.conf", c, error));
    // The same object was filled by the first load, so a missing file must also leave no preset
    // behind from before.
    EXPECT_FALSE(c.windowPreset.has_value());
}

// The window's write-back does what the registry file does: a linked file
// (a dotfiles checkout) is rewritten where it lives, the link kept; the
// file keeps its mode; a read-only one is refused and left alone.
TEST(PlayerConfig, WriteBackKeepsLinksAndModes)
{
    struct Case {
        const char* name;
        bool linked;
        mode_t mode;
        bool written;
    } cases[] = {
        {"plain", false, 0644, true},         {"symlink", true, 0644, true},     {"private", false, 0600, true},
        {"private-linked", true, 0600, true}, {"read-only", false, 0444, false},
    };
    const std::string before = "# mine\ngain = 3\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = playertest::ScratchDir(std::string("config-keep-") + c.name);
        ::mkdir((dir + "/dotfiles").c_str(), 0755);
        ::mkdir((dir + "/tovalune").c_str(), 0755);
        const std::string path = dir + "/tovalune/player.conf";
        // This is where the bytes live: behind the link if there is one, otherwise at the settings
        // path itself.
        const std::string real = c.linked ? dir + "/dotfiles/player.conf" : path;
        {
            std::ofstream(real) << before;
        }
        // The mode is set after writing, since a read-only file could not be filled afterwards,
        // and chmod is not subject to the umask.
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.linked) {
            // A relative link target is resolved from the folder that holds the link, not from the
            // working directory of the test.
            ASSERT_EQ(::symlink("../dotfiles/player.conf", path.c_str()), 0);
        }
        std::string error;
        EXPECT_EQ(SaveWindowState(path, 3, 640, 360, error), c.written) << error;
        const std::string after = playertest::ReadFile(real);
        if (c.written) {
            EXPECT_EQ(after, before + "window-preset = 3\nwindow-size = 640x360\n");
        } else {
            EXPECT_EQ(after, before);
            // The message names the real file even when it is reached through a link, since that
            // is the one whose mode matters.
            EXPECT_NE(error.find(real + ": the file is read-only"), std::string::npos) << error;
        }
        struct stat st {};
        // lstat looks at the link itself, while the stat call after it follows the link to the
        // file. Replacing the link with a new file would show here even though the content read
        // through the path was right.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.linked) << "the link became a plain file";
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission bits, including setuid,
        // setgid and sticky.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // Nothing left beside either file.
        for (const std::string& folder : {dir + "/tovalune", dir + "/dotfiles"}) {
            std::size_t entries = 0;
            if (DIR* d = ::opendir(folder.c_str())) {
                while (dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
                ::closedir(d);
            }
            // A folder should hold one entry if the settings path or the real file is in it, and
            // none otherwise. For the plain case that means one in tovalune and none in dotfiles,
            // for a linked one it means one in each. A temporary file left by the save would raise
            // the count.
            EXPECT_EQ(entries, folder == FolderOf(path) || folder == FolderOf(real) ? 1u : 0u) << folder;
        }
    }
}

TEST(PlayerConfig, PathFollowsXdgConfigHome)
{
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable.
    std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere", 1);
    EXPECT_EQ(PlayerConfigPath(), "/somewhere/tovalune/player.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/u", 1);
    // Without XDG_CONFIG_HOME the path falls back to .config under HOME.
    EXPECT_EQ(PlayerConfigPath(), "/home/u/.config/tovalune/player.conf");
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(PlayerConfig, ProgramReportsABadLine)
{
    std::string dir = playertest::ScratchDir("config-bad");
    ::mkdir((dir + "/tovalune").c_str(), 0777);
    {
        std::ofstream(dir + "/tovalune/player.conf") << "preset = 3\nspeed = 11\n";
    }
    auto r = playertest::RunPlayerProgram("--out '" + dir + "/f' --frames 1", "XDG_CONFIG_HOME='" + dir + "'");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(dir + "/tovalune/player.conf:2: unknown key 'speed'"), std::string::npos) << r.err;
}

// A binary settings file: the program's one line names it, escaped.
TEST(PlayerConfig, ProgramEscapesABinaryLine)
{
    std::string dir = playertest::ScratchDir("config-binary");
    ::mkdir((dir + "/tovalune").c_str(), 0777);
    {
        // The length is passed because the text contains zero bytes. Its first line ends at the
        // first newline, and the carriage return before that is trimmed, so \x89PNG is what the
        // message quotes.
        std::ofstream(dir + "/tovalune/player.conf", std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x1b[2J\n", 21);
    }
    auto r = playertest::RunPlayerProgram("--out '" + dir + "/f' --frames 1", "XDG_CONFIG_HOME='" + dir + "'");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("player.conf:1: expected key = value, found '\\x89PNG'"), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    // Each byte but the last must be printable or part of UTF-8, so the final newline is the only
    // one and the report is a single line. The check for empty output above keeps back() valid.
    for (std::size_t i = 0; i + 1 < r.err.size(); ++i)
        EXPECT_TRUE(static_cast<unsigned char>(r.err[i]) >= 0x20) << "control byte at " << i << ": " << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

// An offline render says the preset and size it uses: the default size
// 1920x1080, and render-preset, never the window's.
TEST(PlayerConfig, RenderSaysItsPresetAndSize)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    // The first case has only a window preset, so the render uses its default of 4. The second has
    // both and uses render-preset. In the third the command line overrides the file for the preset
    // and sets the size.
    struct Case {
        const char* conf;
        const char* args;
        const char* says;
    } cases[] = {
        {"window-preset = 2\n", "", "rendering 1920x1080 at 30 fps, preset 4 ("},
        {"preset = 2\nrender-preset = 1\n", "", "rendering 1920x1080 at 30 fps, preset 1 ("},
        {"render-preset = 1\n", " --preset 0 --size 64x48", "rendering 64x48 at 30 fps, preset 0 ("},
    };
    for (const Case& c : cases) {
        std::string dir = playertest::ScratchDir("config-render");
        ::mkdir((dir + "/tovalune").c_str(), 0777);
        {
            std::ofstream(dir + "/tovalune/player.conf") << c.conf;
        }
        auto r = playertest::RunPlayerProgram("--out '" + dir + "/f' --frames 1 --module '" + playertest::ModulePath() +
                                                  "'" + c.args,
                                              "XDG_CONFIG_HOME='" + dir + "'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The opening bracket ends the searched text, so the preset number must match in full and
        // not just in its first digit.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.conf << r.err;
    }
}
