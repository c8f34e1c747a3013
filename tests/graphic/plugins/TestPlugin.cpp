// Plug-ins for the loader's error paths, one source built in several forms:
//   TP_ISSUPPORTED  exports IsSupported (answers yes)
//   TP_GETPICTURE   exports GetPicture returning TP_RESULT
//   TP_RED          red of the 1 x 1 picture delivered on success
//   TP_LIAR         the header promises 64 x 64 but the bits block holds one row
// The delivered pixel records what the plug-in was given: blue = the
// GetPicture offset, green = the handle's position in IsSupported (low bytes).
#include <windows.h>

#include <cstring>

#include "graphic/SusiePlugin.h"

#define SPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
[[maybe_unused]] LONG handlePosition = -1;
}

SPI_EXPORT int WINAPI GetPluginInfo(int, LPSTR, int) { return 0; }

#ifdef TP_ISSUPPORTED
SPI_EXPORT int WINAPI IsSupported(LPCSTR, DWORD dw)
{
    if (HIWORD(dw) != 0) return 0;
    HANDLE file = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(dw));
    handlePosition = static_cast<LONG>(SetFilePointer(file, 0, nullptr, FILE_CURRENT));
    return 1;
}
#endif

#ifdef TP_GETPICTURE
SPI_EXPORT int WINAPI GetPicture(LPCSTR, LONG_PTR len, UINT flags, HLOCAL* info, HLOCAL* bits, SusieProgressCallback,
                                 LONG_PTR)
{
    if (TP_RESULT != 0 || flags != 0) return TP_RESULT != 0 ? TP_RESULT : 8;
    *info = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 40);
    *bits = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 4);
    auto* h = static_cast<BITMAPINFOHEADER*>(LocalLock(*info));
    h->biSize = 40;
#ifdef TP_LIAR
    h->biWidth = 64;
    h->biHeight = 64;
#else
    h->biWidth = 1;
    h->biHeight = 1;
#endif
    h->biPlanes = 1;
    h->biBitCount = 24;
    LocalUnlock(*info);
    auto* p = static_cast<BYTE*>(LocalLock(*bits));
    p[0] = static_cast<BYTE>(len);
    p[1] = static_cast<BYTE>(handlePosition);
    p[2] = TP_RED;
    LocalUnlock(*bits);
    return 0;
}
#endif
