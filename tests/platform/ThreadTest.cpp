// Threads, events and the waits on them, as a worker pool uses them.
#include <windows.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

// The thread writes both seen fields before it waits, and the test reads them after the thread has
// ended, so they need no lock. The release event must be in place before CreateThread, because the
// thread may wait on it at once.
struct Held {
    HANDLE release = nullptr;
    DWORD seenId = 0;
    LPVOID seenParameter = nullptr;
};

DWORD WINAPI HeldThread(LPVOID p)
{
    auto* held = static_cast<Held*>(p);
    held->seenId = GetCurrentThreadId();
    held->seenParameter = p;
    // A failed wait returns 99 rather than 7, so it shows up in the exit code check instead of
    // passing for a normal end.
    if (WaitForSingleObject(held->release, INFINITE) != WAIT_OBJECT_0) return 99;
    return 7;
}

TEST(Threads, RunReportAndEndWithTheirExitCode)
{
    Held held;
    // Manual-reset and initially unsignalled: the thread cannot get past its wait before SetEvent,
    // which makes the "still running" checks below independent of scheduling.
    held.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(held.release, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, HeldThread, &held, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // Held by the event: still running.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // STILL_ACTIVE is 259, so it cannot be confused with either code HeldThread returns, 7 or 99.
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(SetEvent(held.release));
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(held.seenId, id);
    EXPECT_EQ(held.seenParameter, &held);
    // Thread handles are not events.
    EXPECT_FALSE(SetEvent(thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(held.release));
    // The handle value is dead after the first close. No handle is created in between that could
    // take the same value over, so the second close has to fail.
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // The check above left ERROR_INVALID_HANDLE behind. Clearing it makes sure the next code read
    // comes from the refused CreateThread.
    SetLastError(0);
    // Suspended creation is refused outright, so no thread ever runs on held, whose release event
    // is already closed by now.
    EXPECT_EQ(CreateThread(nullptr, 0, HeldThread, &held, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Events, ManualAndAutoReset)
{
    // The manual event starts signalled and the automatic one unsignalled, so the first waits
    // below see both initial states without any SetEvent.
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(manual && automatic);
    // A manual-reset event stays signalled for every wait until reset.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    // An auto-reset one releases one wait.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    // Two sets with no wait between them leave one signal: the first wait below takes it and the
    // second runs into its 5 ms timeout.
    ASSERT_TRUE(SetEvent(automatic));
    ASSERT_TRUE(SetEvent(automatic));  // does not count
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 5), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    // Closed and never-made handles fail.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A handle value that no create call returned must be turned down, not followed as a pointer.
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x5678)));
    EXPECT_FALSE(ResetEvent(nullptr));
}

TEST(Events, NamedEventsAreShared)
{
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"tovalune-test-shared");
    ASSERT_NE(a, nullptr);
    // Creation also succeeds when the name exists already, so the last error is what tells a new
    // event from an opened one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The narrow name finds the event made under the wide one. This call asks for auto-reset and
    // signalled; the timeout below shows that the initial state was ignored, and the two
    // successful waits in a row that the reset mode was.
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "tovalune-test-shared");  // settings of the first stay
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(a, b);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(a));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "still manual-reset";
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "alive while one handle is open";
    EXPECT_TRUE(CloseHandle(b));
    // Gone with its last handle: the name makes a new event.
    HANDLE c = CreateEventW(nullptr, TRUE, FALSE, u"tovalune-test-shared");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The old event was left signalled, so a timeout here proves that this is a new object with
    // its own initial state.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(c));
}

