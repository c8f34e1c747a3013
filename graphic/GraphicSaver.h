// Writes a caller's pixel array as a BMP, JPEG, PNG or TGA file.
#pragma once

#include <windows.h>

#include "graphic/GraphicTypes.h"

class CFile;

// Converted rows, bottom row of the picture first; owned by the saver for one call.
struct SaveBuffer {
    BYTE* data;
    LONG size;  // pitch x height
    LONG pitch;
    LONG width;
    LONG height;
    LONG format;  // 41 (8-bit), 20 (24-bit) or 21 (32-bit)
    const RGBQUAD* palette;
};

class CGraphicSaver {
  public:
    CGraphicSaver() = default;
    virtual ~CGraphicSaver() = default;

    // Bytes written, 0 when nothing was written. The file is written under a
    // temporary name beside it and renamed over it only when every write and
    // the close succeeded, so a failed save leaves an existing file as it was.
    // Never throws.
    LONG Save(const char* path, const GraphicSaveOptions* options, const GraphicImage* image);

    // Converts to 8, 24 or 32 bits; false for an unsupported depth/format pair.
    bool ConvertForSave(const GraphicSaveOptions& options, const GraphicImage& image, const BYTE* const* rows,
                        SaveBuffer* result);

    // Each false when a write failed or the encoder reported an error.
    bool WriteBmp(CFile& file, const SaveBuffer& buffer);
    bool WriteJpeg(CFile& file, SaveBuffer& buffer, bool progressive, int quality);
    bool WritePng(CFile& file, const SaveBuffer& buffer);
    bool WriteTga(CFile& file, const SaveBuffer& buffer);
};

// Text written into the author comments of TGA files.
extern const char* const tgaAuthorComment;
