// The window on the screen: SDL's window, the title bar, fullscreen, and
// the picture presented each frame: through SDL's renderer and a streaming
// texture where the GPU draws it, else straight into the window's own
// surface (X11 shares it with the server), which spares a software GL
// several copies of every frame.
#pragma once

#include "tools/player/BandThreads.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvlplayer {

// Copies rows of 32-bit pixels split in bands over a few threads (a 4K
// frame is 33 MB: one thread alone takes several milliseconds).
class BandCopy {
  public:
    explicit BandCopy(int threads) : bands(threads) {}
    void Copy(void* to, std::ptrdiff_t toPitch, const void* from, std::ptrdiff_t fromPitch, std::size_t rowBytes,
              int rows);

  private:
    BandThreads bands;
};

class WindowPresenter {
  public:
    WindowPresenter() = default;
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // SDL's video (a window system, not its invisible drivers unless asked
    // for by name in SDL_VIDEODRIVER). False with the reason.
    static bool StartVideo(std::string& reason);

    bool Open(int width, int height, bool fullscreen, std::string& error);
    // Follows a size change; false with `error` when the texture cannot follow.
    bool HandleEvent(const SDL_Event& event, bool& resized, std::string& error);
    void ToggleFullscreen();
    bool Fullscreen() const { return fullscreen; }
    void SetTitle(const std::string& title);
    // Shows 0xAARRGGBB pixels when they have the window's size.
    void Present(const std::uint32_t* pixels, int width, int height);

    SDL_Window* Window() const { return window; }
    int Width() const { return width; }
    int Height() const { return height; }
    // The size the window has when not fullscreen.
    int WindowedWidth() const { return windowedWidth; }
    int WindowedHeight() const { return windowedHeight; }
    bool Vsync() const { return vsync; }
    // "surface" or the renderer's name.
    const char* PathName() const;
    // One display refresh (1/60 s when unknown or slower).
    double FrameSeconds() const;

  private:
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool useSurface = false;
    BandCopy copier{4};
    std::string rendererName;
    int width = 0, height = 0, windowedWidth = 0, windowedHeight = 0;
    bool vsync = false, fullscreen = false;
};

}  // namespace tvlplayer
