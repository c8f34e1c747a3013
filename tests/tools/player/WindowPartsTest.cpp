// The window's pieces that need no window: the key table, the capture ring.
#include "tools/player/KeyTable.h"
#include "tools/player/WindowPresenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tvlplayer;

// Checks three parts of the window mode without running the player's loop: the mapping from key
// presses to commands, the threaded row copy and the presenter. The first two are plain calls
// compared with expected values. The presenter runs on SDL's dummy video driver, and its output is
// read back from the window's surface. The tests share no objects, but the last one changes the
// process environment and shuts SDL down at its end.
TEST(KeyTable, EveryKey)
{
    // Modifier and live flag both change the answer: plain S stops when not live and does nothing
    // when live, while with Ctrl it takes a screenshot. The preset is zero-based, so key 5 expects
    // 4, and it is -1 for every other action.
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
        {SDLK_l, KMOD_NONE, false, WindowAction::Look, -1},
        {SDLK_l, KMOD_NONE, true, WindowAction::Look, -1},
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

// Bands of rows over several threads into a destination with a wider
// pitch: every row lands whole, nothing past a row is touched, above and
// below the size where the helpers start.
TEST(BandCopy, RowsLandWholeWhateverTheBands)
{
    // One row is fewer than 3 or 4 threads, and 7 rows divide evenly among neither. 1100 rows of
    // 4000 bytes make 4.4 MB, the large case.
    for (int threads : {1, 3, 4})
        for (int rows : {1, 7, 1100}) {
            const int width = 1000;
            std::vector<std::uint32_t> from(static_cast<std::size_t>(width) * rows);
            // The odd multiplier gives each index its own 32-bit value, so a shifted or swapped
            // row cannot compare equal.
            for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint32_t>(i * 2654435761u);
            // The three spare pixels of each row, 1000 to 1002, keep the fill value unless a copy
            // writes past the row.
            const int pitch = width + 3;
            std::vector<std::uint32_t> to(static_cast<std::size_t>(pitch) * rows, 0xDEADBEEFu);
            BandCopy copy(threads);
            // The second round uses the same object again, so its threads must be ready for more
            // work after a finished copy. Pitches and row length are in bytes, hence the factors
            // of 4.
            for (int round = 0; round < 2; ++round)
                copy.Copy(to.data(), pitch * 4, from.data(), width * 4, static_cast<std::size_t>(width) * 4, rows);
            bool same = true;
            for (int y = 0; y < rows; ++y) {
                same = same && std::memcmp(&to[static_cast<std::size_t>(y) * pitch],
                                           &from[static_cast<std::size_t>(y) * width], width * 4) == 0;
                for (int x = width; x < pitch; ++x)
                    same = same && to[static_cast<std::size_t>(y) * pitch + x] == 0xDEADBEEFu;
            }
            EXPECT_TRUE(same) << threads << " threads, " << rows << " rows";
        }
}

// Where SDL's renderer draws in software the frame goes straight into the
// window's surface: what is presented is what the surface holds, also after
// a resize and at a size that is copied in bands.
TEST(WindowPresenter, SoftwareRendererPresentsThroughTheWindowSurface)
{
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::unsetenv("SDL_RENDER_DRIVER");
    std::string reason;
    ASSERT_TRUE(WindowPresenter::StartVideo(reason)) << reason;
    {
        // This scope ends the presenter's life before SDL_Quit, so its destructor runs while SDL
        // is still up.
        WindowPresenter presenter;
        std::string error;
        ASSERT_TRUE(presenter.Open(64, 48, false, error)) << error;
        EXPECT_STREQ(presenter.PathName(), "window surface");
        struct Size {
            int w, h;
        } sizes[] = {{64, 48}, {1280, 1024}, {333, 201}};
        for (const Size& s : sizes) {
            // No event loop runs here, so the size change is built by hand and given to
            // HandleEvent before the next Present. The first size equals the opening size and
            // skips this.
            if (s.w != presenter.Width() || s.h != presenter.Height()) {
                SDL_SetWindowSize(presenter.Window(), s.w, s.h);
                SDL_Event ev{};
                ev.type = SDL_WINDOWEVENT;
                ev.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
                ev.window.data1 = s.w;
                ev.window.data2 = s.h;
                bool resized = false;
                ASSERT_TRUE(presenter.HandleEvent(ev, resized, error)) << error;
                EXPECT_TRUE(resized);
            }
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(s.w) * s.h);
            for (std::size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = 0xFF000000u | static_cast<std::uint32_t>((i * 40503u) & 0xFFFFFF);
            presenter.Present(pixels.data(), s.w, s.h);
            // Fetched anew for each size, because a resize invalidates the earlier surface.
            SDL_Surface* surface = SDL_GetWindowSurface(presenter.Window());
            ASSERT_NE(surface, nullptr);
            ASSERT_EQ(surface->w, s.w);
            ASSERT_EQ(surface->h, s.h);
            std::vector<std::uint32_t> shown(pixels.size());
            // The driver chooses the surface's format and pitch, so the pixels are converted to
            // ARGB before comparing. Alpha is then masked off, as a window surface need not keep
            // it.
            ASSERT_EQ(SDL_ConvertPixels(s.w, s.h, surface->format->format, surface->pixels, surface->pitch,
                                        SDL_PIXELFORMAT_ARGB8888, shown.data(), s.w * 4),
                      0);
            bool same = true;
            for (std::size_t i = 0; i < pixels.size(); ++i)
                same = same && (shown[i] & 0xFFFFFF) == (pixels[i] & 0xFFFFFF);
            EXPECT_TRUE(same) << s.w << "x" << s.h;
        }
    }
    SDL_Quit();
}
