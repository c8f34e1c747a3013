// The effects object: what the player creates and drives once per
// visualization instance. Owns the stage inline.
#pragma once

#include <effects.h>
#include <windows.h>
#include <wmp.h>

#include "host/FrameWorkers.h"
#include "host/ITovalune_Download.h"
#include "host/TovaluneBackground.h"
#include "host/TovaluneLook.h"
#include "stage/Stage.h"

// Five interface tables in this order: the dual interface (also the
// identity), the player's event sink, IWMPEffects2, the look setting and the
// background setting.
class CTovalune_Download final : public ITovalune_Download,
                                 public IWMPEvents,
                                 public IWMPEffects2,
                                 public ITovaluneLook,
                                 public ITovaluneBackground {
  public:
    // Creates an object (aggregated when outer is given) and answers iid;
    // the class object's CreateInstance.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out);

    // ---- IUnknown (all three tables; forwarded to the outer object when aggregated)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // Takes the reference on the outer object's count when aggregated, else on referenceCount.
    ULONG STDMETHODCALLTYPE AddRef() override;
    // Without an outer object, the call that brings the count to 0 deletes this object, so the
    // caller must not touch it afterwards.
    ULONG STDMETHODCALLTYPE Release() override;

    // ---- IDispatch / ITovalune_Download
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    // Accepts only IID_NULL as iid, then lets the module's type info turn the member number and
    // arguments into a call on the dual interface.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
    // Hands the colour out as text; the caller frees the string, as with every BSTR returned
    // through COM.
    HRESULT STDMETHODCALLTYPE get_foregroundColor(BSTR* pVal) override;
    // The text is parsed straight into foregroundColor, and the parser's code goes back to the
    // caller unchanged.
    HRESULT STDMETHODCALLTYPE put_foregroundColor(BSTR newVal) override;

    // ---- ITovaluneLook
    HRESULT STDMETHODCALLTYPE SetLook(LONG look) override;
    HRESULT STDMETHODCALLTYPE GetLook(LONG* look) override;

    // ---- ITovaluneBackground
    HRESULT STDMETHODCALLTYPE SetBackground(LONG background) override;
    HRESULT STDMETHODCALLTYPE GetBackground(LONG* background) override;

    // ---- IWMPEvents: every notification is ignored.
    void STDMETHODCALLTYPE OpenStateChange(LONG) override {}
    // The empty bodies must stay: the interface's methods are pure virtual, and without an
    // override for each the class could not be instantiated.
    void STDMETHODCALLTYPE PlayStateChange(LONG) override {}
    void STDMETHODCALLTYPE AudioLanguageChange(LONG) override {}
    void STDMETHODCALLTYPE StatusChange() override {}
    void STDMETHODCALLTYPE ScriptCommand(BSTR, BSTR) override {}
    void STDMETHODCALLTYPE NewStream() override {}
    // Only a notification from the player. The subscription itself is ended by DisconnectCore.
    void STDMETHODCALLTYPE Disconnect(LONG) override {}
    void STDMETHODCALLTYPE Buffering(VARIANT_BOOL) override {}
    void STDMETHODCALLTYPE Error() override {}
    void STDMETHODCALLTYPE Warning(LONG, LONG, BSTR) override {}
    void STDMETHODCALLTYPE EndOfStream(LONG) override {}
    void STDMETHODCALLTYPE PositionChange(double, double) override {}
    void STDMETHODCALLTYPE MarkerHit(LONG) override {}
    void STDMETHODCALLTYPE DurationUnitChange(LONG) override {}
    void STDMETHODCALLTYPE CdromMediaChange(LONG) override {}
    void STDMETHODCALLTYPE PlaylistChange(IDispatch*, WMPPlaylistChangeEventType) override {}
    void STDMETHODCALLTYPE CurrentPlaylistChange(WMPPlaylistChangeEventType) override {}
    void STDMETHODCALLTYPE CurrentPlaylistItemAvailable(BSTR) override {}
    // Track changes reach the stage through MediaInfo and NotifyNewMedia, so nothing has to happen
    // here.
    void STDMETHODCALLTYPE MediaChange(IDispatch*) override {}
    void STDMETHODCALLTYPE CurrentMediaItemAvailable(BSTR) override {}
    void STDMETHODCALLTYPE CurrentItemChange(IDispatch*) override {}
    void STDMETHODCALLTYPE MediaCollectionChange() override {}
    void STDMETHODCALLTYPE MediaCollectionAttributeStringAdded(BSTR, BSTR) override {}
    void STDMETHODCALLTYPE MediaCollectionAttributeStringRemoved(BSTR, BSTR) override {}
    void STDMETHODCALLTYPE MediaCollectionAttributeStringChanged(BSTR, BSTR, BSTR) override {}
    void STDMETHODCALLTYPE PlaylistCollectionChange() override {}
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistAdded(BSTR) override {}
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistRemoved(BSTR) override {}
    void STDMETHODCALLTYPE PlaylistCollectionPlaylistSetAsDeleted(BSTR, VARIANT_BOOL) override {}
    void STDMETHODCALLTYPE ModeChange(BSTR, VARIANT_BOOL) override {}
    void STDMETHODCALLTYPE MediaError(IDispatch*) override {}
    void STDMETHODCALLTYPE OpenPlaylistSwitch(IDispatch*) override {}
    void STDMETHODCALLTYPE DomainChange(BSTR) override {}
    void STDMETHODCALLTYPE SwitchedToPlayerApplication() override {}
    void STDMETHODCALLTYPE SwitchedToControl() override {}
    void STDMETHODCALLTYPE PlayerDockedStateChange() override {}
    void STDMETHODCALLTYPE PlayerReconnect() override {}
    void STDMETHODCALLTYPE Click(SHORT, SHORT, LONG, LONG) override {}
    void STDMETHODCALLTYPE DoubleClick(SHORT, SHORT, LONG, LONG) override {}
    void STDMETHODCALLTYPE KeyDown(SHORT, SHORT) override {}
    void STDMETHODCALLTYPE KeyPress(SHORT) override {}
    void STDMETHODCALLTYPE KeyUp(SHORT, SHORT) override {}
    void STDMETHODCALLTYPE MouseDown(SHORT, SHORT, LONG, LONG) override {}
    void STDMETHODCALLTYPE MouseMove(SHORT, SHORT, LONG, LONG) override {}
    void STDMETHODCALLTYPE MouseUp(SHORT, SHORT, LONG, LONG) override {}

    // ---- IWMPEffects
    HRESULT STDMETHODCALLTYPE Render(TimedLevel* levels, HDC hdc, RECT* rect) override;
    // Uses none of its arguments; the call matters only as the sign of a new track.
    HRESULT STDMETHODCALLTYPE MediaInfo(LONG channelCount, LONG sampleRate, BSTR title) override;
    // Reports a property page and nothing else, in line with the full-screen methods, which answer
    // E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE GetTitle(BSTR* title) override;
    HRESULT STDMETHODCALLTYPE GetPresetTitle(LONG preset, BSTR* title) override;
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) override;
    // Refuses a number outside 0 to 4 and keeps the current preset, so Render can pass
    // currentPreset on without checking it.
    HRESULT STDMETHODCALLTYPE SetCurrentPreset(LONG preset) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG* preset) override;
    HRESULT STDMETHODCALLTYPE DisplayPropertyPage(HWND owner) override;
    HRESULT STDMETHODCALLTYPE GoFullscreen(BOOL fullScreen) override;
    HRESULT STDMETHODCALLTYPE RenderFullScreen(TimedLevel* levels) override;

    // ---- IWMPEffects2
    HRESULT STDMETHODCALLTYPE SetCore(IWMPCore* core) override;
    // Remembers the window for RenderWindowed without owning it; the host keeps it alive until
    // Destroy.
    HRESULT STDMETHODCALLTYPE Create(HWND parent) override;
    // Forgets the window but leaves stage and player connection alone, so a later Create can start
    // windowed drawing again.
    HRESULT STDMETHODCALLTYPE Destroy() override;
    HRESULT STDMETHODCALLTYPE NotifyNewMedia(IWMPMedia* media) override;
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // Borrows the window's device context for one frame and draws through Render. Without a window
    // from Create it answers E_UNEXPECTED. requiredRender is ignored: each call draws.
    HRESULT STDMETHODCALLTYPE RenderWindowed(TimedLevel* levels, BOOL requiredRender) override;

    // A copy would share the raw interface pointers and release them twice, and its stage and
    // owningUnknown would still point into the first object.
    CTovalune_Download(const CTovalune_Download&) = delete;
    CTovalune_Download& operator=(const CTovalune_Download&) = delete;

  private:
    friend struct EffectsObjectProbe;  // tests look at the fields

    // The owning IUnknown of an aggregated object: its own count, answers
    // IUnknown itself and everything else from the object's table.
    struct OwningUnknown : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        // Points back to the object that contains this struct, set in the constructor. It holds no
        // reference, since both live and die together.
        CTovalune_Download* owner = nullptr;
        // Counts the references taken through this IUnknown; at 0 it ends the object. Stays unused
        // without an outer object.
        LONG referenceCount = 0;
    };

    explicit CTovalune_Download(IUnknown* outer);
    // Private, so the object can't live on the stack or be deleted from outside; FinalRelease does
    // the delete. It need not be virtual, as the class is final and deleted through its own type.
    ~CTovalune_Download();

    // Looks iid up in this object's own tables without asking the outer object. The outer reaches
    // it through owningUnknown; going through QueryInterface instead would loop back to the outer.
    HRESULT InternalQueryInterface(REFIID iid, void** out);
    ULONG InternalAddRef();
    // Runs only without an outer object; when aggregated, the last release comes through
    // OwningUnknown.
    ULONG InternalRelease();
    // Last release: unhook, join the workers, drop the module lock, release
    // the stage, free.
    void FinalRelease();
    // May be called in any state, also twice in a row: each pointer is tested, then cleared.
    void DisconnectCore();

    // Changed with plain increments, not interlocked ones, so references must not be taken or
    // dropped on two threads at once.
    LONG referenceCount = 0;
    // A COLORREF keeps red in its low byte, so this starting value is pure red.
    COLORREF foregroundColor = 0x000000FF;
    LONG currentPreset = 0;
    // Holds a pointer to frameWorkers, set in the constructor. Members are destroyed in reverse
    // order, so the workers go before the stage; keep the two in this order.
    Stage stage;
    // The stage's band workers; they end before the module lock is dropped.
    CFrameWorkers frameWorkers;
    HWND hostWindow = nullptr;
    // Counted reference, taken in SetCore and given back in DisconnectCore.
    IWMPCore* playerCore = nullptr;
    // Counted reference. After SetCore returns, this and eventsCookie are either both set or both
    // empty.
    IConnectionPoint* eventsConnectionPoint = nullptr;
    DWORD eventsCookie = 0;

    IUnknown* outerUnknown = nullptr;  // controlling unknown when aggregated
    // What CreateInstance hands to the outer object. It lives inside this object, so no separate
    // allocation has to be freed.
    OwningUnknown owningUnknown;
};
