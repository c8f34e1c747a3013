// The window mode under SDL's headless drivers.
#include "tools/player/Player.h"
#include "tools/player/PlayerConfig.h"

#include "PlayerTestSupport.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

using namespace tvlplayer;

namespace {

// Runs the window mode as a whole, either in this process through RunWindow or as a separate
// program where the exit code and error text matter. In-process tests steer the run through
// WindowHooks: onFrame queues keys or resizes the window at chosen frames, onLevel records the
// levels, and the hooks' fields are checked after RunWindow returns. Keys go through SDL's event
// queue, so they act only when the loop reads them. Drivers are chosen by environment variables,
// which last for the whole process and must be set before the run starts.
void PushKey(SDL_Keycode key, Uint16 mod = KMOD_NONE)
{
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = key;
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
}

// The size counts as given by the user. The test of remembered settings builds its second set of
// options without this helper, because there the size has to come from the settings file.
PlayerOptions WindowOptions()
{
    PlayerOptions o;
    o.width = 320;
    o.height = 240;
    o.sizeGiven = true;
    o.modulePath = playertest::ModulePath();
    return o;
}

}  // namespace

TEST(WindowMode, RunsHeadlessWithPresetChangesAndKeys)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    PlayerOptions o = WindowOptions();
    o.frames = 300;
    PlayerInput playlist;
    std::string error;
    ASSERT_EQ(LoadInput(o, playlist, error), 0) << error;

    // Frame number to key. Space at 120 pauses and at 150 resumes, S at 170 stops, and Space at
    // 200 starts again, which gives the states 2, 1, 2, 0, 2 expected below. Fullscreen is asked
    // for twice, at 250 and 260, ahead of the resize at 280.
    const std::map<long, std::pair<SDL_Keycode, Uint16>> script = {
        {40, {SDLK_4, KMOD_NONE}},      {80, {SDLK_2, KMOD_NONE}},  {120, {SDLK_SPACE, KMOD_NONE}},
        {150, {SDLK_SPACE, KMOD_NONE}}, {170, {SDLK_s, KMOD_NONE}}, {200, {SDLK_SPACE, KMOD_NONE}},
        {220, {SDLK_RIGHT, KMOD_NONE}}, {240, {SDLK_5, KMOD_NONE}}, {250, {SDLK_RETURN, KMOD_LALT}},
        {260, {SDLK_f, KMOD_NONE}},     {270, {SDLK_1, KMOD_NONE}},
    };
    WindowHooks hooks;
    std::vector<int> states;
    // The window exists only once RunWindow has opened it, so hooks.window is read inside the
    // call, through the reference. For the same reason hooks must outlive the run.
    hooks.onFrame = [&](long frame) {
        auto it = script.find(frame);
        if (it != script.end()) PushKey(it->second.first, it->second.second);
        if (frame == 100) PushKey(SDLK_s, KMOD_LCTRL);  // screenshot, not stop
        if (frame == 280) SDL_SetWindowSize(static_cast<SDL_Window*>(hooks.window), 400, 300);
    };
    // Levels arrive repeatedly with the same state; only changes are kept, so the list does not
    // depend on how many levels a state lasted.
    hooks.onLevel = [&](const TimedLevel& level) {
        if (states.empty() || states.back() != level.state) states.push_back(level.state);
    };
    // Screenshots land in the working folder.
    std::string shots = playertest::ScratchDir("shots");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(shots.c_str()), 0);
    int rc = RunWindow(o, &playlist, &hooks);
    // The working folder belongs to the whole process, so it is restored before rc is checked. A
    // failed run would otherwise leave later tests in the scratch folder.
    ASSERT_EQ(::chdir(here), 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(hooks.framesShown, 300);
    // The window followed the resize, and so did the visualization's window.
    EXPECT_EQ(hooks.width, 400);
    EXPECT_EQ(hooks.height, 300);
    // rfind with position 0 matches only at the start of the name. If the folder cannot be opened,
    // shot stays false and the test fails.
    bool shot = false;
    if (DIR* d = ::opendir(shots.c_str())) {
        while (dirent* e = ::readdir(d)) shot = shot || std::string(e->d_name).rfind("tovalune-", 0) == 0;
        ::closedir(d);
    }
    EXPECT_TRUE(shot);
    // The title bar followed the keys: preset 4 (the default) at the start, then 4, 2, 5, 1 pressed.
    EXPECT_EQ(hooks.presetsShown, (std::vector<int>{4, 3, 1, 4, 0}));
    // Playing, paused, playing, stopped, playing again.
    EXPECT_EQ(states, (std::vector<int>{2, 1, 2, 0, 2}));
}

