// The multimedia timer: a millisecond clock and the timer resolution.
// The clock is monotonic; a host may switch it to a driven clock
// (PlatformHost.h) so offline rendering and tests are deterministic.
#pragma once

#include "platform/base.h"

using MMRESULT = UINT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_INVALPARAM 11

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

extern "C" {
// Milliseconds since the platform started (wraps after 49.7 days).
PLATFORM_API DWORD WINAPI timeGetTime(void);
// Reports periods 1..1000000 ms; fails for a null or short record.
PLATFORM_API MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
// Requests (and ends) a timer period; nested requests are counted.
PLATFORM_API MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
PLATFORM_API MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
PLATFORM_API DWORD WINAPI GetTickCount(void);
}
