// tovalune-soak: loads the module as a player does (LoadLibraryA,
// DllGetClassObject, IWMPEffects2) and drives it for many frames with seeded
// audio records, preset changes (preset 4 with changing rectangles), pauses
// and stops. Fails when resident memory grows, when a frame whose preset and
// rectangle did not change allocates, when the last Release does not return
// 0, or when DllCanUnloadNow does not answer S_OK at the end.
//   tovalune-soak [--frames N] [--seconds S] [--seed X] [--module PATH] [--keep-loaded]
// --keep-loaded: end the process with the module still loaded (its detach
// then runs at exit), as a player that never unloads it does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <malloc.h>
#include <unistd.h>

#include <PlatformHost.h>
#include <effects.h>
#include <windows.h>

#include "host/ITovalune_Download.h"

// ---- counting allocations made while a frame renders
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
inline void Count()
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif

#ifdef SOAK_ASAN
// The sanitizer owns malloc; it reports every allocation to this hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void MallocHook(const volatile void*, size_t) { Count(); }
void FreeHook(const volatile void*) {}
void InstallCounter() { __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook); }
}  // namespace
// A small quarantine, so freed back buffers do not read as growth.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "quarantine_size_mb=4";
}
#else
// Our own malloc family in front of the C library's: every allocation of
// the process, the module's included, passes here.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

#define SOAK_EXPORT __attribute__((visibility("default")))
SOAK_EXPORT void* malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}
SOAK_EXPORT void* calloc(size_t n, size_t size)
{
    Count();
    return __libc_calloc(n, size);
}
SOAK_EXPORT void* realloc(void* p, size_t size)
{
    Count();
    return __libc_realloc(p, size);
}
SOAK_EXPORT void* memalign(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
SOAK_EXPORT void* aligned_alloc(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
SOAK_EXPORT int posix_memalign(void** out, size_t alignment, size_t size)
{
    Count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
SOAK_EXPORT void free(void* p) { __libc_free(p); }
}
namespace {
// A fixed mmap threshold: large blocks (back buffers) always go back to the
// system when freed, so the resident set follows live memory instead of the
// allocator's adaptive threshold.
void InstallCounter()
{
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
}
}  // namespace
#endif

namespace {

struct Options {
    long frames = 100000;
    double seconds = 0;  // 0: no time bound
    unsigned seed = 1;
    std::string module;
    bool keepLoaded = false;  // exit with the module still loaded, as a player may
};

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep-loaded") {
            o.keepLoaded = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--frames")
            o.frames = std::strtol(v, nullptr, 10);
        else if (a == "--seconds")
            o.seconds = std::strtod(v, nullptr);
        else if (a == "--seed")
            o.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--module")
            o.module = v;
        else
            return false;
    }
    return o.frames > 0;
}

std::string ProgramFolder()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    std::string s = self;
    return s.substr(0, s.rfind('/'));
}

// Resident set and its peak, in KiB.
long StatusKiB(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0) value = std::strtol(line + len, nullptr, 10);
    std::fclose(f);
    return value;
}
long ResidentKiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long size = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int failures = 0;
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "soak: FAILED: %s\n", what);
        ++failures;
    }
}

