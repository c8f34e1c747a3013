/*
 * Exercises the base services of the platform layer: counted strings, variants, the millisecond
 * clock, timer periods and locks. The string and variant tests read the live string count first
 * and compare with it at the end, so a leaked string shows up as a difference. The clock test
 * switches the host to a driven clock and hands the real one back before it measures a true sleep.
 */
#include <PlatformHost.h>

#include <gtest/gtest.h>

namespace {

TEST(Bstr, LengthPrefixAndTerminator)
{
    const LONG live = PlatformLiveBstrCount();
    BSTR s = SysAllocString(u"Tovalune");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 8u);
    EXPECT_EQ(SysStringByteLen(s), 16u);
    // Index 8 lies just past the counted length: 8 characters take 16 bytes, and the terminator is
    // in neither figure.
    EXPECT_EQ(s[8], u'\0');
    BSTR part = SysAllocStringLen(u"abc", 2);
    EXPECT_EQ(SysStringLen(part), 2u);
    EXPECT_EQ(part[2], u'\0');
    BSTR blank = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(blank), 3u);
    EXPECT_EQ(PlatformLiveBstrCount(), live + 3);
    SysFreeString(s);
    SysFreeString(part);
    SysFreeString(blank);
    SysFreeString(nullptr);
    EXPECT_EQ(PlatformLiveBstrCount(), live);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(Variant, ClearFreesOwnedString)
{
    const LONG live = PlatformLiveBstrCount();
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"x");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    // The copy must own a string of its own, or the two clears below would free the same one
    // twice.
    EXPECT_NE(copy.bstrVal, v.bstrVal);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(PlatformLiveBstrCount(), live);
}

TEST(Timer, DrivenClockMovesOnlyWhenTold)
{
    HostUseDrivenClock(1000);
    EXPECT_EQ(timeGetTime(), 1000u);
    Sleep(2);
    EXPECT_EQ(timeGetTime(), 1000u);
    HostAdvanceClock(35);
    EXPECT_EQ(timeGetTime(), 1035u);
    HostSetClock(0xFFFFFFFFu);
    HostAdvanceClock(2);
    EXPECT_EQ(timeGetTime(), 1u);  // wraps like the real counter
    HostUseRealClock();
    const DWORD a = timeGetTime();
    Sleep(5);
    // Unsigned subtraction stays right even if the counter wraps between the two readings; 4
    // rather than 5 leaves a millisecond for rounding.
    EXPECT_GE(timeGetTime() - a, 4u);
}

TEST(Timer, PeriodsNestAndDevCapsChecksItsRecord)
{
    TIMECAPS tc{};
    EXPECT_EQ(timeGetDevCaps(&tc, sizeof tc), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(tc.wPeriodMin, 1u);
    EXPECT_NE(timeGetDevCaps(nullptr, sizeof tc), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_NE(timeGetDevCaps(&tc, 4), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    const UINT before = HostTimerPeriod();
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    // A second request for the same period needs a second timeEndPeriod before the old period
    // returns.
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(HostTimerPeriod(), 1u);
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(HostTimerPeriod(), before);
    EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
}

TEST(Sync, InterlockedAndReentrantCriticalSection)
{
    LONG volatile n = 0;
    EXPECT_EQ(InterlockedIncrement(&n), 1);
    EXPECT_EQ(InterlockedDecrement(&n), 0);
    EXPECT_EQ(InterlockedExchange(&n, 7), 0);
    // The old value 7 comes back; it equals the comparand, so 9 is stored.
    EXPECT_EQ(InterlockedCompareExchange(&n, 9, 7), 7);
    EXPECT_EQ(n, 9);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owning thread may enter again; a lock that did not count entries would hang here.
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

}  // namespace
