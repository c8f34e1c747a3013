// The surface factory, the creation function for blank buffers, the
// processor test and the module-wide timer resolution.
#include <windows.h>

#include <cstdint>
#include <new>
#include <typeinfo>

#include "sdib32gl/SDib32GLBase.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Probes the processor for MMX, makes blank surfaces and row views of existing ones, and holds a
// finer system timer period for the module's lifetime. Both surface creators go through
// CreateSDib32GL, which picks the class from the CLSID and hands out one reference; they then give
// the new object its pixels, with CreateBuffer or ViewRows, and release it if that step fails. On
// failure they pass back the failure code with a null out pointer. The MMX probe has no say in
// which class is made.
int IsMMXAvailable()
{
#if defined(__x86_64__) || defined(__i386__)
    // The CPU identification instruction exists when the ID flag (bit 21)
    // can be flipped.
    // Register-wide: unsigned long is only 32 bits on 64-bit Windows.
    std::uintptr_t before = 0, after = 0;
#if defined(__x86_64__)
    // Step over the red zone before pushing.
    __asm__ volatile("sub $128, %%rsp\n\t"
                     "pushfq\n\t"
                     "popq %0\n\t"
                     "movq %0, %1\n\t"
                     "xorq $0x200000, %1\n\t"
                     "pushq %1\n\t"
                     "popfq\n\t"
                     "pushfq\n\t"
                     "popq %1\n\t"
                     "pushq %0\n\t"
                     "popfq\n\t"
                     "add $128, %%rsp\n\t"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc", "memory");
#else
    // Pushes the original flags back at the end, so the flipped bit doesn't outlive the test.
    __asm__ volatile("pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc", "memory");
#endif
    // The XOR leaves bit 21 set only if the flip stuck; otherwise CPUID must not be executed.
    if (((before ^ after) & 0x200000) == 0) return 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    // Leaf 1 reports MMX in EDX bit 23, so the shift yields exactly 1 or 0.
    return static_cast<int>((edx & 0x800000) >> 23);
#else
    return 0;
#endif
}

HRESULT CreateSDib32GL(REFCLSID clsid, REFIID iid, void** out)
{
    CSDib32GLBase* object = nullptr;
    if (IsEqualGUID(clsid, CLSID_SDib32GLX86)) {
        object = new (std::nothrow) CSDib32GLX86;
    } else if (IsEqualGUID(clsid, CLSID_SDib32GLPMMX)) {
        object = new (std::nothrow) CSDib32GLPMMX;
    } else {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (!object) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    // QueryInterface comes before Release: on success the caller's reference keeps the object
    // alive when the creator's is dropped, and on failure that Release gives up the object.
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    if (FAILED(hr)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CreateSurface(LONG width, LONG height, PixelARGB fillColor, HDC referenceDC, REFCLSID clsid, REFIID iid,
                      void** out)
{
    HRESULT hr = CreateSDib32GL(clsid, iid, out);
    if (FAILED(hr)) return hr;
    // The cast needs an iid whose returned pointer can be used as an ISDib32GL.
    ISDib32GL* surface = static_cast<ISDib32GL*>(*out);
    hr = surface->CreateBuffer(width, height, fillColor, referenceDC);
    if (FAILED(hr)) {
        surface->Release();
        *out = nullptr;
        return hr;
    }
    return S_OK;
}

HRESULT CreateSurfaceView(ISDib32GL* source, LONG top, LONG rows, REFIID iid, void** out)
{
    *out = nullptr;
    if (!source) return E_POINTER;
    CSDib32GLBase* s = CSDib32GLBase::FromInterface(source);
    if (!s) return SDIB_E_FOREIGNSURFACE;
    // The view gets its source's class, so both blend with the same arithmetic; whatever isn't
    // CSDib32GLX86 is treated as CSDib32GLPMMX.
    const bool plain = typeid(*s) == typeid(CSDib32GLX86);
    HRESULT hr = CreateSDib32GL(plain ? CLSID_SDib32GLX86 : CLSID_SDib32GLPMMX, iid, out);
    if (FAILED(hr)) return hr;
    ISDib32GL* view = static_cast<ISDib32GL*>(*out);
    // ViewRows needs a surface without a buffer, which the newly created one is.
    hr = CSDib32GLBase::FromInterface(view)->ViewRows(s, top, rows);
    if (FAILED(hr)) {
        view->Release();
        *out = nullptr;
        return hr;
    }
    return S_OK;
}

namespace {
// Raises the system timer resolution while the module is loaded.
class CTimerResolution {
  public:
    CTimerResolution()
    {
        ++instanceCount;
        TIMECAPS caps;
        // A nonzero period means the request is already in force, so further instances only add to
        // the count.
        if (period == 0 && timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
            // Takes the finest supported period, but at least 1 ms: a reported minimum of 0 gives
            // 1.
            UINT p = caps.wPeriodMin < 1 ? 1 : caps.wPeriodMin;
            if (p > caps.wPeriodMax) p = caps.wPeriodMax;
            // Recorded only on success, so the destructor never ends a period that wasn't begun.
            if (timeBeginPeriod(p) == TIMERR_NOERROR) period = p;
        }
    }
    ~CTimerResolution()
    {
        if (--instanceCount == 0 && period != 0) {
            // timeEndPeriod must get the same value that timeBeginPeriod was given, hence the
            // stored period.
            timeEndPeriod(period);
            period = 0;
        }
    }
    CTimerResolution(const CTimerResolution&) = delete;
    CTimerResolution& operator=(const CTimerResolution&) = delete;

  private:
    static inline LONG instanceCount = 0;
    static inline UINT period = 0;
};

// Built before the module's attach code runs (which has the default
// priority) and destroyed after its detach, as the loader would order them.
CTimerResolution timerResolution __attribute__((init_priority(65000)));
}  // namespace
