/*
 * Keeps the last error code per thread, so threads never overwrite each other's.
 */
#include <windows.h>

namespace {
thread_local DWORD lastError = 0;
}

extern "C" {
PLATFORM_API DWORD WINAPI GetLastError(void) { return lastError; }
PLATFORM_API void WINAPI SetLastError(DWORD error) { lastError = error; }
}
