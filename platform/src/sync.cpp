/*
 * Maps the Win32 interlocked, critical-section and sleep calls onto compiler atomics and the C++
 * standard library.
 */
#include <windows.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

// The mutex is constructed inside the caller's CRITICAL_SECTION, so it must fit there; a larger
// one would overwrite what follows.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque));

namespace {
// Valid only between InitializeCriticalSection and DeleteCriticalSection, while a mutex object
// lives in those bytes.
std::recursive_mutex* mutexOf(LPCRITICAL_SECTION cs)
{
    return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->opaque));
}
}  // namespace

extern "C" {
PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
PLATFORM_API LONG WINAPI InterlockedDecrement(LONG volatile* addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
PLATFORM_API LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
PLATFORM_API LONG WINAPI InterlockedCompareExchange(LONG volatile* dest, LONG exchange, LONG comparand)
{
    // A failed exchange writes the current value into expected; a successful one leaves the
    // comparand, which was the old value. Either way the old value is returned.
    LONG expected = comparand;
    __atomic_compare_exchange_n(dest, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) { new (cs->opaque) std::recursive_mutex(); }
PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { mutexOf(cs)->~recursive_mutex(); }
// The owning thread may enter again, and must leave once per entry.
PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { mutexOf(cs)->lock(); }
PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { mutexOf(cs)->unlock(); }

PLATFORM_API void WINAPI Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
}
