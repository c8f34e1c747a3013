/*
 * Answers the Windows multimedia-timer and tick-count calls from one of three clocks: a value set
 * for the calling thread, a process-wide driven value, or the system's monotonic clock.
 * timeGetTime looks for them in that order, and the Host functions choose the clock and move the
 * driven values. Period requests are only counted, under a mutex, and do not change how a clock
 * runs.
 */
#include <PlatformHost.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>

namespace {
std::atomic<bool> driven{false};
std::atomic<DWORD> drivenNow{0};
thread_local bool threadDriven = false;
thread_local DWORD threadNow = 0;

// Never destroyed: a module may end its period while the process exits.
std::mutex& periodMutex = *new std::mutex;
std::map<UINT, int>& periods = *new std::map<UINT, int>;  // requested period -> nesting count

DWORD monotonicMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast below keeps the low 32 bits, so the result wraps to 0 after 4294967296 ms, about
    // 49.7 days; intervals must be taken by unsigned subtraction.
    unsigned long long ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ull + ts.tv_nsec / 1000000;
    return static_cast<DWORD>(ms);
}
}  // namespace

extern "C" {
PLATFORM_API DWORD WINAPI timeGetTime(void)
{
    if (threadDriven) return threadNow;
    return driven ? drivenNow.load() : monotonicMilliseconds();
}
PLATFORM_API DWORD WINAPI GetTickCount(void) { return timeGetTime(); }

PLATFORM_API MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc)
{
    if (!ptc || cbtc < sizeof(TIMECAPS)) return MMSYSERR_ERROR;
    ptc->wPeriodMin = 1;
    ptc->wPeriodMax = 1000000;
    return MMSYSERR_NOERROR;
}

PLATFORM_API MMRESULT WINAPI timeBeginPeriod(UINT uPeriod)
{
    if (uPeriod < 1 || uPeriod > 1000000) return TIMERR_NOCANDO;
    std::lock_guard lock(periodMutex);
    ++periods[uPeriod];
    return TIMERR_NOERROR;
}

PLATFORM_API MMRESULT WINAPI timeEndPeriod(UINT uPeriod)
{
    std::lock_guard lock(periodMutex);
    auto it = periods.find(uPeriod);
    if (it == periods.end()) return TIMERR_NOCANDO;
    // Dropping a period at count zero keeps HostTimerPeriod right, since it reads the smallest
    // key: begin 5, begin 1, end 1 leaves 5.
    if (--it->second == 0) periods.erase(it);
    return TIMERR_NOERROR;
}

PLATFORM_API UINT WINAPI HostTimerPeriod(void)
{
    std::lock_guard lock(periodMutex);
    return periods.empty() ? 0 : periods.begin()->first;
}

PLATFORM_API void WINAPI HostUseDrivenClock(DWORD startMilliseconds)
{
    // The start value is stored before the flag, so a thread that sees the flag set does not read
    // the previous driven value.
    drivenNow = startMilliseconds;
    driven = true;
}
PLATFORM_API void WINAPI HostUseRealClock(void) { driven = false; }
PLATFORM_API void WINAPI HostSetClock(DWORD milliseconds) { drivenNow = milliseconds; }
PLATFORM_API void WINAPI HostAdvanceClock(DWORD milliseconds) { drivenNow += milliseconds; }
PLATFORM_API void WINAPI HostSetThreadClock(DWORD milliseconds)
{
    threadNow = milliseconds;
    threadDriven = true;
}
PLATFORM_API void WINAPI HostClearThreadClock(void) { threadDriven = false; }
}
