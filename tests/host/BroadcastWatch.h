// Counts the plug-in broadcasts posted to HWND_BROADCAST while started.
#pragma once

#include <PlatformHost.h>
#include <windows.h>

namespace hosttest {

// Start has to come first: it registers the message, zeroes the count and installs the hook. The
// hook keeps this object's address, so the object must stay in place until Stop removes it; the
// count stays readable afterwards.
class BroadcastWatch {
  public:
    void Start()
    {
        message = RegisterWindowMessageA("WMPlayer_PluginAddRemove");
        count = 0;
        HostSetBroadcastHook(&BroadcastWatch::Hook, this);
    }
    void Stop() { HostSetBroadcastHook(nullptr, nullptr); }
    int Count() const { return count; }

  private:
    static void CALLBACK Hook(UINT msg, WPARAM wParam, LPARAM lParam, void* context)
    {
        auto* self = static_cast<BroadcastWatch*>(context);
        if (msg == self->message && wParam == 0 && lParam == 0) ++self->count;
    }
    UINT message = 0;
    int count = 0;
};

}  // namespace hosttest
