// Threads and events as waitable objects. Each object has its own lock and
// condition: a signal wakes only the waits on that object, and waits on one
// object never queue behind another's (two sessions' frame workers run in
// one process as in two). The handle table has a lock of its own, shared by
// every look-up and taken whole only to make or close a handle.
#include "services.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <string>

namespace {

struct Waiter;

// A wait on several objects, linked into each object's list while it waits.
struct WaitLink {
    Waiter* waiter = nullptr;
    WaitLink* previous = nullptr;
    WaitLink* next = nullptr;
};

struct Waitable {
    enum class Kind { event, thread } kind = Kind::event;
    std::string name;  // events only; "" unnamed; set before the object is shared

    // The state below, under mutex; changed wakes the waits on this object
    // alone, links lists the waits on several.
    std::mutex mutex;
    std::condition_variable changed;
    WaitLink* links = nullptr;
    bool signalled = false;
    bool manualReset = true;  // threads stay signalled once ended
    DWORD exitCode = STILL_ACTIVE;
    DWORD threadId = 0;  // threads, once started
};

// One wait on several objects: woken by any of them.
struct Waiter {
    std::mutex mutex;
    std::condition_variable woken;
    bool notified = false;  // under mutex
    WaitLink links[MAXIMUM_WAIT_OBJECTS];
};

// What a HANDLE points at: one per handle, several may share an object.
struct WaitHandle {
    std::uint32_t magic = 0x54494157;  // "WAIT"
    std::shared_ptr<Waitable> object;
};

struct Table {
    std::shared_mutex mutex;
    // The handles still open. Membership is tested by address, so a closed or foreign handle is
    // refused without being read.
    std::set<WaitHandle*> handles;
    // Weak, so a name does not keep its event alive; an entry may outlive its object and then
    // counts as free.
    std::map<std::string, std::weak_ptr<Waitable>> named;
};

Table& table()
{
    static Table& t = *new Table;
    return t;
}

// The object behind a handle, or null; must hold the table's lock (either
// way).
Waitable* objectOf(HANDLE h)
{
    auto* wh = static_cast<WaitHandle*>(h);
    if (!h || !table().handles.count(wh)) return nullptr;
    return wh->object.get();
}

// Must hold the table's lock exclusively.
HANDLE newHandle(std::shared_ptr<Waitable> object)
{
    auto* wh = new (std::nothrow) WaitHandle;
    if (!wh) return nullptr;
    wh->object = std::move(object);
    try {
        table().handles.insert(wh);
    } catch (...) {
        delete wh;
        return nullptr;
    }
    return wh;
}

// Sets or clears the object's signal; setting it wakes its waits. A thread
// that ends gives its exit code with the signal, in one step.
void signal(Waitable& w, bool on, const DWORD* exitCode = nullptr)
{
    {
        std::lock_guard lock(w.mutex);
        if (exitCode) w.exitCode = *exitCode;
        w.signalled = on;
        if (!on) return;
        for (WaitLink* l = w.links; l; l = l->next) {
            std::lock_guard wake(l->waiter->mutex);
            l->waiter->notified = true;
            l->waiter->woken.notify_one();
        }
    }
    w.changed.notify_all();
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
    Waitable& w = *start->object;
    {
        std::lock_guard lock(w.mutex);
        w.threadId = GetCurrentThreadId();
    }
    w.changed.notify_all();
    const DWORD code = start->routine(start->parameter);
    signal(w, true, &code);
    return nullptr;
}

HANDLE createEvent(BOOL manualReset, BOOL initialState, const std::string* name)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    try {
        if (name) {
            auto it = t.named.find(*name);
            if (it != t.named.end())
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
            t.named[*name] = object;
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
    std::shared_lock lock(table().mutex);  // keeps the object while it is signalled
    Waitable* w = objectOf(h);
    if (!w || w->kind != Waitable::Kind::event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    signal(*w, on);
    return TRUE;
}

// Takes what a satisfied wait takes from the object.
void consume(Waitable& w)
{
    if (!w.manualReset) w.signalled = false;
}

// A wait on one object, with its lock and condition alone.
DWORD waitForOne(Waitable& w, DWORD milliseconds)
{
    std::unique_lock lock(w.mutex);
    auto ready = [&w] {
        if (!w.signalled) return false;
        consume(w);
        return true;
    };
    bool done = ready();
    if (!done && milliseconds == INFINITE) {
        w.changed.wait(lock, ready);
        done = true;
    } else if (!done && milliseconds > 0) {
        done = w.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
    return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// The distinct objects of a wait, in address order: the order their locks
// are taken in, so that two waits on the same objects cannot deadlock.
class ObjectLocks {
  public:
    ObjectLocks(const std::shared_ptr<Waitable>* objects, DWORD count)
    {
        for (DWORD i = 0; i < count; ++i) order[i] = objects[i].get();
        std::sort(order, order + count);
        n = static_cast<DWORD>(std::unique(order, order + count) - order);
    }
    DWORD Count() const { return n; }
    Waitable& operator[](DWORD i) const { return *order[i]; }
    void Lock()
    {
        for (DWORD i = 0; i < n; ++i) order[i]->mutex.lock();
    }
    void Unlock()
    {
        for (DWORD i = n; i-- > 0;) order[i]->mutex.unlock();
    }

  private:
    Waitable* order[MAXIMUM_WAIT_OBJECTS] = {};
    DWORD n = 0;
};

}  // namespace

namespace platform {
bool closeWaitable(HANDLE h)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto* wh = static_cast<WaitHandle*>(h);
    if (!h || !t.handles.erase(wh)) return false;
    if (wh->object.use_count() == 1 && !wh->object->name.empty()) t.named.erase(wh->object->name);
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
    std::shared_ptr<Waitable> object;
    try {
        object = std::make_shared<Waitable>();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    object->kind = Waitable::Kind::thread;
    object->manualReset = true;
    auto* s = new (std::nothrow) Start{start, parameter, object};
    HANDLE h = nullptr;
    {
        std::lock_guard lock(table().mutex);
        h = s ? newHandle(object) : nullptr;
    }
    if (!h) {
        delete s;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, runThread, s);
    pthread_attr_destroy(&attributes);
    if (failed) {
        delete s;
        platform::closeWaitable(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) {
        // The id is known once the thread runs.
        std::unique_lock lock(object->mutex);
        object->changed.wait(lock, [&] { return object->threadId != 0; });
        *threadId = object->threadId;
    }
    return h;
}

PLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    std::shared_lock lock(table().mutex);
    Waitable* w = objectOf(thread);
    if (!w || w->kind != Waitable::Kind::thread || !exitCode) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard objectLock(w->mutex);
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
    // A wait allocates nothing (a frame's workers wait every frame), and so
    // cannot fail for want of memory.
    std::shared_ptr<Waitable> objects[MAXIMUM_WAIT_OBJECTS];
    {
        std::shared_lock lock(table().mutex);
        for (DWORD i = 0; i < count; ++i) {
            if (!objectOf(handles[i])) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            objects[i] = static_cast<WaitHandle*>(handles[i])->object;  // alive while waited for
        }
    }
    if (waitAll)
        for (DWORD i = 0; i < count; ++i)
            for (DWORD j = i + 1; j < count; ++j)
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    if (count == 1) return waitForOne(*objects[0], milliseconds);

    // Several: every object's lock is held while they are looked at, so a
    // wait for all takes them together and a wait for any takes the first.
    ObjectLocks locks(objects, count);
    // The index to answer, or -1 while the wait goes on; under the locks.
    auto ready = [&]() -> long {
        if (waitAll) {
            for (DWORD i = 0; i < count; ++i)
                if (!objects[i]->signalled) return -1;
            for (DWORD i = 0; i < count; ++i) consume(*objects[i]);
            return 0;
        }
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->signalled) {
                consume(*objects[i]);
                return static_cast<long>(i);
            }
        return -1;
    };
    locks.Lock();
    long index = ready();
    locks.Unlock();
    if (index >= 0 || milliseconds == 0) return index < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(index);

    Waiter waiter;
    for (DWORD i = 0; i < locks.Count(); ++i) {
        Waitable& w = locks[i];
        WaitLink& l = waiter.links[i];
        l.waiter = &waiter;
        std::lock_guard lock(w.mutex);
        l.next = w.links;
        if (w.links) w.links->previous = &l;
        w.links = &l;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard lock(waiter.mutex);
            waiter.notified = false;
        }
        // A signal after this look sets notified, so it is not missed below.
        locks.Lock();
        index = ready();
        locks.Unlock();
        if (index >= 0) break;
        std::unique_lock lock(waiter.mutex);
        if (milliseconds == INFINITE) {
            waiter.woken.wait(lock, [&] { return waiter.notified; });
        } else if (!waiter.woken.wait_until(lock, deadline, [&] { return waiter.notified; })) {
            lock.unlock();
            locks.Lock();
            index = ready();
            locks.Unlock();
            break;
        }
    }
    for (DWORD i = 0; i < locks.Count(); ++i) {
        Waitable& w = locks[i];
        WaitLink& l = waiter.links[i];
        std::lock_guard lock(w.mutex);
        if (l.previous)
            l.previous->next = l.next;
        else
            w.links = l.next;
        if (l.next) l.next->previous = l.previous;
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
