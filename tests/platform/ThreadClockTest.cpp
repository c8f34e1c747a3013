// The per-thread driven clock: each thread that sets one sees only its own
// value; every other thread keeps the process-wide behaviour.
#include <PlatformHost.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ThreadClock, OverridesOnlyTheCallingThread)
{
    HostUseDrivenClock(500);
    HostSetThreadClock(7000);
    EXPECT_EQ(timeGetTime(), 7000u);
    EXPECT_EQ(GetTickCount(), 7000u);
    DWORD other = 0;
    std::thread([&] { other = timeGetTime(); }).join();
    EXPECT_EQ(other, 500u);  // the process-wide driven clock, untouched
    HostSetClock(600);
    EXPECT_EQ(timeGetTime(), 7000u);
    HostClearThreadClock();
    EXPECT_EQ(timeGetTime(), 600u);
    HostUseRealClock();
}

TEST(ThreadClock, ThreadsHoldTheirOwnValuesAtOnce)
{
    // Each thread sets its value, waits until all have, then reads: a
    // shared value would show the last writer's everywhere.
    constexpr int count = 4;
    std::atomic<int> set{0};
    DWORD seen[count] = {};
    std::thread threads[count];
    for (int i = 0; i < count; ++i)
        threads[i] = std::thread([&, i] {
            HostSetThreadClock(static_cast<DWORD>(1000 * (i + 1)));
            ++set;
            while (set.load() < count) std::this_thread::yield();
            seen[i] = timeGetTime();
            HostClearThreadClock();
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < count; ++i) EXPECT_EQ(seen[i], static_cast<DWORD>(1000 * (i + 1))) << "thread " << i;
}

TEST(ThreadClock, ClearedThreadFollowsTheRealClock)
{
    HostUseRealClock();
    HostSetThreadClock(42);
    Sleep(3);
    EXPECT_EQ(timeGetTime(), 42u);
    HostClearThreadClock();
    const DWORD a = timeGetTime();
    Sleep(5);
    EXPECT_GE(timeGetTime() - a, 4u);
}

}  // namespace
