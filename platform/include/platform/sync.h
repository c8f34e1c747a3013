// Interlocked counters and critical sections.
#pragma once

#include "platform/base.h"

// A recursive lock, as the platform's critical section is. The storage is
// opaque and large enough for a pthread mutex.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

extern "C" {
// Atomic increment/decrement; return the new value.
PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* addend);
PLATFORM_API LONG WINAPI InterlockedDecrement(LONG volatile* addend);
// Atomic exchange; returns the previous value.
PLATFORM_API LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
PLATFORM_API LONG WINAPI InterlockedCompareExchange(LONG volatile* dest, LONG exchange, LONG comparand);

PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
// Re-entrant on the owning thread, as on the platform.
PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

PLATFORM_API void WINAPI Sleep(DWORD milliseconds);
}
