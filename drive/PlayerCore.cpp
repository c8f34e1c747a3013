/*
 * Plays the player's side of the COM conversation with a visualization. The visualization asks the
 * core for its connection point container, finds the events connection point there and advises a
 * sink; the Fire methods then call the sinks on that list until Unadvise removes them. The
 * connection point is a member of the core and keeps its reference and advise counts there, apart
 * from the core's own count. Counts are only tallied: no Release here frees its object, so whoever
 * owns the core or a media object must outlast its users.
 */
#include "drive/PlayerCore.h"

#include <algorithm>

namespace tvldrive {

// ---- connection point ----

HRESULT EventsConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG EventsConnectionPoint::AddRef() { return static_cast<ULONG>(++owner->pointRefs); }
// Reaching zero destroys nothing, since the connection point lives and dies with its owner.
ULONG EventsConnectionPoint::Release() { return static_cast<ULONG>(--owner->pointRefs); }

HRESULT EventsConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID) return E_POINTER;
    *pIID = IID_IWMPEvents;
    return S_OK;
}

HRESULT EventsConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    *ppCPC = owner;
    // The caller receives a counted reference to the core and has to release it, or the core's
    // count stays above zero.
    owner->AddRef();
    return S_OK;
}

HRESULT EventsConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    IWMPEvents* events = nullptr;
    // The reference that QueryInterface returns is the one the list keeps; Unadvise or the core's
    // destructor gives it back.
    HRESULT hr = pUnkSink->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events));
    if (FAILED(hr) || !events) return CONNECT_E_CANNOTCONNECT;
    // Cookies start at 1, which leaves the 0 written on failure free to mean no connection.
    DWORD cookie = nextCookie++;
    sinks.push_back({cookie, events});
    ++owner->advises;
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT EventsConnectionPoint::Unadvise(DWORD dwCookie)
{
    auto it = std::find_if(sinks.begin(), sinks.end(), [=](const Sink& s) { return s.cookie == dwCookie; });
    if (it == sinks.end()) return CONNECT_E_NOCONNECTION;
    IWMPEvents* events = it->events;
    // The entry leaves the list before Release, because Release runs the sink's code, which may
    // call back in here and must not find a half-removed connection. The pointer was copied out
    // first, as erase invalidates the iterator.
    sinks.erase(it);
    ++owner->unadvises;
    events->Release();
    return S_OK;
}

HRESULT EventsConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

// ---- core ----

PlayerCore::PlayerCore() : point(this) {}

PlayerCore::~PlayerCore()
{
    // A sink still advised here belongs to a visualization that never handed
    // the core back; drop its reference so nothing is kept alive by us.
    for (auto& s : point.sinks) s.events->Release();
    point.sinks.clear();
}

HRESULT PlayerCore::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown always goes through the IWMPCore base: the class has two COM bases, and COM
    // identity requires the same IUnknown pointer for every such query.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IWMPCore)) {
        *ppv = static_cast<IWMPCore*>(this);
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
        *ppv = static_cast<IConnectionPointContainer*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG PlayerCore::AddRef() { return static_cast<ULONG>(++refs); }
ULONG PlayerCore::Release() { return static_cast<ULONG>(--refs); }

HRESULT PlayerCore::GetTypeInfoCount(UINT* pctinfo)
{
    // Reporting zero type infos matches GetTypeInfo, which has none to give.
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
HRESULT PlayerCore::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}
HRESULT PlayerCore::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT PlayerCore::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

HRESULT PlayerCore::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT PlayerCore::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    // The events interface is the one kind of connection offered; other identifiers get the
    // standard no-connection code and a null pointer.
    if (!IsEqualIID(riid, IID_IWMPEvents)) return CONNECT_E_NOCONNECTION;
    *ppCP = &point;
    // This raises the connection point's count, not the core's, so a leaked connection point shows
    // up separately.
    point.AddRef();
    return S_OK;
}

// A sink may unadvise from inside a notification: iterate over a copy.
void PlayerCore::FirePlayStateChange(WMPPlayState state)
{
    // Erasing from the live vector during the loop would invalidate its iterators. The copy holds
    // bare pointers and adds no references. A sink advised during the loop is first called at the
    // next notification.
    auto sinks = point.sinks;
    for (auto& s : sinks) s.events->PlayStateChange(state);
}
void PlayerCore::FireOpenStateChange(LONG state)
{
    auto sinks = point.sinks;
    for (auto& s : sinks) s.events->OpenStateChange(state);
}
void PlayerCore::FireCurrentItemChange(IDispatch* media)
{
    // The media pointer is lent for the call; under COM rules a sink that keeps it must add its
    // own reference.
    auto sinks = point.sinks;
    for (auto& s : sinks) s.events->CurrentItemChange(media);
}
void PlayerCore::FirePositionChange(double oldPosition, double newPosition)
{
    auto sinks = point.sinks;
    for (auto& s : sinks) s.events->PositionChange(oldPosition, newPosition);
}

// ---- media ----

HRESULT PlayerMedia::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // With a single COM base, all three identifiers yield the same pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IWMPMedia)) {
        *ppv = static_cast<IWMPMedia*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}
HRESULT PlayerMedia::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
HRESULT PlayerMedia::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}
HRESULT PlayerMedia::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT PlayerMedia::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

}  // namespace tvldrive
