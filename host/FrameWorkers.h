// The effects object's worker threads for the frame's bands: started with
// the first frame that needs them, stopped and joined at the object's final
// release (while its module lock still keeps the module loaded, and never
// from the loader's process detach).
#pragma once

#include <windows.h>

#include "stage/BandWorkers.h"

// The most threads a frame uses, the caller's thread included (one wait
// takes at most 64 handles).
inline constexpr LONG maxFrameThreads = MAXIMUM_WAIT_OBJECTS;

// The thread count the setting allows: the processors this process may run
// on, capped by TOVALUNE_THREADS (a whole number from 1; other values are
// ignored) and by maxFrameThreads.
LONG FrameThreadCount();

class CFrameWorkers final : public BandWorkers {
  public:
    // threads: how many to use, the caller's included; 0: FrameThreadCount()
    // when the first frame needs them.
    explicit CFrameWorkers(LONG threads = 0);
    ~CFrameWorkers();
    CFrameWorkers(const CFrameWorkers&) = delete;
    CFrameWorkers& operator=(const CFrameWorkers&) = delete;

    // Starts the workers; fewer when a thread or event cannot be made (and
    // no more tries after the first that fails).
    LONG Start() override;
    LONG Limit() override;
    LONG StartUpTo(LONG threadCount) override;
    void Run(void (*work)(void* context, LONG index), void* context, LONG count) override;
    void RunOn(LONG threads, void (*work)(void* context, LONG index), void* context, LONG count) override;
    bool Begin(LONG threads, void (*work)(void* context, LONG index), void* context, LONG count) override;
    void Finish() override;
    void IdleBegin(LONG index) override;
    void IdleCancel(LONG index) override;
    void IdleWait(LONG index) override;
    void Wake(LONG index) override;
    void EnterOneAtATime() override { EnterCriticalSection(&oneAtATime); }
    void LeaveOneAtATime() override { LeaveCriticalSection(&oneAtATime); }
    // Wakes every worker to end, and waits until each has ended.
    void Stop();
    // Workers running now (the caller's thread not counted).
    LONG WorkerCount() const { return workerCount; }

    // What makes the workers' threads (tests put in one that fails).
    using ThreadMaker = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
    ThreadMaker makeThread = CreateThread;

  private:
    static DWORD WINAPI WorkerMain(LPVOID parameter);
    void TakeWork();
    void BeginRun(LONG threads, void (*work)(void*, LONG), void* context, LONG count);
    // A begun run's event for call `index`'s waits, or null (none made).
    HANDLE IdleEventOf(LONG index) const;
    void WaitForWorkers();
    void CloseEvents();

    LONG wanted;
    bool started = false;
    bool exhausted = false;  // no more threads to make
    LONG limit = 1;
    bool stopping = false;
    LONG workerCount = 0;
    HANDLE threads[maxFrameThreads - 1] = {};
    // What each worker's thread is handed: the pool and its place in it.
    struct Slot {
        CFrameWorkers* pool;
        LONG index;
        LONG firstRun;  // a worker made between runs waits for the next
    } slots[maxFrameThreads - 1] = {};
    // Runs alternate between two manual-reset events, so one wakes every
    // worker at once and is reset only when no worker can still be waiting
    // for it; the last worker to finish sets done (auto-reset) when the
    // caller has stopped spinning and sleeps on it.
    HANDLE go[2] = {};
    HANDLE done = nullptr;
    LONG runs = 0;
    CRITICAL_SECTION oneAtATime;

    // The run: set before the workers are woken, read by them.
    void (*work)(void*, LONG) = nullptr;
    void* context = nullptr;
    LONG count = 0;
    LONG volatile next = 0;     // the next index to take
    LONG volatile pending = 0;  // workers still in the run, and whether the caller sleeps
    LONG taking = 0;            // workers [0, taking) take work in this run; the others only check in
    // A begun run's waits, by the index of the call that waits: whether it
    // announced one, and what wakes it (auto-reset; made with the first
    // run that can use it).
    LONG idleAnnounced[maxFrameThreads] = {};
    HANDLE idleWake[maxFrameThreads] = {};
};
