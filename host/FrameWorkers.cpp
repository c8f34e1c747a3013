/*
 * Spreads the indexes of one job over a pool of threads, the calling thread taking its share.
 * Start makes the events and threads, Run publishes the job in the shared fields, wakes the
 * workers and waits until each has left it, and Stop ends and joins them. Start comes before Run;
 * with no workers Run does the whole job itself. Pool and workers each count runs, and the count's
 * low bit picks the event to use next.
 */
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
    // Eight processors give 8 and 100 give 64; TOVALUNE_THREADS=4 then lowers 8 to 4, while 16 or
    // 4x leaves it at 8.
    LONG threads = processors == 0 ? 1 : processors > DWORD(maxFrameThreads) ? maxFrameThreads : LONG(processors);
    if (const char* v = std::getenv("TOVALUNE_THREADS")) {
        char* end = nullptr;
        long cap = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && cap >= 1 && cap < threads) threads = static_cast<LONG>(cap);
    }
    return threads;
}

CFrameWorkers::CFrameWorkers(LONG threads) : wanted(threads) { InitializeCriticalSection(&oneAtATime); }

CFrameWorkers::~CFrameWorkers()
{
    Stop();
    DeleteCriticalSection(&oneAtATime);
}

void CFrameWorkers::CloseEvents()
{
    for (HANDLE& h : go) {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    if (done) CloseHandle(done);
    done = nullptr;
}

LONG CFrameWorkers::Start()
{
    if (started) return workerCount + 1;
    started = true;
    stopping = false;
    // A new worker counts its runs from 0, so this count must restart with it or the two would use
    // different events.
    runs = 0;
    LONG threadCount = wanted > 0 ? wanted : FrameThreadCount();
    if (threadCount > maxFrameThreads) threadCount = maxFrameThreads;
    if (threadCount <= 1) return 1;
    go[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    go[1] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!go[0] || !go[1] || !done) {
        CloseEvents();
        return 1;  // the caller's thread alone
    }
    // A thread that cannot be made is left out: fewer workers, or none.
    while (workerCount < threadCount - 1) {
        HANDLE thread = makeThread(nullptr, 0, WorkerMain, this, 0, nullptr);
        if (!thread) break;
        threads[workerCount++] = thread;
    }
    if (workerCount == 0) CloseEvents();
    return workerCount + 1;
}

void CFrameWorkers::TakeWork()
{
    for (;;) {
        // The increment gives each index to one thread; a result at or past count means nothing is
        // left to take.
        LONG index = InterlockedIncrement(&next) - 1;
        if (index >= count) return;
        work(context, index);
    }
}

DWORD WINAPI CFrameWorkers::WorkerMain(LPVOID parameter)
{
    CFrameWorkers& pool = *static_cast<CFrameWorkers*>(parameter);
    for (LONG run = 0;; ++run) {
        if (WaitForSingleObject(pool.go[run & 1], INFINITE) != WAIT_OBJECT_0) return 1;
        if (pool.stopping) return 0;
        pool.TakeWork();
        // A worker counts down once per run even if it got no index, so Run returns only when none
        // still uses context.
        if (InterlockedDecrement(&pool.pending) == 0) SetEvent(pool.done);
    }
}

void CFrameWorkers::Run(void (*workToRun)(void*, LONG), void* workContext, LONG workCount)
{
    if (workerCount == 0) {
        for (LONG i = 0; i < workCount; ++i) workToRun(workContext, i);
        return;
    }
    work = workToRun;
    context = workContext;
    count = workCount;
    InterlockedExchange(&next, 0);
    InterlockedExchange(&pending, workerCount);
    // Every worker finished the last run before this one began, so none
    // waits for the other event any more.
    const LONG parity = runs & 1;
    ++runs;
    ResetEvent(go[parity ^ 1]);
    SetEvent(go[parity]);
    TakeWork();
    WaitForSingleObject(done, INFINITE);
}

void CFrameWorkers::Stop()
{
    if (workerCount > 0) {
        stopping = true;
        ResetEvent(go[(runs & 1) ^ 1]);
        SetEvent(go[runs & 1]);
        // Should the joint wait fail, the threads are waited for one at a time, so their handles
        // and the events outlive them.
        if (WaitForMultipleObjects(DWORD(workerCount), threads, TRUE, INFINITE) == WAIT_FAILED)
            for (LONG i = 0; i < workerCount; ++i) WaitForSingleObject(threads[i], INFINITE);
        for (LONG i = 0; i < workerCount; ++i) {
            CloseHandle(threads[i]);
            threads[i] = nullptr;
        }
        workerCount = 0;
        CloseEvents();
    }
    started = false;
}
