// Threads and events, waited for by handle.
#pragma once

#include "platform/base.h"
#include "platform/files.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 0x00000103u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define ALL_PROCESSOR_GROUPS 0xFFFF

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;  // with wReserved, the obsolete dwOemId
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

extern "C" {
// A thread running start(parameter); its handle is signalled when start
// returns, its exit code is start's result. CREATE_SUSPENDED is not
// supported (ERROR_INVALID_PARAMETER). Close the handle with CloseHandle;
// the thread runs on without it.
PLATFORM_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                        LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD threadId);
// STILL_ACTIVE while the thread runs.
PLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
PLATFORM_API DWORD WINAPI GetCurrentThreadId(void);

// Events: manual-reset ones stay signalled until ResetEvent; an auto-reset
// one releases one wait and resets. A name makes the process's event of that
// name shared (ERROR_ALREADY_EXISTS when it was there).
PLATFORM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                        LPCSTR name);
PLATFORM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                        LPCWSTR name);
PLATFORM_API BOOL WINAPI SetEvent(HANDLE event);
PLATFORM_API BOOL WINAPI ResetEvent(HANDLE event);

// WAIT_OBJECT_0 (+ index of the first signalled handle unless waitAll),
// WAIT_TIMEOUT, or WAIT_FAILED with the last error set. Timeouts in real
// milliseconds (not the driven clock); INFINITE waits for ever.
PLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
PLATFORM_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The processors this process may run on.
PLATFORM_API void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
PLATFORM_API DWORD WINAPI GetActiveProcessorCount(WORD groupNumber);
}
