/*
 * Checks ParsePlayerOptions on argument lists alone, without starting the player or opening a
 * file. The tests hand a list to Parse, which puts the program name in front and calls the parser,
 * and then look at the PlayerOptions or the error text that came back. Accepted lists cover
 * values, defaults and both spellings of an option; refused ones look for a telling part of the
 * message. Some tests pass one PlayerOptions object to several calls, so a call has to start from
 * the defaults and not from what the last one left.
 */
#include "tools/player/PlayerOptions.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvlplayer;

namespace {
// Takes the list by value because it is changed here: the parser expects an argv, whose first
// entry is the program name and not an option.
bool Parse(std::vector<const char*> args, PlayerOptions& o, std::string& error)
{
    args.insert(args.begin(), "tovalune-player");
    return ParsePlayerOptions(static_cast<int>(args.size()), args.data(), o, error);
}
}  // namespace

TEST(PlayerOptions, ReadsEveryOption)
{
    PlayerOptions o;
    std::string error;
    // Mixes the spellings on purpose: a value after a space, a value after an equals sign, a value
    // that starts with a dash (-6) and a switch without a value (--timing) directly before another
    // option. After the bare -- even --odd.flac counts as a file.
    ASSERT_TRUE(Parse({"--video",  "a.mp4",  "--out=frames", "--fps",     "25",         "--size",   "640x480",
                       "--preset", "3",      "--start",      "1.5",       "--duration", "2",        "--frames",
                       "7",        "--gain", "-6",           "--latency", "40",         "--timing", "--module",
                       "m.dll",    "x.wav",  "--",           "--odd.flac"},
                      o, error))
        << error;
    EXPECT_EQ(o.videoPath, "a.mp4");
    EXPECT_EQ(o.outDir, "frames");
    EXPECT_EQ(o.fps, 25);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.preset, 3);
    EXPECT_DOUBLE_EQ(o.start, 1.5);
    EXPECT_DOUBLE_EQ(o.duration, 2.0);
    EXPECT_EQ(o.frames, 7);
    EXPECT_FLOAT_EQ(o.gainDb, -6.0f);
    EXPECT_EQ(o.latencyMs, 40);
    EXPECT_TRUE(o.timing);
    EXPECT_EQ(o.modulePath, "m.dll");
    EXPECT_EQ(o.files, (std::vector<std::string>{"x.wav", "--odd.flac"}));

    EXPECT_FALSE(o.transparent);
    ASSERT_TRUE(Parse({"--transparent", "--out", "f"}, o, error)) << error;
    EXPECT_TRUE(o.transparent);

    // The same object held 25 frames a second, 640x480 and an output folder from the calls above.
    // An empty list must bring back 30 and 1920x1080 and make Offline() false again.
    ASSERT_TRUE(Parse({}, o, error));
    EXPECT_EQ(o.fps, 30);
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.height, 1080);
    EXPECT_FALSE(o.Offline());

    ASSERT_TRUE(Parse({"--capture", "Monitor of X"}, o, error));
    EXPECT_TRUE(o.capture);
    EXPECT_EQ(o.captureDevice, "Monitor of X");
    // The word after --capture is an option here, so it is not taken as the device name, and the
    // name from the call before must be gone.
    ASSERT_TRUE(Parse({"--capture", "--frames", "3"}, o, error));
    EXPECT_TRUE(o.capture);
    EXPECT_EQ(o.captureDevice, "");
}

TEST(PlayerOptions, RejectsBadInputWithOneMessage)
{
    // mentions is a piece of text the message must contain, not the whole message, so the wording
    // around it may change.
    struct Case {
        std::vector<const char*> args;
        const char* mentions;
    } cases[] = {
        {{"--nope"}, "unknown option --nope"},
        {{"--fps"}, "--fps needs a value"},
        {{"--fps", "0"}, "--fps"},
        {{"--fps", "30x"}, "--fps"},
        {{"--fps", "241"}, "--fps"},
        {{"--size", "800"}, "--size"},
        {{"--size", "8x600"}, "--size"},
        {{"--size", "800x600x2"}, "--size"},
        {{"--video", "v.mp4", "--size", "801x600"}, "even"},
        {{"--preset", "5"}, "--preset"},
        {{"--preset", "-1"}, "--preset"},
        {{"--start", "-1"}, "--start"},
        {{"--start", "nan"}, "--start"},
        {{"--duration", "0"}, "--duration"},
        {{"--frames", "0"}, "--frames"},
        {{"--gain", "loud"}, "--gain"},
        {{"--latency", "5000"}, "--latency"},
        {{"--help=yes"}, "takes no value"},
        {{"--capture", "--video", "v.mp4"}, "--capture"},
        {{"--capture", "--", "a.wav"}, "--capture"},
        {{"--video", ""}, "--video"},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, so a message left by an earlier case cannot satisfy a later
        // one.
        PlayerOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, o, error)) << c.args.front();
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        // The message must hold no line break at all, not even at its end; the program's own tests
        // count exactly one line on stderr.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(PlayerOptions, ReadsTheVideoChoices)
{
    PlayerOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--video", "a.webm", "--codec", "av1", "--crf", "30", "--encoder-preset", "slow", "--overwrite",
                       "--png-level", "9", "--fullscreen"},
                      o, error))
        << error;
    EXPECT_EQ(o.codec, "av1");
    EXPECT_EQ(o.crf, 30);
    EXPECT_EQ(o.encoderPreset, "slow");
    EXPECT_TRUE(o.overwrite);
    EXPECT_EQ(o.pngLevel, 9);
    EXPECT_TRUE(o.fullscreen);
    // The first element spells out its type so that the element type of the braced list can be
    // deduced; the others are converted to it. 64 and 10 are refused, while 30 and 9 were accepted
    // above.
    for (std::vector<const char*> args : {std::vector<const char*>{"--codec", "mpeg2"},
                                          {"--crf", "64"},
                                          {"--png-level", "10"},
                                          {"--encoder-preset", ""}}) {
        EXPECT_FALSE(Parse(args, o, error)) << args[0];
        EXPECT_NE(error.find(args[0]), std::string::npos) << error;
    }
}

// The look: proportional unless asked otherwise, in any spelling the
// options take; anything else is refused.
TEST(PlayerOptions, ReadsTheLook)
{
    // given tells a chosen look from the default: an empty list and --look proportional both end
    // in lookProportional, but only the second sets lookGiven. When the option is repeated, the
    // last one counts.
    struct Case {
        std::vector<const char*> args;
        int look;
        bool given;
    } cases[] = {
        {{}, lookProportional, false},
        {{"--look", "classic"}, lookClassic, true},
        {{"--look=classic"}, lookClassic, true},
        {{"--look", "proportional"}, lookProportional, true},
        {{"--look", "classic", "--look", "proportional"}, lookProportional, true},
    };
    for (const Case& c : cases) {
        PlayerOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, o, error)) << error;
        // The first case has no arguments, and back() on an empty vector is undefined, hence the
        // placeholder.
        EXPECT_EQ(o.look, c.look) << (c.args.empty() ? "(none)" : c.args.back());
        EXPECT_EQ(o.lookGiven, c.given);
    }
    // The names are case-sensitive, a number does not stand for a look, and an empty value is an
    // error and not the default.
    for (const char* bad : {"Classic", "new", "1", ""}) {
        PlayerOptions o;
        std::string error;
        EXPECT_FALSE(Parse({"--look", bad}, o, error)) << bad;
        EXPECT_NE(error.find("proportional or classic"), std::string::npos) << error;
    }
}
