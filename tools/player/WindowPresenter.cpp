/*
 * Puts finished 32-bit frames on the screen by one of two paths, chosen while the window is
 * opened: a streaming texture drawn by an SDL renderer, or a copy into the window's surface when
 * that renderer would draw on the processor. StartVideo has to succeed before Open, and Open
 * before anything that touches the window. Size events then go through HandleEvent, which keeps
 * the stored size and the texture in step. Present takes a picture only if it matches the current
 * size, so callers must resize their frames after a reported change.
 */
#include "tools/player/WindowPresenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tvlplayer {

namespace {

// Whether the renderer draws on the processor: SDL's own software renderer,
// or OpenGL through Mesa's software rasterizers (no GPU, or none for this
// display, as under Xvfb).
bool DrawsInSoftware(const SDL_RendererInfo& info)
{
    if (info.flags & SDL_RENDERER_SOFTWARE) return true;
    // The prefix also takes in "opengles2". Other renderers, or a string that cannot be read
    // below, give false and so keep the renderer.
    if (!info.name || std::strncmp(info.name, "opengl", 6) != 0) return false;
    // The renderer's context is current on this thread once it is made.
    using GetString = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned glRenderer = 0x1F01;
    const unsigned char* name = getString ? getString(glRenderer) : nullptr;
    if (!name) return false;
    const char* text = reinterpret_cast<const char*>(name);
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(text, soft)) return true;
    return false;
}

}  // namespace

void BandCopy::Copy(void* to, std::ptrdiff_t toPitch, const void* from, std::ptrdiff_t fromPitch, std::size_t rowBytes,
                    int rows)
{
    auto* dst = static_cast<std::uint8_t*>(to);
    const auto* src = static_cast<const std::uint8_t*>(from);
    auto copyBand = [&](int band, int count) {
        // Each band starts where the one before ends, so the remainder loses no row: 10 rows in 4
        // bands split at 0, 2, 5, 7 and 10.
        const int first = static_cast<int>(static_cast<long>(rows) * band / count);
        const int end = static_cast<int>(static_cast<long>(rows) * (band + 1) / count);
        for (int y = first; y < end; ++y) std::memcpy(dst + y * toPitch, src + y * fromPitch, rowBytes);
    };
    // Below a megapixel one thread is quicker than waking others.
    if (rowBytes * static_cast<std::size_t>(rows) < (std::size_t{4} << 20)) {
        // 1280×720 at 4 bytes a pixel is 3,686,400 bytes, under the limit of 4,194,304; 1920×1080
        // with 8,294,400 is split.
        copyBand(0, 1);
        return;
    }
    bands.Run(copyBand);
}

WindowPresenter::~WindowPresenter()
{
    // Reverse order of creation; an Open that failed halfway leaves null members, which are
    // skipped.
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
            // Undoes the SDL_Init that succeeded, so a false return leaves no video running.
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
    // Second try for systems where asking for vsync makes creation fail.
    if (window && !renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!window || !renderer) {
        error = SDL_GetError();
        return false;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    rendererName = info.name ? info.name : "";
    // The window may not get the size asked for, and the texture and Present's check need the real
    // one.
    SDL_GetWindowSize(window, &width, &height);
    windowedWidth = width;
    windowedHeight = height;
    // A window with a renderer has no surface of its own: the renderer goes
    // (unless one was asked for by name in SDL_RENDER_DRIVER).
    useSurface = DrawsInSoftware(info) && !std::getenv("SDL_RENDER_DRIVER");
    if (useSurface) {
        // Not earlier, because DrawsInSoftware reads the GL string through this renderer's
        // context.
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        // Else SDL backs the surface with a texture of a renderer of its own.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!SDL_GetWindowSurface(window)) {
            error = SDL_GetError();
            return false;
        }
    } else {
        vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (!texture) {
            error = SDL_GetError();
            return false;
        }
    }
    // The new size arrives later as an event, and HandleEvent then replaces the texture made
    // above.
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
    // Fullscreen sizes are kept out, so the windowed size outlasts a spell in fullscreen.
    if (!fullscreen) {
        windowedWidth = w;
        windowedHeight = h;
    }
    resized = true;
    if (useSurface) return true;  // SDL makes the window's surface anew
    // A texture's size is fixed, so it is replaced; if that fails the member is null, which the
    // destructor accepts.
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
    // Flipped before SDL is called, so the size event that follows is judged by the new state.
    fullscreen = !fullscreen;
    SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void WindowPresenter::SetTitle(const std::string& title) { SDL_SetWindowTitle(window, title.c_str()); }

const char* WindowPresenter::PathName() const { return useSurface ? "window surface" : rendererName.c_str(); }

void WindowPresenter::Present(const std::uint32_t* pixels, int pw, int ph)
{
    if (useSurface) {
        // Fetched for every frame, since a resize invalidates the earlier surface.
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (!surface) return;
        if (pixels && pw == surface->w && ph == surface->h) {
            const Uint32 format = surface->format->format;
            auto* to = static_cast<std::uint8_t*>(surface->pixels);
            const std::size_t row = static_cast<std::size_t>(pw) * 4;
            // Both formats lay out the colours as the source does and differ only in the top byte,
            // so rows can be copied unconverted.
            if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
                copier.Copy(to, surface->pitch, pixels, static_cast<std::ptrdiff_t>(row), row, ph);
            } else {
                SDL_ConvertPixels(pw, ph, SDL_PIXELFORMAT_ARGB8888, pixels, pw * 4, format, to, surface->pitch);
            }
        }
        SDL_UpdateWindowSurface(window);
        return;
    }
    // Without fitting pixels the upload is skipped and the texture is drawn again as it stands.
    if (pixels && pw == width && ph == height) SDL_UpdateTexture(texture, nullptr, pixels, pw * 4);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

double WindowPresenter::FrameSeconds() const
{
    SDL_DisplayMode mode{};
    // 144 Hz gives about 6.9 ms; 60, 30 or an unknown 0 give 1/60 s.
    if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 60) return 1.0 / mode.refresh_rate;
    return 1.0 / 60;
}

}  // namespace tvlplayer
