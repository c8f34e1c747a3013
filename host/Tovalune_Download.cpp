/*
 * Implements the visualization object a media player creates and drives: COM plumbing around a
 * stage that does the drawing. CreateInstance builds the object, takes the module lock and hands
 * out the first reference; the host then chooses preset, look and background, and Render passes
 * the current preset with the levels, device context and rectangle to the stage. SetCore
 * subscribes to the player's events and DisconnectCore undoes it. Windowed drawing needs Create
 * first, because RenderWindowed draws into the window stored there. References count on the outer
 * object when there is one, else here, and the last release ends in FinalRelease.
 */
#include "host/Tovalune_Download.h"

#include <new>

#include "host/Module.h"
#include "host/PropertyPage.h"
#include "resources/resource.h"

namespace {
// Title string of each preset, by preset index.
constexpr UINT presetTitleIds[5] = {IDS_PRESET_MEDIUM, IDS_PRESET_MINIMUM, IDS_PRESET_SMALL, IDS_PRESET_LARGE,
                                    IDS_PRESET_LARGE_HIGHRES};
constexpr UINT titleStringId = IDS_TOVALUNE_TITLE;
// Must equal the length of presetTitleIds, because the range checks against it are what keep the
// table index in bounds.
constexpr LONG presetCount = 5;
// Count set at destruction so that references taken and dropped during
// teardown can never reach 0 again.
constexpr LONG destructionCount = -1073741823;
// Where the peak starts at every new track, so the firework threshold
// starts high.
constexpr float newTrackPeakAmplitude = 128.0f;

// A new BSTR with a string of the module's table, or E_FAIL when it cannot
// be loaded or is empty.
HRESULT LoadStringBstr(UINT id, BSTR* out)
{
    // Read in place: no copy, no length limit.
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself in text
    // and returns its length. That text need not end in a null, so the length has to travel with
    // it to SysAllocStringLen.
    int length = LoadStringW(moduleInstance, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return E_FAIL;
    BSTR result = SysAllocStringLen(text, static_cast<UINT>(length));
    if (!result) return E_OUTOFMEMORY;
    *out = result;
    return S_OK;
}
}  // namespace

// The body may use frameWorkers because all members are built before it runs. outer is stored
// without AddRef: under aggregation the outer object owns this one, and a counted pointer back
// would keep both alive forever.
CTovalune_Download::CTovalune_Download(IUnknown* outer) : outerUnknown(outer)
{
    owningUnknown.owner = this;
    stage.bandWorkers = &frameWorkers;
    // A build that throws halfway must not keep the surfaces it already made.
    try {
        stage.BuildStage();
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the cleanup done there has
        // to be repeated here.
        stage.ReleaseStage();
        throw;
    }
}

CTovalune_Download::~CTovalune_Download() { stage.ReleaseStage(); }

// The new object starts with a count of 0 and the QueryInterface below takes the first reference,
// so on success the caller holds exactly one.
HRESULT CTovalune_Download::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    CTovalune_Download* object = nullptr;
    try {
        object = new (std::nothrow) CTovalune_Download(outer);
    } catch (...) {
        // BuildStage can throw, and no C++ exception may cross the COM boundary, so each one
        // becomes a failure code here.
        return E_OUTOFMEMORY;
    }
    if (!object) return E_OUTOFMEMORY;
    // Pairs with the ModuleUnlock in FinalRelease. It comes after construction, so the two early
    // returns above have nothing to undo.
    ModuleLock();

    HRESULT hr;
    if (outer) {
        // The class object only lets IUnknown through for an outer object.
        hr = object->owningUnknown.QueryInterface(iid, out);
        // No reference was taken, so a Release would step from 0 to -1 and free nothing. The
        // teardown is called directly instead, with the count parked as in a last release.
        if (FAILED(hr)) {
            object->owningUnknown.referenceCount = destructionCount;
            object->FinalRelease();
        }
    } else {
        hr = object->InternalQueryInterface(iid, out);
        if (FAILED(hr)) {
            object->referenceCount = destructionCount;
            object->FinalRelease();
        }
    }
    return hr;
}

