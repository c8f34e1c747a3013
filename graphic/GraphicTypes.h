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

// Pixel layouts by their Direct3D format numbers; multi-byte pixels are
// little-endian words.
enum : LONG {
    PIXEL_R8G8B8 = 20,
    PIXEL_A8R8G8B8 = 21,
    PIXEL_X8R8G8B8 = 22,
    PIXEL_R5G6B5 = 23,
    PIXEL_X1R5G5B5 = 24,
    PIXEL_A1R5G5B5 = 25,
    PIXEL_A4R4G4B4 = 26,
    PIXEL_R3G3B2 = 27,
    PIXEL_A8R3G3B2 = 29,
    PIXEL_X4R4G4B4 = 30,
    PIXEL_P8 = 41,
};

// A caller's pixel array handed to the image writer.
struct GraphicImage {
    const void* pixels;  // first byte of the first row in memory
    LONG size;           // total bytes (not used by the writer)
    LONG pitch;          // bytes from one row to the next
    LONG width;
    LONG height;
    LONG format;             // pixel-format code
    const RGBQUAD* palette;  // 256 entries, needed for PIXEL_P8
    LONG topDown;            // nonzero: the first row in memory is the top row
};
