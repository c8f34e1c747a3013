/*
 * Sets up a bitmap in memory that GDI can draw into while the program reads the same pixels
 * through a plain pointer. Create has to succeed before there are pixels to read or clear.
 */
#include "drive/FrameTarget.h"

#include <cstring>

namespace tvldrive {

FrameTarget::~FrameTarget()
{
    if (dc) {
        // GDI does not delete a bitmap that is still selected into a DC, so the original goes back
        // in before both are deleted.
        if (previous) SelectObject(dc, previous);
        DeleteDC(dc);
    }
    if (bitmap) DeleteObject(bitmap);
}

bool FrameTarget::Create(int w, int h)
{
    dc = CreateCompatibleDC(nullptr);
    if (!dc) return false;
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pv = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pv, nullptr, 0);
    if (!bitmap || !pv) return false;
    previous = SelectObject(dc, bitmap);
    bits = static_cast<std::uint32_t*>(pv);
    width = w;
    height = h;
    rect = RECT{0, 0, w, h};
    Clear();
    return true;
}

void FrameTarget::Clear()
{
    // The cast comes first so the whole product is computed in size_t.
    if (bits) std::memset(bits, 0, static_cast<std::size_t>(width) * height * 4);
}

}  // namespace tvldrive
