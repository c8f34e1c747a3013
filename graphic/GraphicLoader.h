// Reads an image file (or an image at an offset inside a container file) into
// a pair of movable local-memory blocks shaped like a Windows DIB: the info
// block (BITMAPINFOHEADER and colour table) and the bits block (rows bottom-up).
#pragma once

#include <windows.h>

class CFile;

class CGraphicLoader {
  public:
    CGraphicLoader();
    virtual ~CGraphicLoader();
    CGraphicLoader(const CGraphicLoader&) = delete;
    CGraphicLoader& operator=(const CGraphicLoader&) = delete;

    // Decodes the image; with a plug-in folder only its Susie plug-ins are
    // used. Every failure throws one ExceptionEx "ErrorMsg=..\nFile=..\nOffset=..";
    // the blocks are then released.
    void Load(const char* path, LONG offset, const char* plugInDirectory);
    // size[0] = width, size[1] = height; 1 on success, 0 without an image.
    int GetImageSize(LONG* size);
    // The whole image, top row first, in the layout of a pixel-format code.
    bool CopyPixelsTo(void* destination, LONG pitch, LONG format);
    // Whether CopyPixelsTo would succeed for that code (blocks agree with their header).
    bool CanCopyPixels(LONG format);

    // Each returns false when the data is not of its format and true when
    // both blocks hold the image; a file of the format that cannot be read throws.
    bool ReadBmp(CFile& file);
    bool ReadJpeg(CFile& file);
    bool ReadPng(CFile& file);
    bool ReadTga(CFile& file);
    bool ReadWithPlugIns(CFile& file, const char* plugInDirectory);

    HLOCAL infoBlock = nullptr;
    HLOCAL bitsBlock = nullptr;

  private:
    void FreeBlocks();
    bool CopyPixelsTo(void* destination, LONG pitch, LONG format, bool dryRun);
};

// Allocates both blocks movable and stores them in the loader at once.
// Returns false when either allocation fails (a block made stays in the loader).
bool AllocateImageBlocks(CGraphicLoader& loader, SIZE_T infoBytes, SIZE_T bitsBytes);

// Fills a 40-byte header for a bottom-up image made by a built-in reader.
void FillInfoHeader(BITMAPINFOHEADER* header, LONG width, LONG height, WORD bitCount, DWORD sizeImage);