// Seeded audio: a falling spectrum with random beats, a noisy waveform.
class Audio {
  public:
    explicit Audio(unsigned seed) : rng(seed) {}
    void Fill(TimedLevel& level, int state, LONGLONG stamp)
    {
        std::uniform_int_distribution<int> byte(0, 255);
        bool beat = rng() % 8 == 0;
        int loud = beat ? 255 : static_cast<int>(rng() % 200);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < SA_BUFFER_SIZE; ++i) {
                int falloff = loud - i / 5 + static_cast<int>(rng() % 32);
                level.frequency[c][i] = static_cast<unsigned char>(std::clamp(falloff, 0, 255));
                level.waveform[c][i] = static_cast<unsigned char>(byte(rng));
            }
        level.state = state;
        level.timeStamp = stamp;
    }
    std::mt19937 rng;
};

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: tovalune-soak [--frames N] [--seconds S] [--seed X] [--module PATH] [--keep-loaded]\n");
        return 2;
    }
    if (opt.module.empty()) opt.module = ProgramFolder() + "/Tovalune_Download.dll";
    InstallCounter();
    // The counter must see an allocation made inside a shared library, as
    // the module's are; under valgrind, whose allocator replaces ours, it
    // cannot, and the per-frame check is skipped.
    allocations.store(0);
    counting.store(true);
    BSTR probe = SysAllocString(u"probe");
    counting.store(false);
    SysFreeString(probe);
    const bool counterWorks = allocations.load() > 0;
    if (!counterWorks) std::printf("soak: allocation counter unavailable here; per-frame check skipped\n");
    HostUseDrivenClock(0);

    constexpr int windowW = 1024, windowH = 768;
    HWND window = HostCreateWindow("soak", 0, 0, windowW, windowH, nullptr);
    HDC dc = GetDC(window);
    const int gdiBefore = HostGdiObjectCount();

    HMODULE module = LoadLibraryA(opt.module.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "soak: cannot load %s\n", opt.module.c_str());
        return 1;
    }
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    // FARPROC is the platform's generic entry type; go through void* to the real one.
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    if (getClassObject == nullptr || canUnload == nullptr) {
        std::fprintf(stderr, "soak: the module lacks its exports\n");
        return 1;
    }
    IClassFactory* factory = nullptr;
    IWMPEffects2* effects = nullptr;
    if (FAILED(getClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects)))) {
        std::fprintf(stderr, "soak: cannot create the effects object\n");
        return 1;
    }
    factory->Release();  // the object keeps the module locked by itself
    Check(canUnload() == S_FALSE, "DllCanUnloadNow says S_OK while an object lives");
    LONG presetCount = 0;
    Check(effects->GetPresetCount(&presetCount) == S_OK && presetCount == 5, "five presets");

    std::mt19937 rng(opt.seed);
    Audio audio(opt.seed * 2654435761u);
    TimedLevel level{};
    LONGLONG stamp = 0;
    int state = play_state;
    long stateLeft = 0;
    LONG preset = 0;
    RECT rect = {0, 0, 640, 480};
    bool changed = true;
    long steadyFrames = 0, steadyAllocating = 0, changeAllocations = 0;
    long worstSteady = 0;
    long presetChanges = 0, rectChanges = 0, pausedFrames = 0, stoppedFrames = 0;

    auto renderFrame = [&](bool steady) {
        HostAdvanceClock(16 + rng() % 35);
        stamp += 400000;
        audio.Fill(level, state, stamp);
        allocations.store(0);
        counting.store(true);
        HRESULT hr = effects->Render(&level, dc, &rect);
        counting.store(false);
        long n = allocations.load();
        if (FAILED(hr)) Check(false, "Render failed");
        if (steady) {
            ++steadyFrames;
            if (n != 0) ++steadyAllocating;
            worstSteady = std::max(worstSteady, n);
        } else {
            changeAllocations += n;
        }
    };
    auto setConfig = [&](LONG p, RECT r) {
        if (p != preset) Check(effects->SetCurrentPreset(p) == S_OK, "SetCurrentPreset");
        changed = p != preset || std::memcmp(&r, &rect, sizeof r) != 0;
        preset = p;
        rect = r;
    };

    // Warm-up: every preset once and preset 4 at the largest rectangle, so
    // the peak that follows is the peak of the run.
    for (LONG p = 0; p < 5; ++p)
        for (int i = 0; i < 3; ++i) {
            setConfig(p, p == 4 ? RECT{0, 0, windowW, windowH} : RECT{0, 0, 640, 480});
            renderFrame(false);
        }
    const LONG checkpointPreset = 2;
    const RECT checkpointRect = {0, 0, 640, 480};
    setConfig(checkpointPreset, checkpointRect);
    for (int i = 0; i < 20; ++i) renderFrame(false);
    const long residentStart = ResidentKiB();
    const long peakStart = StatusKiB("VmHWM:");

    const auto began = std::chrono::steady_clock::now();
    long frame = 0;
    for (; frame < opt.frames; ++frame) {
        if (opt.seconds > 0 && (frame & 63) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() > opt.seconds)
            break;
        // Play, with runs of pause and stop.
        if (stateLeft-- <= 0) {
            unsigned r = rng() % 10;
            state = r < 6 ? play_state : (r < 8 ? pause_state : stop_state);
            stateLeft = 20 + rng() % 300;
        }
        LONG p = preset;
        RECT r = rect;
        if (rng() % 250 == 0) p = static_cast<LONG>(rng() % 5);
        if (p == 4 && rng() % 40 == 0) {
            int w = 1 + static_cast<int>(rng() % windowW), h = 1 + static_cast<int>(rng() % windowH);
            int x = static_cast<int>(rng() % (windowW - w + 1)), y = static_cast<int>(rng() % (windowH - h + 1));
            r = RECT{x, y, x + w, y + h};
        } else if (p != 4) {
            r = RECT{0, 0, 640, 480};
        }
        if (p != preset)
            ++presetChanges;
        else if (std::memcmp(&r, &rect, sizeof r) != 0)
            ++rectChanges;
        if (state == pause_state) ++pausedFrames;
        if (state == stop_state) ++stoppedFrames;
        setConfig(p, r);
        bool steady = !changed;
        renderFrame(steady);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    // Back to the checkpoint's preset and size before comparing.
    setConfig(checkpointPreset, checkpointRect);
    for (int i = 0; i < 20; ++i) renderFrame(false);
    const long residentEnd = ResidentKiB();
    const long peakEnd = StatusKiB("VmHWM:");

    const long residentGrowth = residentEnd - residentStart;
    const long peakGrowth = peakEnd - peakStart;
#ifdef SOAK_ASAN
    const long tolerance = 16 * 1024;  // the sanitizer's quarantine and caches
#else
    const long tolerance = 2 * 1024;
#endif
    std::printf("soak: %ld frames in %.1f s (seed %u)\n", frame, elapsed, opt.seed);
    std::printf("soak: %ld preset changes, %ld rectangle changes in preset 4, %ld paused and %ld stopped frames\n",
                presetChanges, rectChanges, pausedFrames, stoppedFrames);
    std::printf("soak: resident %ld KiB -> %ld KiB, peak %ld KiB -> %ld KiB\n", residentStart, residentEnd, peakStart,
                peakEnd);
    std::printf("soak: %ld steady frames, %ld of them allocating (most %ld); %ld allocations in changing frames\n",
                steadyFrames, steadyAllocating, worstSteady, changeAllocations);
    Check(residentGrowth <= tolerance, "resident memory grew");
    Check(peakGrowth <= tolerance, "peak memory grew after the warm-up");
    if (counterWorks) Check(steadyAllocating == 0, "a frame without a preset or size change allocated");
    Check(frame >= std::min(opt.frames, 100L), "fewer than 100 frames ran");

    ULONG last = effects->Release();
    Check(last == 0, "the last Release of the effects object does not return 0");
    Check(canUnload() == S_OK, "DllCanUnloadNow does not answer S_OK after the last release");
    if (!opt.keepLoaded) {
        Check(FreeLibrary(module) != FALSE, "FreeLibrary");
        Check(HostGdiObjectCount() == gdiBefore, "GDI objects left behind");
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);
    std::printf("soak: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