// ---- ITovaluneLook ----

HRESULT CTovalune_Download::SetLook(LONG look) { return stage.SetLook(look) ? S_OK : E_INVALIDARG; }

HRESULT CTovalune_Download::GetLook(LONG* look)
{
    if (!look) return E_POINTER;
    *look = stage.look;
    return S_OK;
}

// ---- ITovaluneBackground ----

HRESULT CTovalune_Download::SetBackground(LONG background)
{
    if (background != TOVALUNE_BACKGROUND_SKY && background != TOVALUNE_BACKGROUND_TRANSPARENT) return E_INVALIDARG;
    stage.transparentBackground = background == TOVALUNE_BACKGROUND_TRANSPARENT;
    return S_OK;
}

HRESULT CTovalune_Download::GetBackground(LONG* background)
{
    if (!background) return E_POINTER;
    *background = stage.transparentBackground ? TOVALUNE_BACKGROUND_TRANSPARENT : TOVALUNE_BACKGROUND_SKY;
    return S_OK;
}

// ---- IUnknown ----

HRESULT CTovalune_Download::InternalQueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown and IDispatch get the same pointer as the dual interface: COM compares IUnknown
    // pointers to tell objects apart, so this answer must not vary. With an outer object, IUnknown
    // doesn't get this far, as OwningUnknown answers it first.
    if (iid == IID_IUnknown || iid == IID_ITovalune_Download || iid == IID_IDispatch)
        *out = static_cast<ITovalune_Download*>(this);
    else if (iid == IID_IWMPEvents)
        *out = static_cast<IWMPEvents*>(this);
    else if (iid == IID_IWMPEffects || iid == IID_IWMPEffects2)
        *out = static_cast<IWMPEffects2*>(this);
    else if (iid == IID_ITovaluneLook)
        *out = static_cast<ITovaluneLook*>(this);
    else if (iid == IID_ITovaluneBackground)
        *out = static_cast<ITovaluneBackground*>(this);
    else
        return E_NOINTERFACE;
    // The virtual AddRef rather than InternalAddRef, so that the reference lands on the same count
    // the caller's later Release will lower.
    AddRef();
    return S_OK;
}

ULONG CTovalune_Download::InternalAddRef() { return static_cast<ULONG>(++referenceCount); }

ULONG CTovalune_Download::InternalRelease()
{
    LONG count = --referenceCount;
    if (count == 0) {
        // Example: the count goes from 1 to 0, then to -1073741823. If Unadvise in the teardown
        // takes and drops a reference, it moves to -1073741822 and back, and the test for 0
        // doesn't fire a second time.
        referenceCount = destructionCount;
        FinalRelease();
        // The object is deleted by now, so the result is a literal and no member may be read.
        return 0;
    }
    return static_cast<ULONG>(count);
}

void CTovalune_Download::FinalRelease()
{
    DisconnectCore();
    // The workers run the module's code: they end while it stays loaded.
    frameWorkers.Stop();
    ModuleUnlock();
    delete this;
}

HRESULT CTovalune_Download::QueryInterface(REFIID iid, void** out)
{
    if (outerUnknown) {
        if (!out) return E_POINTER;
        return outerUnknown->QueryInterface(iid, out);
    }
    return InternalQueryInterface(iid, out);
}

ULONG CTovalune_Download::AddRef() { return outerUnknown ? outerUnknown->AddRef() : InternalAddRef(); }

ULONG CTovalune_Download::Release() { return outerUnknown ? outerUnknown->Release() : InternalRelease(); }

