#include "tools/player/WindowPresenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tvlplayer {

WindowPresenter::~WindowPresenter()
{
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
}

bool WindowPresenter::StartVideo(std::string& reason)
{
    // Without a display SDL falls back to its invisible drivers; a window
    // nobody can see is only wanted when asked for by name (tests do).
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    const bool invisibleAsked = requested && *requested;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        reason = SDL_GetError();
        return false;
    }
    if (!invisibleAsked) {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
            SDL_Quit();
            reason = "no window system found";
            return false;
        }
    }
    return true;
}

bool WindowPresenter::Open(int w, int h, bool startFullscreen, std::string& error)
{
    window = SDL_CreateWindow("Tovalune", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_RESIZABLE);
    renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
    if (window && !renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!window || !renderer) {
        error = SDL_GetError();
        return false;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    SDL_GetWindowSize(window, &width, &height);
    windowedWidth = width;
    windowedHeight = height;
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) {
        error = SDL_GetError();
        return false;
    }
    if (startFullscreen) ToggleFullscreen();
    return true;
}

bool WindowPresenter::HandleEvent(const SDL_Event& ev, bool& resized, std::string& error)
{
    resized = false;
    if (ev.type != SDL_WINDOWEVENT || ev.window.event != SDL_WINDOWEVENT_SIZE_CHANGED) return true;
    int w = std::max(1, ev.window.data1), h = std::max(1, ev.window.data2);
    if (w == width && h == height) return true;
    width = w;
    height = h;
    if (!fullscreen) {
        windowedWidth = w;
        windowedHeight = h;
    }
    resized = true;
    SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

void WindowPresenter::ToggleFullscreen()
{
    fullscreen = !fullscreen;
    SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void WindowPresenter::SetTitle(const std::string& title) { SDL_SetWindowTitle(window, title.c_str()); }

void WindowPresenter::Present(const std::uint32_t* pixels, int pw, int ph)
{
    if (pixels && pw == width && ph == height) SDL_UpdateTexture(texture, nullptr, pixels, pw * 4);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

double WindowPresenter::FrameSeconds() const
{
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 60) return 1.0 / mode.refresh_rate;
    return 1.0 / 60;
}

}  // namespace tvlplayer
