/*
 * Carries window messages in two ways: posted ones are checked, queued and delivered later by the
 * pump, while sent ones go straight to delivery and bring back its result. One queue serves all
 * threads, so a posted message is taken out by whichever thread pumps. A broadcast first calls the
 * host's hook and then goes to the top-level windows. The queue and the hook share one
 * non-recursive mutex, which must not be held while a hook or window procedure runs, since either
 * may post again.
 */
#include "internal.h"
#include "services.h"

#include <PlatformHost.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
LRESULT deliverMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool hasProcedure(HWND hWnd);
int deliverQueued();
}  // namespace platform

using namespace platform;

namespace {

constexpr size_t queueLimit = 10000;  // as the platform's per-thread quota

// Plain copies of the arguments: memory that wParam or lParam points to must outlive the wait in
// the queue.
struct Posted {
    HWND hWnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

std::mutex& queueMutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

std::deque<Posted>& queue()
{
    static std::deque<Posted>& q = *new std::deque<Posted>;
    return q;
}

// Hook and context are guarded by queueMutex() and change together, so a hook is never called with
// another's context.
HOSTBROADCASTHOOK broadcastHook = nullptr;
void* broadcastContext = nullptr;

void notifyBroadcast(UINT msg, WPARAM wParam, LPARAM lParam)
{
    HOSTBROADCASTHOOK hook = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(queueMutex());
        hook = broadcastHook;
        context = broadcastContext;
    }
    if (hook) hook(msg, wParam, lParam, context);
}

std::vector<HWND> topLevelWindows()
{
    std::lock_guard lock(gdiMutex());
    std::vector<HWND> out;
    for (Window* w : windowList())
        if (!w->child) out.push_back(reinterpret_cast<HWND>(w));
    return out;
}

BOOL post(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hWnd == HWND_BROADCAST) {
        notifyBroadcast(msg, wParam, lParam);
        // Failures for single windows, such as a full queue, don't change the TRUE returned.
        for (HWND w : topLevelWindows()) post(w, msg, wParam, lParam);
        return TRUE;
    }
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Nothing would ever read it.
    if (!hasProcedure(hWnd)) return TRUE;
    std::lock_guard lock(queueMutex());
    // Checked under the lock that also covers the push, so threads posting together can't pass the
    // limit.
    if (queue().size() >= queueLimit) {
        SetLastError(1816);  // ERROR_NOT_ENOUGH_QUOTA
        return FALSE;
    }
    queue().push_back(Posted{hWnd, msg, wParam, lParam});
    return TRUE;
}

LRESULT send(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hWnd == HWND_BROADCAST) {
        notifyBroadcast(msg, wParam, lParam);
        for (HWND w : topLevelWindows()) deliverMessage(w, msg, wParam, lParam);
        return 0;
    }
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return deliverMessage(hWnd, msg, wParam, lParam);
}

}  // namespace

namespace platform {
int deliverQueued()
{
    int delivered = 0;
    // One message is taken at a time and the lock dropped before delivery. Messages posted by a
    // procedure meanwhile join the queue and are delivered by this same call.
    for (;;) {
        Posted p{};
        {
            std::lock_guard lock(queueMutex());
            if (queue().empty()) break;
            p = queue().front();
            queue().pop_front();
        }
        // The window may be gone since the message was posted; such messages are dropped and not
        // counted.
        if (IsWindow(p.hWnd)) {
            deliverMessage(p.hWnd, p.msg, p.wParam, p.lParam);
            ++delivered;
        }
    }
    return delivered;
}
}  // namespace platform

extern "C" {

PLATFORM_API BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post(hWnd, Msg, wParam, lParam);
}

PLATFORM_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post(hWnd, Msg, wParam, lParam);
}

PLATFORM_API LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return send(hWnd, Msg, wParam, lParam);
}

// Text messages carry UTF-8 in the narrow form.
PLATFORM_API LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (Msg == WM_SETTEXT && lParam) {
        const std::u16string wide = toUtf16(reinterpret_cast<const char*>(lParam));
        // The converted text must stay alive until send returns, as only its address is passed.
        return send(hWnd, Msg, wParam, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    if (Msg == WM_GETTEXT && lParam && wParam > 0) {
        // Filled with zeros, so it reads as empty text if the receiver writes nothing.
        std::vector<char16_t> wide(4096, 0);
        send(hWnd, Msg, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
        std::string narrow = toUtf8(wide.data());
        if (narrow.size() > wParam - 1) {
            narrow.resize(wParam - 1);
            while (!narrow.empty() && (static_cast<unsigned char>(narrow.back()) & 0xC0) == 0x80) narrow.pop_back();
            if (!narrow.empty() && (static_cast<unsigned char>(narrow.back()) & 0xC0) == 0xC0) narrow.pop_back();
        }
        // Fits because narrow has been cut to at most wParam - 1 bytes. The result counts UTF-8
        // bytes, not UTF-16 units.
        std::memcpy(reinterpret_cast<char*>(lParam), narrow.c_str(), narrow.size() + 1);
        return static_cast<LRESULT>(narrow.size());
    }
    return send(hWnd, Msg, wParam, lParam);
}

PLATFORM_API UINT WINAPI RegisterWindowMessageA(LPCSTR lpString)
{
    if (!lpString || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static std::mutex& m = *new std::mutex;
    static std::map<std::string, UINT>& registered = *new std::map<std::string, UINT>;
    std::lock_guard lock(m);
    const std::string key = foldCase(lpString);
    auto it = registered.find(key);
    if (it != registered.end()) return it->second;
    if (registered.size() >= 0x4000) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Entries are never removed, so the size yields unused numbers from 0xC000 up; the limit of
    // 0x4000 names ends them at 0xFFFF.
    const UINT id = 0xC000 + static_cast<UINT>(registered.size());
    registered.emplace(key, id);
    return id;
}

PLATFORM_API void WINAPI HostSetBroadcastHook(HOSTBROADCASTHOOK hook, void* context)
{
    std::lock_guard lock(queueMutex());
    broadcastHook = hook;
    broadcastContext = context;
}

PLATFORM_API int WINAPI HostPumpMessages(void) { return deliverQueued(); }

}  // extern "C"