TEST(Waits, AnyAndAllOfSeveral)
{
    HANDLE e[3];
    for (HANDLE& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
    // Index 2 is set before index 1, so the answer 1 below shows that the choice goes by position
    // in the array and not by the order of signalling. That wait consumes e[1] alone, which leaves
    // 2 for the next.
    SetEvent(e[2]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1) << "the lowest signalled index";
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
    // All: nothing is consumed until every one is signalled.
    SetEvent(e[0]);
    SetEvent(e[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_TIMEOUT);
    // Setting just the missing event completes the wait, which proves that the timed-out wait for
    // all left the signals of e[0] and e[2] in place.
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT) << "all three were reset";

    // What cannot be waited for.
    HANDLE twice[2] = {e[0], e[0]};
    // With an auto-reset event listed twice, a wait for all would need two signals from an object
    // that holds one, so duplicates are refused.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(0, e, FALSE, 0), WAIT_FAILED);
    // The limit is 64 objects a call; 65 handles must fail even though the handle itself is valid.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e[0]);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
    // One bad handle fails the whole call, although the other is valid.
    HANDLE withBad[2] = {e[0], reinterpret_cast<HANDLE>(0x4321)};
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE h : e) CloseHandle(h);
}

// Arguments and answer of a wait made on another thread. The struct must outlive that thread, and
// result may be read once the thread has ended; it starts as WAIT_FAILED so that an answer never
// written does not look like success.
struct SeveralWait {
    HANDLE handles[2] = {};
    BOOL all = FALSE;
    DWORD result = WAIT_FAILED;
};

DWORD WINAPI SeveralWaitThread(LPVOID p)
{
    auto* w = static_cast<SeveralWait*>(p);
    w->result = WaitForMultipleObjects(2, w->handles, w->all, INFINITE);
    return 0;
}

