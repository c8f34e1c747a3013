/*
 * Makes visualization objects for COM and ties its own reference count to the module's lock count.
 * Clients reach it through IClassFactory; CreateInstance checks the aggregation rule and leaves
 * the construction to CTovalune_Download.
 */
#include "host/ClassFactory.h"

#include <new>

#include "host/Module.h"
#include "host/Tovalune_Download.h"

CTovalune_DownloadFactory::CTovalune_DownloadFactory() { InitializeCriticalSection(&lock); }

CTovalune_DownloadFactory::~CTovalune_DownloadFactory() { DeleteCriticalSection(&lock); }

HRESULT CTovalune_DownloadFactory::Create(IClassFactory** out)
{
    auto* factory = new (std::nothrow) CTovalune_DownloadFactory();
    if (!factory) return E_OUTOFMEMORY;
    *out = factory;
    return S_OK;
}

HRESULT CTovalune_DownloadFactory::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

// The cache's reference does not keep the module loaded; any further one does.
ULONG CTovalune_DownloadFactory::AddRef()
{
    EnterCriticalSection(&lock);
    LONG count = ++referenceCount;
    // Counting and locking share one critical section, so the 1 to 2 step here and the 2 to 1 step
    // in Release cannot overtake each other.
    if (count == 2) ModuleLock();
    LeaveCriticalSection(&lock);
    return static_cast<ULONG>(count);
}

ULONG CTovalune_DownloadFactory::Release()
{
    EnterCriticalSection(&lock);
    LONG count = --referenceCount;
    if (count == 1) ModuleUnlock();
    LeaveCriticalSection(&lock);
    // Runs after leaving the critical section, because the destructor deletes it.
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT CTovalune_DownloadFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // COM allows an aggregated object to be requested only as IUnknown, which the outer object
    // needs to control its lifetime.
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return CTovalune_Download::CreateInstance(outer, iid, out);
}

HRESULT CTovalune_DownloadFactory::LockServer(BOOL lockIt)
{
    if (lockIt)
        ModuleLock();
    else
        ModuleUnlock();
    return S_OK;
}
