// Records the image writer takes from its callers.
#pragma once

#include <windows.h>

// File formats and output depths of GraphicSaveOptions.
enum : LONG {
    GRAPHIC_FORMAT_BMP = 10,
    GRAPHIC_FORMAT_JPEG = 20,
    GRAPHIC_FORMAT_PNG = 30,
    GRAPHIC_FORMAT_TGA = 40,
};
enum : LONG {
    GRAPHIC_DEPTH_8 = 10,
    GRAPHIC_DEPTH_24 = 30,
    GRAPHIC_DEPTH_32 = 40,
};

struct GraphicSaveOptions {
    LONG format;       // 10 BMP, 20 JPEG, 30 PNG, 40 TGA
    LONG depth;        // 10 8-bit indexed, 30 24-bit, 40 32-bit
    LONG progressive;  // JPEG only
    LONG quality;      // JPEG only, 0..100
};