// SDL's disk audio driver serves a raw file as the capture device, so a known tone passes through
// the live path and comes out in the level hook. No playlist is loaded; RunWindow gets a null one
// together with the capture option.
TEST(WindowMode, LiveCaptureReadsTheDiskDriver)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    std::string dir = playertest::ScratchDir("capture");
    std::string raw = dir + "/in.raw";
    // Five seconds of a sine at bin 100's centre, float stereo at 48 toneHz.
    const double hz = 100.0 * 48000 / 2048;
    {
        // The file has no header, so its layout must be just what the capture expects: two floats
        // per frame. The tone is 100 * 48000 / 2048 = 2343.75 Hz. Closing the file flushes the
        // last samples before the player reads them.
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 48000 * 5; ++i) {
            float s = 0.01f * static_cast<float>(std::sin(2 * M_PI * hz * i / 48000));  // below saturation
            float frame[2] = {s, s};
            std::fwrite(frame, sizeof frame, 1, f);
        }
        std::fclose(f);
    }
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", raw.c_str(), 1);
    ::setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    PlayerOptions o = WindowOptions();
    o.capture = true;
    o.frames = 60;
    WindowHooks hooks;
    // Sixty frames of at least 15 ms stretch the run to 0.9 s or more, giving captured audio time
    // to arrive.
    hooks.onFrame = [](long) { SDL_Delay(15); };
    // Both start at -1, a value neither check accepts, so the test fails if no level ever arrives.
    int peak = -1, lastState = -1;
    hooks.onLevel = [&](const TimedLevel& level) {
        // The distance from the start of the array is the index of the strongest of 1024 values.
        // Each level overwrites the last, so the final one is judged. Bin 100 is expected at index
        // 99, one below its bin number.
        peak = static_cast<int>(std::max_element(level.frequency[0], level.frequency[0] + 1024) - level.frequency[0]);
        lastState = level.state;
    };
    int rc = RunWindow(o, nullptr, &hooks);
    ::unsetenv("SDL_DISKAUDIOFILEIN");
    ::unsetenv("SDL_DISKAUDIOFILE");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Checked only after the audio variables are put back, since a failed ASSERT leaves the test
    // at once.
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(hooks.framesShown, 60);
    EXPECT_EQ(lastState, 2);
    EXPECT_EQ(peak, 99);  // the captured sine, analysed like a file's
}

// Runs the program in its own process with a video driver name SDL does not know, so starting
// video fails. The user must get exit code 1 and a message naming both options that work without a
// window.
TEST(WindowMode, WithoutADisplayPointsToTheOfflineOptions)
{
    auto r = playertest::RunPlayerProgram("--frames 2", "SDL_VIDEODRIVER=nosuchdriver");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--video"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--out"), std::string::npos) << r.err;
}

TEST(WindowMode, InvisibleFallbackDriversCountAsNoDisplay)
{
    // SDL quietly falls back to an off-screen driver when nothing is there.
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "a display is present";
    // Other tests set SDL_VIDEODRIVER to dummy in this process and the child would inherit it.
    // Removing it lets SDL choose a driver by itself.
    auto r = playertest::RunPlayerProgram("--frames 2", "env -u SDL_VIDEODRIVER");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--video"), std::string::npos) << r.err;
}

