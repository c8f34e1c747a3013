// The published entry points of a Susie 32-bit import plug-in (".spi").
#pragma once

#include <windows.h>

// Progress callback: nonzero asks the plug-in to stop.
using SusieProgressCallback = int(WINAPI*)(int num, int denom, LONG_PTR data);

extern "C" {
using GetPluginInfoProc = int(WINAPI*)(int infoNumber, LPSTR buffer, int bufferLength);
// dw: a file handle positioned at the image when its high 16 bits are 0,
// otherwise the address of the file's first 2 KB.
using IsSupportedProc = int(WINAPI*)(LPCSTR fileName, DWORD dw);
// flags & 7 == 0: buf is a file name and len the image's offset in it.
// On success *info and *bits receive LocalAlloc'ed blocks (BITMAPINFO, DIB rows).
using GetPictureProc = int(WINAPI*)(LPCSTR buf, LONG_PTR len, UINT flags, HLOCAL* info, HLOCAL* bits,
                                    SusieProgressCallback progress, LONG_PTR data);
}

// GetPicture results.
enum : int {
    SPI_SUCCESS = 0,
    SPI_NOT_IMPLEMENTED = -1,
    SPI_ABORTED = 1,
    SPI_UNKNOWN_FORMAT = 2,
    SPI_BROKEN_DATA = 3,
    SPI_NO_MEMORY = 4,
    SPI_MEMORY_ERROR = 5,
    SPI_FILE_READ_ERROR = 6,
    SPI_INTERNAL_ERROR = 8,
};
