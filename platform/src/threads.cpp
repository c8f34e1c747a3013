// Threads and events as waitable objects. All waits share one lock and one
// condition: simple, and a signal can never be missed between objects.
#include "services.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

// One type serves both kinds, so a wait tests signalled without telling them apart. Once shared,
// its fields are read and written under State's mutex.
struct Waitable {
    enum class Kind { event, thread } kind = Kind::event;
    bool signalled = false;
    bool manualReset = true;  // threads stay signalled once ended
    DWORD exitCode = STILL_ACTIVE;
    DWORD threadId = 0;  // threads, once started
    std::string name;    // events only; "" unnamed
};

// What a HANDLE points at: one per handle, several may share an object.
struct WaitHandle {
    std::uint32_t magic = 0x54494157;  // "WAIT"
    std::shared_ptr<Waitable> object;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    // The handles still open. Membership is tested by address, so a closed or foreign handle is
    // refused without being read.
    std::set<WaitHandle*> handles;
    // Weak, so a name does not keep its event alive; an entry may outlive its object and then
    // counts as free.
    std::map<std::string, std::weak_ptr<Waitable>> named;
};

State& state()
{
    // Never destroyed: threads run detached and may still use the mutex while static destructors
    // run at exit.
    static State& s = *new State;
    return s;
}

// Must hold the state's mutex.
Waitable* objectOf(HANDLE h)
{
    auto* wh = static_cast<WaitHandle*>(h);
    if (!h || !state().handles.count(wh)) return nullptr;
    return wh->object.get();
}

// Takes over a reference to the object and lists the new handle. Call it with the mutex held. Null
// means no memory, and nothing is left listed.
HANDLE newHandle(std::shared_ptr<Waitable> object)
{
    auto* wh = new (std::nothrow) WaitHandle;
    if (!wh) return nullptr;
    wh->object = std::move(object);
    try {
        state().handles.insert(wh);
    } catch (...) {
        delete wh;
        return nullptr;
    }
    return wh;
}

// Carries the call from CreateThread to the new thread, which owns and frees it once
// pthread_create has succeeded.
struct Start {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::shared_ptr<Waitable> object;
};

void* runThread(void* p)
{
    std::unique_ptr<Start> start(static_cast<Start*>(p));
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        start->object->threadId = GetCurrentThreadId();
    }
    s.changed.notify_all();
    // Runs without the lock, since the routine may itself wait, set events or start threads.
    const DWORD code = start->routine(start->parameter);
    {
        // Exit code and signal change under one lock, so whoever sees the thread signalled also
        // reads its final code.
        std::lock_guard lock(s.mutex);
        start->object->exitCode = code;
        start->object->signalled = true;
    }
    s.changed.notify_all();
    return nullptr;
}

HANDLE createEvent(BOOL manualReset, BOOL initialState, const std::string* name)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    try {
        if (name) {
            // A live event of that name gets another handle to the same object; manualReset and
            // initialState are then ignored, and the last error tells the caller it already
            // existed.
            auto it = s.named.find(*name);
            if (it != s.named.end())
                if (std::shared_ptr<Waitable> existing = it->second.lock()) {
                    HANDLE h = newHandle(std::move(existing));
                    SetLastError(h ? ERROR_ALREADY_EXISTS : ERROR_NOT_ENOUGH_MEMORY);
                    return h;
                }
        }
        auto object = std::make_shared<Waitable>();
        object->manualReset = manualReset != FALSE;
        object->signalled = initialState != FALSE;
        if (name) {
            object->name = *name;
            // Also replaces an entry whose event has died. If newHandle fails below, the object
            // dies and leaves just such an entry.
            s.named[*name] = object;
        }
        HANDLE h = newHandle(std::move(object));
        SetLastError(h ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY);
        return h;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL setSignal(HANDLE h, bool on)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        Waitable* w = objectOf(h);
        if (!w || w->kind != Waitable::Kind::event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        w->signalled = on;
    }
    if (on) s.changed.notify_all();
    return TRUE;
}

}  // namespace

namespace platform {
// False means the handle is not one of ours and was not touched. An object lives on while other
// handles, a running thread or a wait still hold it.
bool closeWaitable(HANDLE h)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* wh = static_cast<WaitHandle*>(h);
    if (!h || !s.handles.erase(wh)) return false;
    // This is the last reference, so the name goes too. If a wait still holds the object, the
    // entry stays and createEvent can reach the event by name until the wait ends.
    if (wh->object.use_count() == 1 && !wh->object->name.empty()) s.named.erase(wh->object->name);
    wh->magic = 0;
    delete wh;
    return true;
}
}  // namespace platform

