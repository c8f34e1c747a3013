// The window's pieces that need no window: the key table, the capture ring.
#include "tools/player/CaptureBuffer.h"
#include "tools/player/KeyTable.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvlplayer;

TEST(KeyTable, EveryKey)
{
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        bool live;
        WindowAction action;
        int preset;
    } cases[] = {
        {SDLK_1, KMOD_NONE, false, WindowAction::Preset, 0},
        {SDLK_5, KMOD_NONE, true, WindowAction::Preset, 4},
        {SDLK_6, KMOD_NONE, false, WindowAction::None, -1},
        {SDLK_f, KMOD_NONE, false, WindowAction::Fullscreen, -1},
        {SDLK_RETURN, KMOD_LALT, true, WindowAction::Fullscreen, -1},
        {SDLK_RETURN, KMOD_NONE, false, WindowAction::None, -1},
        {SDLK_s, KMOD_LCTRL, false, WindowAction::Screenshot, -1},
        {SDLK_s, KMOD_RCTRL, true, WindowAction::Screenshot, -1},
        {SDLK_s, KMOD_NONE, false, WindowAction::Stop, -1},
        {SDLK_s, KMOD_NONE, true, WindowAction::None, -1},
        {SDLK_q, KMOD_NONE, true, WindowAction::Quit, -1},
        {SDLK_ESCAPE, KMOD_NONE, false, WindowAction::Quit, -1},
        {SDLK_SPACE, KMOD_NONE, false, WindowAction::PauseResume, -1},
        {SDLK_SPACE, KMOD_NONE, true, WindowAction::None, -1},
        {SDLK_LEFT, KMOD_NONE, false, WindowAction::SeekBack, -1},
        {SDLK_RIGHT, KMOD_NONE, false, WindowAction::SeekForward, -1},
        {SDLK_RIGHT, KMOD_NONE, true, WindowAction::None, -1},
    };
    for (const Case& c : cases) {
        WindowCommand w = KeyCommand(c.key, c.mod, c.live);
        EXPECT_EQ(w.action, c.action) << SDL_GetKeyName(c.key) << " mod " << c.mod << " live " << c.live;
        EXPECT_EQ(w.preset, c.preset) << SDL_GetKeyName(c.key);
    }
}

TEST(CaptureBuffer, OldestFirstWithSilenceBefore)
{
    CaptureBuffer ring(4);
    const float* out = ring.Ordered();
    EXPECT_EQ(std::vector<float>(out, out + 8), std::vector<float>(8, 0.0f));
    const float a[] = {1, -1, 2, -2, 3, -3};
    ring.Push(a, 3);
    out = ring.Ordered();
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{0, 0, 1, -1, 2, -2, 3, -3}));
    const float b[] = {4, -4, 5, -5, 6, -6};
    ring.Push(b, 3);  // wraps: the two oldest are gone
    out = ring.Ordered();
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{3, -3, 4, -4, 5, -5, 6, -6}));
    EXPECT_EQ(ring.Frames(), 4u);
}
