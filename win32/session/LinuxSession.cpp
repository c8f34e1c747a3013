// The scripted session on Linux, through our own platform layer and a drive
// session: loads the module (build/bin/Tovalune_Download.dll) as a player
// would, without the registry, and writes the per-frame checksums.
//   tovalune-linux-session MODULE OUT.txt [FRAMES]
#include <windows.h>

#include <PlatformHost.h>

#include <cstdio>
#include <cstdlib>

#include "drive/Session.h"
#include "host/ITovalune_Download.h"
#include "win32/session/Session.h"

namespace {
// RenderScript calls its flush between drawing and checksum, so it needs a function even when
// there is nothing to do.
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
    // Text that is no number reads as 0, and a count of zero or less renders no frame and leaves
    // an empty list.
    const int frames = argc > 3 ? std::atoi(argv[3]) : session::defaultFrameCount;
    // As the Windows host does before its session.
    HWND window = HostCreateWindow("Player", 100, 100, 640, 480, nullptr);
    tvldrive::SessionOptions options;
    options.modulePath = argv[1];
    options.classId = CLSID_Tovalune_Download;
    options.window = window;
    options.clock = tvldrive::ClockMode::Driven;
    // The same value that Script gives frame 0, so the clock does not jump at the first record.
    options.clockStart = session::clockStart;
    tvldrive::Session drive;
    std::string error;
    if (!drive.Open(options, error)) {
        std::fprintf(stderr, "tovalune-linux-session: %s\n", error.c_str());
        return 1;
    }
    tvldrive::FrameTarget target;
    // Holds the script's largest rectangle, preset 3's 800 x 600; smaller ones use its top left
    // corner. The width is also the stride passed to RenderScript below.
    if (!target.Create(800, 600)) return Fail("CreateDIBSection", E_FAIL);

    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return Fail("fopen", E_FAIL);
    HRESULT hr = session::RenderScript([&](LONG preset) { return drive.SetPreset(preset); },
                                       [&](TimedLevel* levels, DWORD clock, RECT* rect) {
                                           return drive.RenderRecord(*levels, clock, target.Dc(), rect);
                                       },
                                       reinterpret_cast<const DWORD*>(target.Pixels()), 800, frames, NoFlush, out);
    // Closed before hr is looked at, so the file is closed after a failed render too, and buffered
    // lines that cannot be written fail the run.
    if (std::fclose(out) != 0) return Fail("writing the list", E_FAIL);
    if (FAILED(hr)) return Fail("the session", hr);

    // The session was opened on this window, so it is closed before the window is destroyed.
    tvldrive::Session::CloseResult closed = drive.Close();
    DestroyWindow(window);
    // The list is complete by now, but a reference still held or a module not ready to unload
    // fails the run all the same.
    if (closed.report.lastRelease != 0) return Fail("the last Release", E_FAIL);
    if (closed.report.canUnload != S_OK) return Fail("DllCanUnloadNow", S_FALSE);
    return 0;
}