HRESULT CTovalune_Download::OwningUnknown::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // The outer object holds this pointer to control the inner object's lifetime, so IUnknown must
    // come from this table and count here. Answering with the object's main table would send the
    // outer's references back to itself.
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    // The inner tables' AddRef goes to the outer object, as aggregation wants.
    return owner->InternalQueryInterface(iid, out);
}

ULONG CTovalune_Download::OwningUnknown::AddRef() { return static_cast<ULONG>(++referenceCount); }

ULONG CTovalune_Download::OwningUnknown::Release()
{
    LONG count = --referenceCount;
    if (count == 0) {
        referenceCount = destructionCount;
        owner->FinalRelease();
        return 0;
    }
    return static_cast<ULONG>(count);
}

// ---- IDispatch ----

HRESULT CTovalune_Download::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

// A failed load leaves *info as the caller had it.
HRESULT CTovalune_Download::GetTypeInfo(UINT, LCID lcid, ITypeInfo** info) { return ModuleGetTypeInfo(lcid, info); }

HRESULT CTovalune_Download::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)
{
    ITypeInfo* info = nullptr;
    HRESULT hr = ModuleGetTypeInfo(lcid, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
}

HRESULT CTovalune_Download::Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = ModuleGetTypeInfo(lcid, &info);
    if (FAILED(hr)) return hr;
    // The type info calls through table slots of the dual interface, so it must get exactly that
    // base pointer; another of the object's tables would lead to the wrong methods.
    hr = info->Invoke(static_cast<ITovalune_Download*>(this), member, flags, params, result, exception, argError);
    info->Release();
    return hr;
}

HRESULT CTovalune_Download::get_foregroundColor(BSTR* pVal) { return GetColorText(foregroundColor, pVal); }

HRESULT CTovalune_Download::put_foregroundColor(BSTR newVal) { return ParseColorText(newVal, &foregroundColor); }

// ---- IWMPEffects ----

HRESULT CTovalune_Download::Render(TimedLevel* levels, HDC hdc, RECT* rect)
{
    // No device context: the frame does not happen at all.
    if (!hdc || !levels || !rect) return S_OK;
    stage.Render(currentPreset, levels, hdc, rect);
    return S_OK;
}

HRESULT CTovalune_Download::MediaInfo(LONG, LONG, BSTR)
{
    // Create and NotifyNewMedia do the same reset, so the peak starts over whichever call
    // announces the track.
    stage.peakAmplitude = newTrackPeakAmplitude;
    return S_OK;
}

HRESULT CTovalune_Download::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities) return E_POINTER;
    *capabilities = EFFECT_HASPROPERTYPAGE;
    return S_OK;
}

HRESULT CTovalune_Download::GetTitle(BSTR* title)
{
    if (!title) return E_POINTER;
    return LoadStringBstr(titleStringId, title);
}

HRESULT CTovalune_Download::GetPresetTitle(LONG preset, BSTR* title)
{
    if (!title) return E_POINTER;
    // Guards the table index: with 5 presets, 4 is the last one accepted, while -1 and 5 are
    // refused.
    if (preset < 0 || preset >= presetCount) return E_INVALIDARG;
    return LoadStringBstr(presetTitleIds[preset], title);
}

HRESULT CTovalune_Download::GetPresetCount(LONG* count)
{
    if (!count) return E_POINTER;
    *count = presetCount;
    return S_OK;
}

HRESULT CTovalune_Download::SetCurrentPreset(LONG preset)
{
    if (preset < 0 || preset >= presetCount) return E_INVALIDARG;
    currentPreset = preset;
    return S_OK;
}

HRESULT CTovalune_Download::GetCurrentPreset(LONG* preset)
{
    if (!preset) return E_POINTER;
    *preset = currentPreset;
    return S_OK;
}

HRESULT CTovalune_Download::DisplayPropertyPage(HWND owner)
{
    ShowPropertyPage(owner);
    return S_OK;
}

HRESULT CTovalune_Download::GoFullscreen(BOOL) { return E_NOTIMPL; }

