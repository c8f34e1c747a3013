// The scripted session on Linux, through our own platform layer: loads the
// module (build/bin/Tovalune_Download.dll) as a player would, drives its
// clock and writes the per-frame checksums.
//   tovalune-linux-session MODULE OUT.txt [FRAMES]
#include <windows.h>

#include <PlatformHost.h>

#include <cstdio>
#include <cstdlib>

#include "host/ITovalune_Download.h"
#include "win32/session/Session.h"

namespace {
// Runs the module through a full life: load, class factory, effects object, window, rendered
// frames, release and unload. RenderSession calls SetClock before each frame, so the module's time
// comes from the script, and writes checksums of the DIB section that main created. Failures print
// a message and exit with 1, and teardown checks that no reference to the module remains.
void SetClock(DWORD milliseconds) { HostSetClock(milliseconds); }
// RenderSession calls its flush argument unconditionally, so a function is needed even with
// nothing to do.
void NoFlush() {}

int Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "tovalune-linux-session: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tovalune-linux-session MODULE OUT.txt [FRAMES]\n");
        return 2;
    }
    // A text that atoi reads as 0 renders no frames and leaves an empty list.
    const int frames = argc > 3 ? std::atoi(argv[3]) : session::defaultFrameCount;
    // Set before loading, so the module meets the scripted time from its first call.
    HostUseDrivenClock(session::clockStart);
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) return Fail("LoadLibraryA", HRESULT_FROM_WIN32(GetLastError()));
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) return Fail("GetProcAddress", E_FAIL);
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return Fail("DllGetClassObject", hr);
    IWMPEffects2* effects = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects));
    // Released before hr is checked, so both outcomes drop the factory.
    factory->Release();
    if (FAILED(hr)) return Fail("CreateInstance", hr);
    // As the Windows host does before its session.
    HWND window = HostCreateWindow("Player", 100, 100, 640, 480, nullptr);
    hr = effects->Create(window);
    if (FAILED(hr)) return Fail("Create", hr);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 800;
    // Negative for top-down rows, the order Checksum reads. 800 x 600 holds the largest scripted
    // target, and at 32 bits a row is exactly 800 DWORDs, the stride passed below.
    info.bmiHeader.biHeight = -600;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dc || !dib || !bits) return Fail("CreateDIBSection", E_FAIL);
    HGDIOBJ old = SelectObject(dc, dib);

    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return Fail("fopen", E_FAIL);
    hr = session::RenderSession(effects, dc, static_cast<const DWORD*>(bits), 800, frames, SetClock, NoFlush, out);
    // Closed before hr is examined, since buffered write errors may only appear here.
    if (std::fclose(out) != 0) return Fail("writing the list", E_FAIL);
    if (FAILED(hr)) return Fail("the session", hr);

    // A bitmap must leave the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    effects->Destroy();
    // A count other than zero means something still holds the object.
    if (effects->Release() != 0) return Fail("the last Release", E_FAIL);
    DestroyWindow(window);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"));
    // Must precede FreeLibrary, as the function lies in the module.
    if (!canUnload || canUnload() != S_OK) return Fail("DllCanUnloadNow", S_FALSE);
    FreeLibrary(module);
    return 0;
}
