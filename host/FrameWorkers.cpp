#include "host/FrameWorkers.h"

#include <emmintrin.h>

#include <atomic>
#include <cstdlib>

namespace {
// How long the caller spins for the workers before it sleeps: about 0.4 ms
// of pause loops (20 ns each here). The last bands mostly end within that
// of one another, and a sleep with its wake costs the caller and every
// waiting thread more.
constexpr LONG callerSpins = 20000;
}  // namespace

// Beside the count of workers still in the run: the caller sleeps on done.
constexpr LONG callerAsleep = 0x40000000;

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
    for (HANDLE& h : idleWake) {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    for (HANDLE& h : go) {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    if (done) CloseHandle(done);
    done = nullptr;
}

LONG CFrameWorkers::Limit()
{
    if (started) return exhausted ? workerCount + 1 : limit;
    LONG threadCount = wanted > 0 ? wanted : FrameThreadCount();
    return threadCount > maxFrameThreads ? maxFrameThreads : threadCount < 1 ? 1 : threadCount;
}

LONG CFrameWorkers::Start() { return StartUpTo(maxFrameThreads); }

LONG CFrameWorkers::StartUpTo(LONG threadCount)
{
    if (!started) {
        limit = Limit();
        started = true;
        stopping = false;
        exhausted = limit <= 1;
        runs = 0;
        if (exhausted) return 1;
        go[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        go[1] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!go[0] || !go[1] || !done) {
            CloseEvents();
            exhausted = true;
            return 1;  // the caller's thread alone
        }
    }
    if (threadCount > limit) threadCount = limit;
    // A thread that cannot be made is left out: fewer workers, or none.
    while (!exhausted && workerCount < threadCount - 1) {
        slots[workerCount] = Slot{this, workerCount, runs};
        HANDLE thread = makeThread(nullptr, 0, WorkerMain, &slots[workerCount], 0, nullptr);
        if (!thread) {
            exhausted = true;
            if (workerCount == 0) CloseEvents();
            break;
        }
        threads[workerCount++] = thread;
    }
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
    const Slot& slot = *static_cast<const Slot*>(parameter);
    CFrameWorkers& pool = *slot.pool;
    for (LONG run = slot.firstRun;; ++run) {
        if (WaitForSingleObject(pool.go[run & 1], INFINITE) != WAIT_OBJECT_0) return 1;
        if (pool.stopping) return 0;
        if (slot.index < pool.taking) pool.TakeWork();
        if (InterlockedDecrement(&pool.pending) == callerAsleep) SetEvent(pool.done);
    }
}

void CFrameWorkers::Run(void (*workToRun)(void*, LONG), void* workContext, LONG workCount)
{
    RunOn(workerCount + 1, workToRun, workContext, workCount);
}

void CFrameWorkers::WaitForWorkers()
{
    // The workers mostly end within a band's time of one another: spinning
    // spares the caller a sleep, and everyone the wake (the platform may
    // wake every waiting thread for one event).
    for (LONG i = 0; i < callerSpins; ++i) {
        if (InterlockedCompareExchange(&pending, 0, 0) == 0) return;
        _mm_pause();
    }
    // Asleep from here: the worker whose decrement leaves only the flag sets
    // done, in the same step that ends the run.
    for (;;) {
        const LONG seen = InterlockedCompareExchange(&pending, 0, 0);
        if (seen == 0) return;
        if (InterlockedCompareExchange(&pending, seen | callerAsleep, seen) == seen) break;
    }
    WaitForSingleObject(done, INFINITE);
}

void CFrameWorkers::RunOn(LONG threadCount, void (*workToRun)(void*, LONG), void* workContext, LONG workCount)
{
    if (workerCount == 0 || threadCount <= 1) {
        for (LONG i = 0; i < workCount; ++i) workToRun(workContext, i);
        return;
    }
    BeginRun(threadCount, workToRun, workContext, workCount);
    Finish();
}

bool CFrameWorkers::Begin(LONG threadCount, void (*workToRun)(void*, LONG), void* workContext, LONG workCount)
{
    if (workerCount == 0 || threadCount <= 1) return false;
    // Each call may wait; one whose event cannot be made looks again instead.
    for (LONG i = 0; i < workCount && i < maxFrameThreads; ++i) {
        if (!idleWake[i]) idleWake[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        idleAnnounced[i] = 0;
    }
    BeginRun(threadCount, workToRun, workContext, workCount);
    return true;
}

HANDLE CFrameWorkers::IdleEventOf(LONG index) const
{
    return index >= 0 && index < maxFrameThreads ? idleWake[index] : nullptr;
}

void CFrameWorkers::IdleBegin(LONG index)
{
    if (IdleEventOf(index)) std::atomic_ref<LONG>(idleAnnounced[index]).store(1);
}

void CFrameWorkers::IdleCancel(LONG index)
{
    const HANDLE wake = IdleEventOf(index);
    // Taken already: the wake is on its way, and is used up here.
    if (wake && std::atomic_ref<LONG>(idleAnnounced[index]).exchange(0) == 0) WaitForSingleObject(wake, INFINITE);
}

void CFrameWorkers::IdleWait(LONG index)
{
    if (const HANDLE wake = IdleEventOf(index)) WaitForSingleObject(wake, INFINITE);
}

void CFrameWorkers::Wake(LONG index)
{
    const HANDLE wake = IdleEventOf(index);
    if (!wake) return;
    std::atomic_ref<LONG> announced(idleAnnounced[index]);
    if (announced.load() != 0 && announced.exchange(0) != 0) SetEvent(wake);
}

void CFrameWorkers::Finish()
{
    TakeWork();
    WaitForWorkers();
}

void CFrameWorkers::BeginRun(LONG threadCount, void (*workToRun)(void*, LONG), void* workContext, LONG workCount)
{
    work = workToRun;
    context = workContext;
    count = workCount;
    taking = threadCount - 1 < workerCount ? threadCount - 1 : workerCount;
    InterlockedExchange(&next, 0);
    InterlockedExchange(&pending, workerCount);
    // Every worker finished the last run before this one began, so none
    // waits for the other event any more.
    const LONG parity = runs & 1;
    ++runs;
    ResetEvent(go[parity ^ 1]);
    SetEvent(go[parity]);
}

void CFrameWorkers::Stop()
{
    if (workerCount > 0) {
        stopping = true;
        ResetEvent(go[(runs & 1) ^ 1]);
        SetEvent(go[runs & 1]);
        if (WaitForMultipleObjects(DWORD(workerCount), threads, TRUE, INFINITE) == WAIT_FAILED)
            for (LONG i = 0; i < workerCount; ++i) WaitForSingleObject(threads[i], INFINITE);
        for (LONG i = 0; i < workerCount; ++i) {
            CloseHandle(threads[i]);
            threads[i] = nullptr;
        }
        workerCount = 0;
    }
    CloseEvents();
    started = false;
}
