/*
 * Runs one visualization object in a hidden window, on a clock set by hand for each frame. Open
 * must succeed before the other calls have any effect on the module; NewMedia, Render and the rest
 * then pass through to the host until Close. The clock and the count of open drivers belong to the
 * whole process, so they are touched only under ClockMutex.
 */
#include "gst/VisDriver.h"

#include <PlatformHost.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

namespace tvlgst {

namespace {

// The platform's driven clock is one per process, as is the module's frame
// clock reading it: every element sets it just before its own Render, so two
// elements in one process each see only their own time.
std::mutex& ClockMutex()
{
    static std::mutex m;
    return m;
}
// The first driver to open switches the process to the driven clock, and the last to close
// switches it back.
int openCount = 0;  // under ClockMutex

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Finds the plug-in's own library by looking up the address of this very function, then tries
// paths relative to its directory. From /usr/lib/gstreamer-1.0 the first try is
// /usr/lib/gstreamer-1.0/../tovalune.
std::string ModuleBesidePlugin()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&ModuleBesidePlugin), &info) || !info.dli_fname) return {};
    std::string self = info.dli_fname;
    std::size_t slash = self.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    for (const char* relative : {"/../tovalune/Tovalune_Download.dll", "/../../bin/Tovalune_Download.dll"}) {
        std::string path = dir + relative;
        if (IsFile(path)) return path;
    }
    return {};
}

VisDriver::~VisDriver()
{
    if (host) Close();
}

bool VisDriver::Open(const std::string& modulePath, int width, int height, int preset, std::string& error)
{
    if (!analyzer.IsValid()) {
        error = "cannot plan the spectrum analysis";
        return false;
    }
    std::string path = modulePath;
    if (path.empty()) {
        // The registered visualization when its module is there; else ours.
        bool registered = false;
        // If a registered module exists as a file, path stays empty, which leaves the choice to
        // EffectHost.
        for (const auto& e : tvlplayer::FindVisualizations())
            if (IsFile(e.serverPath)) registered = true;
        if (!registered) {
            path = ModuleBesidePlugin();
            if (path.empty()) {
                error = "no visualization is registered and no Tovalune_Download.dll is installed beside the plug-in";
                return false;
            }
        }
    }
    std::lock_guard lock(ClockMutex());
    // The stage reads the clock when it is built: start it at 0 as the
    // player's offline render does.
    if (openCount == 0) HostUseDrivenClock(0);
    // Harmless to other open drivers, since each sets its own time under this lock before
    // rendering.
    HostSetClock(0);
    window = HostCreateWindow("Tovalune", 0, 0, width, height, nullptr);
    if (window) HostShowWindow(window, FALSE);
    host = std::make_unique<tvlplayer::EffectHost>();
    // A failed start undoes the steps above, including the clock switch if no other driver is
    // open, so a later Open can try again.
    if (FAILED(host->Open(path, window, error))) {
        host.reset();
        if (window) DestroyWindow(window);
        window = nullptr;
        if (openCount == 0) HostUseRealClock();
        return false;
    }
    ++openCount;
    if (preset >= 0) host->SetPreset(preset);
    playing = false;
    return true;
}

void VisDriver::Resize(int width, int height)
{
    if (window) HostResizeWindow(window, width, height);
}

bool VisDriver::SetPreset(int preset) { return host && SUCCEEDED(host->SetPreset(preset)); }

void VisDriver::NewMedia(int channels, int sampleRate, const std::string& title)
{
    if (!host) return;
    host->NewMedia(channels, sampleRate, title);
    SetPlaying(true);
}

void VisDriver::SetPlaying(bool on)
{
    if (!host) return;
    // Sends changes only, so NewMedia on a stream already playing does not repeat the state.
    if (on == playing) return;
    playing = on;
    host->SetPlayState(on ? wmppsPlaying : wmppsStopped);
}

HRESULT VisDriver::Render(const SampleHistory& history, std::int64_t endFrame, std::uint32_t clockMs,
                          std::int64_t timeStamp100ns, HDC dc, RECT* rect)
{
    if (!host) return E_UNEXPECTED;
    // The analyzer wants a position relative to the first stored frame: with Begin() 10000, an
    // endFrame of 12000 becomes 2000. This works on the driver's own data, so it stays outside the
    // lock.
    analyzer.Analyze(history.Data(), history.FrameCount(), 2, endFrame - history.Begin(), playing ? 2 : 0,
                     timeStamp100ns, *level);
    // Held across both calls, so no other element can move the clock before this frame is drawn.
    std::lock_guard lock(ClockMutex());
    HostSetClock(clockMs);
    return host->Render(level.get(), dc, rect);
}

VisDriver::CloseResult VisDriver::Close()
{
    CloseResult result;
    if (!host) return result;
    std::lock_guard lock(ClockMutex());
    result.report = host->Close();
    // Taken before the count drops, so anything above 1 means another driver is open.
    result.othersOpen = openCount > 1;
    host.reset();
    if (window) DestroyWindow(window);
    window = nullptr;
    if (--openCount == 0) HostUseRealClock();
    playing = false;
    return result;
}

}  // namespace tvlgst