TEST(Waits, SeveralAreWokenByAnotherThread)
{
    HANDLE e[3];
    for (HANDLE& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Any: the one signalled answers, however long after the wait began.
    SeveralWait any{{e[0], e[1]}, FALSE};
    HANDLE thread = CreateThread(nullptr, 0, SeveralWaitThread, &any, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    SetEvent(e[2]);  // not waited for
    // The 20 ms give the other thread time to begin its wait and to be woken wrongly by e[2], if
    // that could happen.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    SetEvent(e[1]);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // The index counts within the array passed to the wait, where e[1] stands second.
    EXPECT_EQ(any.result, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT) << "the wait took the auto-reset signal";
    EXPECT_EQ(WaitForSingleObject(e[2], 0), WAIT_OBJECT_0) << "a signal nobody waited for stays";
    CloseHandle(thread);

    // All, timed: one of two signalled is not enough, and is not taken.
    SetEvent(e[0]);
    const HANDLE pair[2] = {e[0], e[1]};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);

    // Two waits for all that share an auto-reset event: each signal of it
    // lets exactly one through, with both of its objects taken together.
    HANDLE own[2] = {CreateEventW(nullptr, TRUE, TRUE, nullptr), CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    // The manual-reset events in own are signalled from the start, so e[1] is all that either wait
    // lacks. It stands first in one array and second in the other, so the result must not depend
    // on its position.
    SeveralWait both[2] = {{{e[1], own[0]}, TRUE}, {{own[1], e[1]}, TRUE}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(nullptr, 0, SeveralWaitThread, &both[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(e[1]);
    const DWORD first = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
    // The subtraction is unsigned, so WAIT_TIMEOUT (258) and WAIT_FAILED (0xFFFFFFFF) both fall
    // outside the range and stop the test before first is used to pick an index.
    ASSERT_LT(first - WAIT_OBJECT_0, 2u);
    // If thread 1 ended first, first is 1 and other is 0, so 1 - other names the finished thread
    // again.
    const int other = first == WAIT_OBJECT_0 ? 1 : 0;
    EXPECT_EQ(both[1 - other].result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(threads[other], 20), WAIT_TIMEOUT) << "one signal let both through";
    SetEvent(e[1]);
    ASSERT_EQ(WaitForSingleObject(threads[other], INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(both[other].result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
    for (HANDLE h : threads) CloseHandle(h);
    for (HANDLE h : own) CloseHandle(h);
    for (HANDLE h : e) CloseHandle(h);
}

// The pattern of a banded frame: every worker waits for its start, does its
// band, signals done; the caller waits for all, many rounds; then stops and
// joins them.
struct Worker {
    // The events order all access to the plain fields: the caller writes round before it sets go,
    // and the worker writes its band before it sets done. stop and bands are shared by the whole
    // pool, but a worker touches just the element at its own index.
    HANDLE go = nullptr;
    HANDLE done = nullptr;
    std::atomic<bool>* stop = nullptr;
    std::vector<int>* bands = nullptr;
    int index = 0;
    int round = 0;
};

DWORD WINAPI WorkerThread(LPVOID p)
{
    auto* w = static_cast<Worker*>(p);
    for (;;) {
        if (WaitForSingleObject(w->go, INFINITE) != WAIT_OBJECT_0) return 1;
        // Looked at after go, so stopping takes both steps: set the flag, then wake the worker.
        // The flag alone would leave it blocked.
        if (w->stop->load()) return 0;
        (*w->bands)[static_cast<size_t>(w->index)] += w->index + w->round;
        SetEvent(w->done);
    }
}

TEST(Waits, WorkerPoolRoundsAndJoin)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // One worker more than the processors, counted up to 8: 4 processors give 5 workers, and the
    // most is 9, well under the 64 handles one wait accepts.
    const int count = static_cast<int>(std::min<DWORD>(info.dwNumberOfProcessors, 8)) + 1;
    std::atomic<bool> stop{false};
    std::vector<int> bands(static_cast<size_t>(count), 0);
    // Sized once and never grown, because the threads keep pointers to its elements.
    std::vector<Worker> workers(static_cast<size_t>(count));
    std::vector<HANDLE> threads, done;
    for (int i = 0; i < count; ++i) {
        Worker& w = workers[static_cast<size_t>(i)];
        w = Worker{CreateEventW(nullptr, FALSE, FALSE, nullptr),
                   CreateEventW(nullptr, FALSE, FALSE, nullptr),
                   &stop,
                   &bands,
                   i,
                   0};
        done.push_back(w.done);
        threads.push_back(CreateThread(nullptr, 256 * 1024, WorkerThread, &w, 0, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    constexpr int rounds = 200;
    for (int r = 0; r < rounds; ++r) {
        for (Worker& w : workers) {
            // The worker is blocked on go here, since the wait below has seen its done for the
            // previous round; writing round any earlier would race with it.
            w.round = r;
            SetEvent(w.go);
        }
        // Success also resets every done event, so the next round starts with none of them
        // signalled.
        ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(count), done.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    }
    // Round r adds i + r, so 200 rounds give 200 * i + 19900; worker 3 ends at 20500. A round lost
    // or run twice changes the sum.
    for (int i = 0; i < count; ++i) EXPECT_EQ(bands[static_cast<size_t>(i)], rounds * i + rounds * (rounds - 1) / 2);
    stop = true;
    for (Worker& w : workers) SetEvent(w.go);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(count), threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < count; ++i) {
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(threads[static_cast<size_t>(i)], &code));
        // 0 is the exit through the stop flag; 1 would mean that a wait on go had failed.
        EXPECT_EQ(code, 0u);
        EXPECT_TRUE(CloseHandle(threads[static_cast<size_t>(i)]));
        EXPECT_TRUE(CloseHandle(workers[static_cast<size_t>(i)].go));
        EXPECT_TRUE(CloseHandle(workers[static_cast<size_t>(i)].done));
    }
}

TEST(SystemInfo, ProcessorsThisProcessMayUse)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The count follows the affinity mask, so a process confined to 2 processors of a larger
    // machine must see 2.
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(CPU_COUNT(&set)));
    EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), info.dwNumberOfProcessors);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_NE(info.dwActiveProcessorMask, 0u);
}

}  // namespace
