// The title bar as a window manager reads it (_NET_WM_NAME), under Xvfb.
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

// The shell's command -v exits with 0 only when it finds the program, so nothing is started.
bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

// "preset N: TITLE" from --list under a language.
std::string ListedLine(const std::string& lang, const std::string& prefix)
{
    auto r = playertest::RunPlayerProgram("--list --module '" + playertest::ModulePath() + "'", "LANG=" + lang);
    std::size_t at = r.out.find(prefix);
    if (at == std::string::npos) return {};
    at += prefix.size();
    // For "preset 3: Foo" and a newline, the prefix ends at 10 and the newline is at 13, which
    // leaves "Foo". Without a newline the length is huge and substr stops at the end of the text.
    return r.out.substr(at, r.out.find('\n', at) - at);
}

// The title the window manager sees, with the player's exit line before it.
std::string WindowTitle(const std::string& name, const std::string& lang, int preset)
{
    // ScratchDir empties the folder, so each call in a test run needs its own name.
    std::string dir = playertest::ScratchDir(name);
    std::string cmd = "'" + std::string(TVL_SOURCE_DIR) + "/tests/tools/player/data/title-under-xvfb.sh' '" + dir +
                      "' '" + TVL_BIN_DIR + "/tovalune-player' '" + lang + "' --module '" + playertest::ModulePath() +
                      "' --size 320x240 --preset " + std::to_string(preset) + " >'" + dir + "/title.txt'";
    // An empty result makes the searches in the tests fail, so a failed script cannot pass
    // unnoticed.
    if (std::system(cmd.c_str()) != 0) return {};
    return playertest::ReadFile(dir + "/title.txt");
}

bool Ascii(const std::string& s)
{
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass the comparison. An empty string counts as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

class TitleBar : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the registry is
        // set up only for tests that go ahead.
        if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
        if (!Have("Xvfb") || !Have("openbox") || !Have("xprop")) GTEST_SKIP() << "needs xvfb, openbox and x11-utils";
        playertest::OwnRegistry();
    }
};

TEST_F(TitleBar, ShowsVisualizationPresetAndFrameRate)
{
    const std::string title = ListedLine("C.UTF-8", "title: ");
    const std::string preset = ListedLine("C.UTF-8", "preset 3: ");
    ASSERT_FALSE(title.empty());
    ASSERT_FALSE(preset.empty());
    std::string shown = WindowTitle("title-c", "C.UTF-8", 3);
    EXPECT_NE(shown.find("rc=0\n"), std::string::npos) << shown;
    // U+2014 between the parts, the measured rate last.
    const std::string dash = " \xE2\x80\x94 ";
    // The titles are plain text, so regex metacharacters in them are escaped first: "Foo (2)"
    // becomes "Foo \(2\)". The rate must start with a nonzero digit, which rejects "0 fps".
    std::regex expected(
        "_NET_WM_NAME\\(UTF8_STRING\\) = \"" +
        std::regex_replace(title + dash + preset + dash, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "[1-9][0-9]* fps\"\n");
    // A search rather than a full match, because the rc line is in the same output.
    EXPECT_TRUE(std::regex_search(shown, expected))
        << shown << "\nwanted: " << title << dash << preset << dash << "N fps";
}

// The preset titles follow the user's language: English for en_US, the
// original Japanese for ja_JP.
TEST_F(TitleBar, FollowsTheUserLanguage)
{
    const std::string english = ListedLine("en_US.UTF-8", "preset 4: ");
    const std::string japanese = ListedLine("ja_JP.UTF-8", "preset 4: ");
    ASSERT_FALSE(english.empty());
    ASSERT_FALSE(japanese.empty());
    // These two checks prove that the listings really differ by language; without them, the same
    // title in both would satisfy the window checks below.
    EXPECT_TRUE(Ascii(english)) << english;
    EXPECT_FALSE(Ascii(japanese)) << japanese;
    std::string en = WindowTitle("title-en", "en_US.UTF-8", 4);
    std::string ja = WindowTitle("title-ja", "ja_JP.UTF-8", 4);
    // The dashes on both sides require the preset title to fill the whole middle part, not just
    // occur somewhere in the bar.
    EXPECT_NE(en.find(" \xE2\x80\x94 " + english + " \xE2\x80\x94 "), std::string::npos) << en;
    EXPECT_NE(ja.find(" \xE2\x80\x94 " + japanese + " \xE2\x80\x94 "), std::string::npos) << ja;
}
