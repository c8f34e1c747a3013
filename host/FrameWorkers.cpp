#include "host/FrameWorkers.h"

#include <cstdlib>

LONG FrameThreadCount()
{
    DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (processors == 0) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        processors = info.dwNumberOfProcessors;
    }
    LONG threads = processors == 0 ? 1 : processors > DWORD(maxFrameThreads) ? maxFrameThreads : LONG(processors);
    if (const char* v = std::getenv("TOVALUNE_THREADS")) {
        char* end = nullptr;
        long cap = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && cap >= 1 && cap < threads) threads = static_cast<LONG>(cap);
    }
    return threads;
}

LONG CFrameWorkers::Start()
{
    if (started) return workerCount + 1;
    started = true;
    stopping = false;
    LONG threadCount = wanted > 0 ? wanted : FrameThreadCount();
    if (threadCount > maxFrameThreads) threadCount = maxFrameThreads;
    // What cannot be made is left out: fewer workers, or none.
    while (workerCount < threadCount - 1) {
        Slot& s = slots[workerCount];
        s.pool = this;
        s.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        s.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE thread = s.wake && s.done ? CreateThread(nullptr, 0, WorkerMain, &s, 0, nullptr) : nullptr;
        if (!thread) {
            if (s.wake) CloseHandle(s.wake);
            if (s.done) CloseHandle(s.done);
            s = Slot{};
            break;
        }
        threads[workerCount] = thread;
        doneEvents[workerCount] = s.done;
        ++workerCount;
    }
    return workerCount + 1;
}

void CFrameWorkers::TakeWork()
{
    for (;;) {
        LONG index = InterlockedIncrement(&next) - 1;
        if (index >= count) return;
        work(context, index);
    }
}

DWORD WINAPI CFrameWorkers::WorkerMain(LPVOID parameter)
{
    Slot& s = *static_cast<Slot*>(parameter);
    for (;;) {
        if (WaitForSingleObject(s.wake, INFINITE) != WAIT_OBJECT_0) return 1;
        if (s.pool->stopping) return 0;
        s.pool->TakeWork();
        SetEvent(s.done);
    }
}

void CFrameWorkers::Run(void (*workToRun)(void*, LONG), void* workContext, LONG workCount)
{
    work = workToRun;
    context = workContext;
    count = workCount;
    InterlockedExchange(&next, 0);
    // Only as many workers as there is work beyond the caller's share.
    LONG woken = workCount - 1 < workerCount ? workCount - 1 : workerCount;
    if (woken < 0) woken = 0;
    for (LONG i = 0; i < woken; ++i) SetEvent(slots[i].wake);
    TakeWork();
    if (woken > 0 && WaitForMultipleObjects(DWORD(woken), doneEvents, TRUE, INFINITE) == WAIT_FAILED)
        for (LONG i = 0; i < woken; ++i) WaitForSingleObject(doneEvents[i], INFINITE);
}

void CFrameWorkers::Stop()
{
    if (workerCount > 0) {
        stopping = true;
        for (LONG i = 0; i < workerCount; ++i) SetEvent(slots[i].wake);
        if (WaitForMultipleObjects(DWORD(workerCount), threads, TRUE, INFINITE) == WAIT_FAILED)
            for (LONG i = 0; i < workerCount; ++i) WaitForSingleObject(threads[i], INFINITE);
        for (LONG i = 0; i < workerCount; ++i) {
            CloseHandle(threads[i]);
            CloseHandle(slots[i].wake);
            CloseHandle(slots[i].done);
            threads[i] = nullptr;
            doneEvents[i] = nullptr;
            slots[i] = Slot{};
        }
        workerCount = 0;
    }
    started = false;
}