HRESULT CTovalune_Download::RenderFullScreen(TimedLevel*) { return E_NOTIMPL; }

// ---- IWMPEffects2 ----

void CTovalune_Download::DisconnectCore()
{
    if (eventsConnectionPoint) {
        // Cookie 0 stands for no subscription. Unadvise needs the connection point, so it has to
        // come before that pointer is released.
        if (eventsCookie != 0) {
            eventsConnectionPoint->Unadvise(eventsCookie);
            eventsCookie = 0;
        }
        // The member is cleared before Release, so a call that comes back in during the release
        // finds nothing left to drop. The core below is handled the same way.
        IConnectionPoint* point = eventsConnectionPoint;
        eventsConnectionPoint = nullptr;
        point->Release();
    }
    if (playerCore) {
        IWMPCore* core = playerCore;
        playerCore = nullptr;
        core->Release();
    }
}

HRESULT CTovalune_Download::SetCore(IWMPCore* core)
{
    // Drops the earlier core first, so repeated calls don't pile up subscriptions or references. A
    // null core therefore just disconnects.
    DisconnectCore();
    if (!core) return S_OK;
    core->AddRef();
    playerCore = core;

    IConnectionPointContainer* container = nullptr;
    HRESULT hr = core->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    // On this and the later failures the core stays referenced in playerCore until the next
    // DisconnectCore, which also runs at the last release.
    if (FAILED(hr)) return hr;
    if (!container) return E_NOINTERFACE;
    hr = container->FindConnectionPoint(IID_IWMPEvents, &eventsConnectionPoint);
    if (FAILED(hr)) {
        eventsConnectionPoint = nullptr;
        container->Release();
        return hr;
    }
    if (!eventsConnectionPoint) {
        container->Release();
        return E_FAIL;
    }
    DWORD cookie = 0;
    // The cast picks one of the five bases, since each brings its own IUnknown and a plain
    // conversion would be ambiguous. The connection point asks the sink for IWMPEvents through
    // QueryInterface.
    hr = eventsConnectionPoint->Advise(static_cast<ITovalune_Download*>(this), &cookie);
    eventsCookie = SUCCEEDED(hr) ? cookie : 0;
    // A successful Advise with cookie 0 counts as no subscription too, because DisconnectCore
    // could not end it; the point is released, though hr still reports success.
    if (FAILED(hr) || eventsCookie == 0) {
        IConnectionPoint* point = eventsConnectionPoint;
        eventsConnectionPoint = nullptr;
        point->Release();
    }
    container->Release();
    return hr;
}

HRESULT CTovalune_Download::Create(HWND parent)
{
    hostWindow = parent;
    stage.peakAmplitude = newTrackPeakAmplitude;
    return S_OK;
}

HRESULT CTovalune_Download::Destroy()
{
    hostWindow = nullptr;
    return S_OK;
}

HRESULT CTovalune_Download::NotifyNewMedia(IWMPMedia*)
{
    stage.peakAmplitude = newTrackPeakAmplitude;
    return S_OK;
}

// S_FALSE tells the player that the message was not handled here, so its default handling goes on.
HRESULT CTovalune_Download::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) { return S_FALSE; }

HRESULT CTovalune_Download::RenderWindowed(TimedLevel* levels, BOOL)
{
    if (!hostWindow) return E_UNEXPECTED;
    HDC hdc = GetDC(hostWindow);
    if (!hdc) return E_FAIL;
    RECT client = {0, 0, 0, 0};
    GetClientRect(hostWindow, &client);
    // A client rectangle starts at 0,0, so the frame fills the whole window. Null levels make
    // Render skip the frame, and the call still answers S_OK.
    Render(levels, hdc, &client);
    // Each GetDC needs its ReleaseDC, so no return may be added between the two.
    ReleaseDC(hostWindow, hdc);
    return S_OK;
}