extern "C" {

PLATFORM_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                        LPVOID parameter, DWORD flags, LPDWORD threadId)
{
    if (!start || (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<Waitable>();
    object->kind = Waitable::Kind::thread;
    auto* s = new (std::nothrow) Start{start, parameter, object};
    HANDLE h = nullptr;
    {
        std::lock_guard lock(state().mutex);
        h = s ? newHandle(object) : nullptr;
    }
    if (!h) {
        delete s;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins the thread; its end is seen through the Waitable instead.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, runThread, s);
    pthread_attr_destroy(&attributes);
    if (failed) {
        // runThread never ran, so the block is still ours to free.
        delete s;
        platform::closeWaitable(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) {
        // The id is known once the thread runs.
        std::unique_lock lock(state().mutex);
        state().changed.wait(lock, [&] { return object->threadId != 0; });
        *threadId = object->threadId;
    }
    return h;
}

PLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    std::lock_guard lock(state().mutex);
    Waitable* w = objectOf(thread);
    if (!w || w->kind != Waitable::Kind::thread || !exitCode) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = w->exitCode;
    return TRUE;
}

PLATFORM_API DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(::syscall(SYS_gettid)); }

PLATFORM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (!name) return createEvent(manualReset, initialState, nullptr);
    const std::string n(name);
    return createEvent(manualReset, initialState, &n);
}

PLATFORM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (!name) return createEvent(manualReset, initialState, nullptr);
    // Names are kept as UTF-8, so CreateEventA finds the same event when given the same bytes.
    const std::string n = platform::toUtf8(name);
    return createEvent(manualReset, initialState, &n);
}

PLATFORM_API BOOL WINAPI SetEvent(HANDLE event) { return setSignal(event, true); }

PLATFORM_API BOOL WINAPI ResetEvent(HANDLE event) { return setSignal(event, false); }

PLATFORM_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    State& s = state();
    // Taken before the array below, so it is released after the array's references are dropped.
    // closeWaitable, under the same lock, thus reads a settled use_count for events.
    std::unique_lock lock(s.mutex);
    // A wait allocates nothing (a frame's workers wait every frame), and so
    // cannot fail for want of memory.
    std::shared_ptr<Waitable> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        if (!objectOf(handles[i])) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects[i] = static_cast<WaitHandle*>(handles[i])->object;  // alive while waited for
    }
    if (waitAll)
        for (DWORD i = 0; i < count; ++i)
            for (DWORD j = i + 1; j < count; ++j)
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    // An auto-reset event lets one wait through: this runs under the lock, before the next waiter
    // tests it.
    auto consume = [](Waitable& w) {
        if (!w.manualReset) w.signalled = false;
    };
    // The index to answer, or -1 while the wait goes on.
    auto ready = [&]() -> long {
        // All are tested before one is consumed, so an unfinished wait takes no auto-reset signal
        // away from others.
        if (waitAll) {
            for (DWORD i = 0; i < count; ++i)
                if (!objects[i]->signalled) return -1;
            for (DWORD i = 0; i < count; ++i) consume(*objects[i]);
            return 0;
        }
        // The lowest signalled index wins. With only the second and third of three signalled, the
        // answer is 1 and the third keeps its signal.
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->signalled) {
                consume(*objects[i]);
                return static_cast<long>(i);
            }
        return -1;
    };
    long index = ready();
    // Zero milliseconds ends after the one test above. The predicates store their answer in index,
    // since ready consumes and must not be called again to fetch it.
    if (index < 0 && milliseconds == INFINITE) {
        s.changed.wait(lock, [&] { return (index = ready()) >= 0; });
    } else if (index < 0 && milliseconds > 0) {
        // A fixed end time, so wake-ups for other objects do not lengthen the wait; the predicate
        // is tested once more when it passes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        s.changed.wait_until(lock, deadline, [&] { return (index = ready()) >= 0; });
    }
    return index < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(index);
}

PLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

PLATFORM_API DWORD WINAPI GetActiveProcessorCount(WORD)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on: pinned to 2 of 16, it answers 2. sysconf is
    // the fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<DWORD>(n);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<DWORD>(online) : 1;
}

PLATFORM_API void WINAPI GetSystemInfo(LPSYSTEM_INFO info)
{
    if (!info) return;
    *info = SYSTEM_INFO{};
    const long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->dwAllocationGranularity = 65536;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(~static_cast<UINT_PTR>(0) >> 17);
    info->dwNumberOfProcessors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    const DWORD bits = static_cast<DWORD>(sizeof(DWORD_PTR) * 8);
    // One bit per processor: 8 give 0xFF. A shift by the full width would be undefined, hence the
    // separate case.
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= bits ? ~DWORD_PTR{0} : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
#if defined(__x86_64__)
    info->wProcessorArchitecture = 9;  // AMD64
    info->dwProcessorType = 8664;
#elif defined(__i386__)
    info->wProcessorArchitecture = 0;  // INTEL
    info->dwProcessorType = 586;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = 12;  // ARM64
#endif
}

}  // extern "C"
