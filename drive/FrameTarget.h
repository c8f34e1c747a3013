// The player's own device context for offline frames: a memory DC with a
// top-down 32-bit DIB section selected into it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tvldrive {

class FrameTarget {
  public:
    FrameTarget() = default;
    ~FrameTarget();
    FrameTarget(const FrameTarget&) = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    bool Create(int width, int height);
    void Clear();
    HDC Dc() const { return dc; }
    RECT* Rect() { return &rect; }
    const std::uint32_t* Pixels() const { return bits; }
    int Width() const { return width; }
    int Height() const { return height; }

  private:
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    std::uint32_t* bits = nullptr;
    int width = 0, height = 0;
    RECT rect{};
};

}  // namespace tvldrive
