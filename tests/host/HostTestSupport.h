// Shared pieces of the module's tests: a scratch registry per process, the
// module attach for programs that link the module's code, and a fake player
// core with a connection point that records what the sink does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>
#include <effects.h>
#include <wmp.h>
#include <PlatformHost.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hosttest {

// A registry file of this process alone, so parallel test processes never meet.
inline std::string UseScratchRegistry(const char* tag)
{
    std::string path = std::string(TVL_BINARY_DIR) + "/host-test-" + tag + "-" + std::to_string(getpid()) + ".dat";
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".lock");
    setenv("TOVALUNE_REGISTRY", path.c_str(), 1);
    return path;
}

inline void RemoveScratchRegistry(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path + ".lock", ignored);
}

// An empty folder of this process, removed by the destructor.
struct ScratchFolder {
    explicit ScratchFolder(const std::string& name)
        : path(std::string(TVL_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid()))
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

inline std::u16string FromBstr(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

// What a fake connection point saw.
struct ConnectionLog {
    int advises = 0;
    int unadvises = 0;
    DWORD lastUnadviseCookie = 0;
    IUnknown* sink = nullptr;      // held while advised, as a real point does
    IUnknown* lastSink = nullptr;  // not held
    // Unadvise takes and drops a reference of the last sink first, as a
    // point may while it tears the connection down.
    bool touchSinkOnUnadvise = false;
};

class FakeConnectionPoint final : public IConnectionPoint {
  public:
    FakeConnectionPoint(ConnectionLog* log, HRESULT adviseResult, DWORD cookie)
        : log(log),
          adviseResult(adviseResult),
          cookie(cookie)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        *iid = IID_IWMPEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* outCookie) override
    {
        ++log->advises;
        if (FAILED(adviseResult)) return adviseResult;
        // A real point keeps the sink as IWMPEvents.
        IUnknown* events = nullptr;
        if (FAILED(sink->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events))))
            return CONNECT_E_CANNOTCONNECT;
        log->sink = events;
        log->lastSink = events;
        *outCookie = cookie;
        return adviseResult;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD c) override
    {
        ++log->unadvises;
        log->lastUnadviseCookie = c;
        if (log->touchSinkOnUnadvise && log->lastSink) {
            log->lastSink->AddRef();
            log->lastSink->Release();
        }
        if (log->sink) {
            IUnknown* sink = log->sink;
            log->sink = nullptr;
            sink->Release();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
    ULONG refs = 1;

  private:
    ~FakeConnectionPoint() = default;
    ConnectionLog* log;
    HRESULT adviseResult;
    DWORD cookie;
};

// A player core: IWMPCore plus, when asked for, a connection point container.
class FakeCore final : public IWMPCore, public IConnectionPointContainer {
  public:
    struct Options {
        bool hasContainer = true;
        HRESULT findResult = S_OK;
        HRESULT adviseResult = S_OK;
        DWORD cookie = 42;
    };
    explicit FakeCore(Options options) : options(options) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWMPCore)
            *out = static_cast<IWMPCore*>(this);
        else if (iid == IID_IConnectionPointContainer && options.hasContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override  // lives on the test's stack
    {
        if (onRelease) onRelease();
        return --refs;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        *out = nullptr;
        if (iid != IID_IWMPEvents) return CONNECT_E_NOCONNECTION;
        if (FAILED(options.findResult)) return options.findResult;
        if (point) point->Release();  // the object let go of the old one, or still holds it
        point = new FakeConnectionPoint(&log, options.adviseResult, options.cookie);
        point->AddRef();  // one for the caller, one kept to look at
        *out = point;
        return S_OK;
    }
    ~FakeCore()
    {
        if (point) point->Release();
    }
    FakeCore(const FakeCore&) = delete;
    FakeCore& operator=(const FakeCore&) = delete;

    // References held by others: what the object under test still keeps.
    ULONG HeldCoreReferences() const { return refs - 1; }
    ULONG HeldPointReferences() const { return point ? point->refs - 1 : 0; }

    Options options;
    ConnectionLog log;
    std::function<void()> onRelease;
    ULONG refs = 1;
    FakeConnectionPoint* point = nullptr;
};

// A frame of silence, as the player hands it.
inline TimedLevel SilentLevels()
{
    TimedLevel levels{};
    for (auto& channel : levels.waveform)
        for (auto& sample : channel) sample = 128;
    levels.state = play_state;
    return levels;
}

}  // namespace hosttest
