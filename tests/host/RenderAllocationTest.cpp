// Render and RenderWindowed allocate nothing once the back buffer exists,
// drawn with the default artwork when it is built: this program counts every operator new and, outside sanitizer
// builds, every malloc family call of the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/FrameWorkers.h"
#include "host/ITovalune_Download.h"
#include "host/Tovalune_Download.h"
#include "tests/host/LinkedModule.h"
#include "tests/support/AllocationHooks.h"

using namespace hosttest;

#if !defined(__SANITIZE_ADDRESS__)
namespace {
void Count() { testsupport::NoteAllocation(); }
}  // namespace

// The C library's own entry points, reached past this program's wrappers.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(std::size_t size)
{
    Count();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size)
{
    Count();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size)
{
    Count();
    return __libc_realloc(p, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    Count();
    void* p = __libc_memalign(alignment, size);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
extern "C" void free(void* p) { __libc_free(p); }
#endif

struct EffectsObjectProbe {
    static Stage& StageOf(IWMPEffects2* effects) { return static_cast<CTovalune_Download*>(effects)->stage; }
};

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("alloc", true));

TEST(RenderAllocations, NoneOnceTheBackBufferExists)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IWMPEffects2* effects = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects)), S_OK);
    factory->Release();

    HWND window = HostCreateWindow("player", 0, 0, 320, 240, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(effects->Create(window), S_OK);
    HDC dc = GetDC(window);
    RECT rect = {0, 0, 320, 240};
    TimedLevel levels = SilentLevels();
    // Loud, varied frames so the stage takes its busy paths.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i) {
            levels.frequency[c][i] = static_cast<unsigned char>(255 - (i * 7) % 200);
            levels.waveform[c][i] = static_cast<unsigned char>((i * 37) % 256);
        }

    HostUseDrivenClock(1000);
    for (LONG preset : {0, 3, 4}) {
        SCOPED_TRACE(preset);
        ASSERT_EQ(effects->SetCurrentPreset(preset), S_OK);
        // The first frame of a preset may re-create the back buffer.
        ASSERT_EQ(effects->Render(&levels, dc, &rect), S_OK);
        testsupport::ResetAllocations();
        testsupport::SetCounting(true);
        for (int frame = 0; frame < 20; ++frame) {
            HostAdvanceClock(35);
            effects->Render(&levels, dc, &rect);
            effects->RenderWindowed(&levels, TRUE);
        }
        testsupport::SetCounting(false);
        EXPECT_EQ(testsupport::AllocationCount(), 0);
    }
    HostUseRealClock();

    ReleaseDC(window, dc);
    effects->Destroy();
    EXPECT_EQ(effects->Release(), 0u);
    DestroyWindow(window);
}

struct BandedCase {
    LONG preset;
    bool everySize;  // the workers draw a back buffer of any size
};

TEST(RenderAllocations, NoneWhenTheWorkersDrawTheBands)
{
    // A back buffer large enough for the band workers, shown one to one;
    // and preset 0's 640 x 480 drawn by them all the same and stretched onto
    // the window band by band, under clips. The first frame starts the
    // workers and makes the bands; the frames after it allocate nothing, on
    // any thread (the counter sees every thread's calls).
    for (const BandedCase& c : {BandedCase{4, false}, BandedCase{0, true}}) {
        SCOPED_TRACE(c.preset);
        setenv("TOVALUNE_THREADS", "4", 1);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        IWMPEffects2* effects = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects)), S_OK);
        factory->Release();
        if (c.everySize) EffectsObjectProbe::StageOf(effects).parallelMinPixels = 0;
        EffectsObjectProbe::StageOf(effects).parallelMinWork = 0;  // whatever the frame's work
        HWND window = HostCreateWindow("player", 0, 0, 1280, 800, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(effects->Create(window), S_OK);
        HDC dc = GetDC(window);
        RECT rect = {0, 0, 1280, 800};
        TimedLevel levels = SilentLevels();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1024; ++i) {
                levels.frequency[ch][i] = static_cast<unsigned char>(255 - (i * 7) % 200);
                levels.waveform[ch][i] = static_cast<unsigned char>((i * 37) % 256);
            }
        HostUseDrivenClock(1000);
        ASSERT_EQ(effects->SetCurrentPreset(c.preset), S_OK);
        ASSERT_EQ(effects->Render(&levels, dc, &rect), S_OK);
        testsupport::ResetAllocations();
        testsupport::SetCounting(true);
        LONG fewestStretches = 0x7fffffff;
        for (int frame = 0; frame < 20; ++frame) {
            HostAdvanceClock(35);
            effects->Render(&levels, dc, &rect);
            const LONG stretches = EffectsObjectProbe::StageOf(effects).frameStretchCount;
            if (stretches < fewestStretches) fewestStretches = stretches;
            effects->RenderWindowed(&levels, TRUE);
        }
        testsupport::SetCounting(false);
        EXPECT_EQ(testsupport::AllocationCount(), 0);
        // Two bands a thread, each showing its rows (one may have none left).
        const LONG views = EffectsObjectProbe::StageOf(effects).bandViewCount;
        EXPECT_EQ(views, FrameThreadCount() > 1 ? 2 * FrameThreadCount() : 0);
        if (views > 0) {
            EXPECT_GE(fewestStretches, views - 1) << "every frame shown by the bands";
        }
        HostUseRealClock();
        ReleaseDC(window, dc);
        effects->Destroy();
        EXPECT_EQ(effects->Release(), 0u);
        DestroyWindow(window);
        unsetenv("TOVALUNE_THREADS");
    }
}

// The counter itself works, so a zero above means something.
TEST(RenderAllocations, CounterSeesAllocations)
{
    testsupport::ResetAllocations();
    testsupport::SetCounting(true);
    int* volatile p = new int(3);  // volatile: the pair must not be optimised away
    delete p;
    testsupport::SetCounting(false);
    EXPECT_GE(testsupport::AllocationCount(), 1);
}

}  // namespace