// The window keeps the preset chosen and its size in the settings file and
// starts from them next time; the command line still wins.
TEST(WindowMode, RemembersPresetAndSize)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The settings folder is redirected before the first run, which keeps the test away from the
    // user's own settings file.
    std::string home = playertest::ScratchDir("remember");
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    PlayerOptions o = WindowOptions();
    o.frames = 20;
    PlayerInput playlist;
    std::string error;
    ASSERT_EQ(LoadInput(o, playlist, error), 0) << error;
    WindowHooks first;
    // Key 3 selects preset index 2. The resize at frame 10 leaves further frames of the 20 in
    // which its event can be handled.
    first.onFrame = [&](long frame) {
        if (frame == 5) PushKey(SDLK_3);
        if (frame == 10) SDL_SetWindowSize(static_cast<SDL_Window*>(first.window), 352, 288);
    };
    ASSERT_EQ(RunWindow(o, &playlist, &first), 0);
    EXPECT_EQ(first.presetsShown, (std::vector<int>{4, 2}));
    std::string conf = playertest::ReadFile(home + "/tovalune/player.conf");
    EXPECT_NE(conf.find("window-preset = 2\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("window-size = 352x288\n"), std::string::npos) << conf;

    // As the program does it: the settings file fills in what the command line left open.
    PlayerConfig config;
    ASSERT_TRUE(LoadPlayerConfig(PlayerConfigPath(), config, error)) << error;
    // Built from defaults, with preset and size left open, so that the saved 2 and 352x288 can
    // fill them in.
    PlayerOptions next;
    next.modulePath = playertest::ModulePath();
    next.frames = 3;
    ApplyPlayerConfig(config, next);
    WindowHooks second;
    ASSERT_EQ(RunWindow(next, &playlist, &second), 0);
    EXPECT_EQ(second.presetsShown, (std::vector<int>{2}));
    EXPECT_EQ(second.width, 352);
    EXPECT_EQ(second.height, 288);

    // Starts from options that already hold the saved preset 2, then replaces it. Index 0 is a
    // real choice, the first preset, and must not be taken for unset.
    PlayerOptions given = next;
    given.preset = 0;
    WindowHooks third;
    ASSERT_EQ(RunWindow(given, &playlist, &third), 0);
    EXPECT_EQ(third.presetsShown, (std::vector<int>{0}));
}

// The window starts in the look asked for (proportional unless told) and L
// switches between the two.
TEST(WindowMode, LookKeySwitchesTheLook)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    PlayerOptions o = WindowOptions();
    o.frames = 12;
    PlayerInput playlist;
    std::string error;
    ASSERT_EQ(LoadInput(o, playlist, error), 0) << error;
    struct Case {
        int look;
        std::vector<int> shown;
    } cases[] = {
        {lookProportional, {lookProportional, lookClassic, lookProportional}},
        {lookClassic, {lookClassic, lookProportional, lookClassic}},
    };
    for (const Case& c : cases) {
        o.look = c.look;
        WindowHooks hooks;
        // Two presses give three looks: the starting one, the other, and the first again. Running
        // from both starting looks shows that the option is obeyed and that L switches either way.
        hooks.onFrame = [&](long frame) {
            if (frame == 4 || frame == 8) PushKey(SDLK_l);
        };
        ASSERT_EQ(RunWindow(o, &playlist, &hooks), 0);
        EXPECT_EQ(hooks.looksShown, c.shown) << LookName(c.look);
    }
}

TEST(WindowMode, CaptureWithoutAnAudioServerSaysWhatToStart)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    // The unknown audio driver name plays the part of a missing sound server. Video uses the dummy
    // driver, so the failure comes from audio and not from the display.
    auto r = playertest::RunPlayerProgram("--capture --frames 2 --module '" + playertest::ModulePath() + "'",
                                          "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=nosuchserver");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("start PulseAudio or PipeWire"), std::string::npos) << r.err;
}

// On a machine without sound (no card, no sound server) SDL's ALSA backend
// made libasound print its own error lines; only the player's line stays.
TEST(WindowMode, NoSoundPrintsNoAlsaLines)
{
    if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
    playertest::OwnRegistry();
    struct stat st {};
    // Without /dev/snd there are no ALSA devices. Where it exists the player may open sound
    // successfully, so its own error line is expected only on a soundless machine.
    const bool soundless = ::stat("/dev/snd", &st) != 0;
    const std::string module = " --module '" + playertest::ModulePath() + "'";
    struct Case {
        std::string args;
        const char* withoutSound;  // the player's own line on a machine without sound
    } cases[] = {
        {"--frames 3" + module, "no sound ("},
        {"--capture --frames 3" + module, "cannot open the capture device ("},
        {"--list-devices", ""},
    };
    for (const Case& c : cases) {
        // SDL_AUDIODRIVER is removed so that SDL tries its real audio backends; an inherited dummy
        // driver would never reach ALSA.
        auto r = playertest::RunPlayerProgram(c.args, "env -u SDL_AUDIODRIVER SDL_VIDEODRIVER=dummy");
        EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << c.args << "\n" << r.err;
        if (soundless) {
            EXPECT_NE(r.err.find(c.withoutSound), std::string::npos) << c.args << "\n" << r.err;
        }
    }
}
