// The media player's core and event interfaces, as a visualization sees them.
#pragma once

#include <windows.h>

// An interface ID is matched by value over all 16 bytes when QueryInterface is asked for an
// interface, so one changed digit shows up as a failed request at run time, not as a build error.
// Being inline constexpr, these IDs can sit in a header that several sources include without
// clashing at link time.
inline constexpr IID IID_IWMPEvents = {0x19A6627B, 0xDA9E, 0x47C1, {0xBB, 0x23, 0x00, 0xB5, 0xE6, 0x68, 0x23, 0x6A}};
// Nothing in these declarations ties an ID to its interface type. A request has to pair this ID
// with an IWMPCore pointer; pairing it with another interface type would compile and then call
// through the wrong vtable.
inline constexpr IID IID_IWMPCore = {0xD84CCA99, 0xCCE2, 0x11D2, {0x9E, 0xCC, 0x00, 0x00, 0xF8, 0x08, 0x59, 0x81}};
// The event stream passes items as plain IDispatch pointers, as in CurrentItemChange, so a
// receiver that wants IWMPMedia asks for it with this ID instead of casting.
inline constexpr IID IID_IWMPMedia = {0x94D55E95, 0x3FAC, 0x11D3, {0xB1, 0x55, 0x00, 0xC0, 0x4F, 0x79, 0xFA, 0xA6}};

// The change argument of PlaylistChange and CurrentPlaylistChange. The player sends these as
// numbers, so the values are part of the binary interface: renumbering or reordering them would
// make a receiver take an insert, 5, for some other change.
enum WMPPlaylistChangeEventType {
    wmplcUnknown = 0,
    wmplcClear = 1,
    wmplcInfoChange = 2,
    wmplcMove = 3,
    wmplcDelete = 4,
    wmplcInsert = 5,
    wmplcAppend = 6,
    wmplcPrivate = 7,
    wmplcNameChange = 8,
    wmplcMorph = 9,
    wmplcSort = 10,
    // End marker, one past the last real value: valid changes run from 0 to 10, and a table
    // indexed by change needs wmplcLast entries.
    wmplcLast = 11
};

// PlayStateChange delivers its state as a LONG, not as this type, so a receiver compares or casts
// the number: a NewState of 3 is wmppsPlaying. The compiler does not check that range, so a switch
// on it needs a default branch.
enum WMPPlayState {
    wmppsUndefined = 0,
    wmppsStopped = 1,
    wmppsPaused = 2,
    wmppsPlaying = 3,
    wmppsScanForward = 4,
    wmppsScanReverse = 5,
    wmppsBuffering = 6,
    wmppsWaiting = 7,
    wmppsMediaEnded = 8,
    wmppsTransitioning = 9,
    wmppsReady = 10,
    wmppsReconnecting = 11,
    // End marker like wmplcLast: real states run from 0 to 11.
    wmppsLast = 12
};

// The module calls nothing on these beyond IUnknown.
interface IWMPCore : public IDispatch {
};
// Adds no methods, so its vtable is exactly that of IDispatch. A method declared here would have
// to take the slot the player gives it, with the ones before it declared too.
interface IWMPMedia : public IDispatch {
};

// The player's event stream; 45 notifications in the SDK's order.
interface IWMPEvents : public IUnknown {
    virtual void STDMETHODCALLTYPE OpenStateChange(LONG NewState) = 0;
    virtual void STDMETHODCALLTYPE PlayStateChange(LONG NewState) = 0;
    virtual void STDMETHODCALLTYPE AudioLanguageChange(LONG LangID) = 0;
    virtual void STDMETHODCALLTYPE StatusChange() = 0;
    virtual void STDMETHODCALLTYPE ScriptCommand(BSTR scType, BSTR Param) = 0;
    virtual void STDMETHODCALLTYPE NewStream() = 0;
    virtual void STDMETHODCALLTYPE Disconnect(LONG Result) = 0;
    virtual void STDMETHODCALLTYPE Buffering(VARIANT_BOOL Start) = 0;
    virtual void STDMETHODCALLTYPE Error() = 0;
    virtual void STDMETHODCALLTYPE Warning(LONG WarningType, LONG Param, BSTR Description) = 0;
    virtual void STDMETHODCALLTYPE EndOfStream(LONG Result) = 0;
    virtual void STDMETHODCALLTYPE PositionChange(double oldPosition, double newPosition) = 0;
    virtual void STDMETHODCALLTYPE MarkerHit(LONG MarkerNum) = 0;
    virtual void STDMETHODCALLTYPE DurationUnitChange(LONG NewDurationUnit) = 0;
    virtual void STDMETHODCALLTYPE CdromMediaChange(LONG CdromNum) = 0;
    virtual void STDMETHODCALLTYPE PlaylistChange(IDispatch* Playlist, WMPPlaylistChangeEventType change) = 0;
    virtual void STDMETHODCALLTYPE CurrentPlaylistChange(WMPPlaylistChangeEventType change) = 0;
    virtual void STDMETHODCALLTYPE CurrentPlaylistItemAvailable(BSTR bstrItemName) = 0;
    virtual void STDMETHODCALLTYPE MediaChange(IDispatch* Item) = 0;
    virtual void STDMETHODCALLTYPE CurrentMediaItemAvailable(BSTR bstrItemName) = 0;
    virtual void STDMETHODCALLTYPE CurrentItemChange(IDispatch* pdispMedia) = 0;
    virtual void STDMETHODCALLTYPE MediaCollectionChange() = 0;
    virtual void STDMETHODCALLTYPE MediaCollectionAttributeStringAdded(BSTR bstrAttribName, BSTR bstrAttribVal) = 0;
    virtual void STDMETHODCALLTYPE MediaCollectionAttributeStringRemoved(BSTR bstrAttribName, BSTR bstrAttribVal) = 0;
    virtual void STDMETHODCALLTYPE MediaCollectionAttributeStringChanged(BSTR bstrAttribName, BSTR bstrOldAttribVal,
                                                                         BSTR bstrNewAttribVal) = 0;
    virtual void STDMETHODCALLTYPE PlaylistCollectionChange() = 0;
    virtual void STDMETHODCALLTYPE PlaylistCollectionPlaylistAdded(BSTR bstrPlaylistName) = 0;
    virtual void STDMETHODCALLTYPE PlaylistCollectionPlaylistRemoved(BSTR bstrPlaylistName) = 0;
    virtual void STDMETHODCALLTYPE PlaylistCollectionPlaylistSetAsDeleted(BSTR bstrPlaylistName,
                                                                          VARIANT_BOOL varfIsDeleted) = 0;
    virtual void STDMETHODCALLTYPE ModeChange(BSTR ModeName, VARIANT_BOOL NewValue) = 0;
    virtual void STDMETHODCALLTYPE MediaError(IDispatch* pMediaObject) = 0;
    virtual void STDMETHODCALLTYPE OpenPlaylistSwitch(IDispatch* pItem) = 0;
    virtual void STDMETHODCALLTYPE DomainChange(BSTR strDomain) = 0;
    virtual void STDMETHODCALLTYPE SwitchedToPlayerApplication() = 0;
    virtual void STDMETHODCALLTYPE SwitchedToControl() = 0;
    virtual void STDMETHODCALLTYPE PlayerDockedStateChange() = 0;
    virtual void STDMETHODCALLTYPE PlayerReconnect() = 0;
    virtual void STDMETHODCALLTYPE Click(SHORT nButton, SHORT nShiftState, LONG fX, LONG fY) = 0;
    virtual void STDMETHODCALLTYPE DoubleClick(SHORT nButton, SHORT nShiftState, LONG fX, LONG fY) = 0;
    virtual void STDMETHODCALLTYPE KeyDown(SHORT nKeyCode, SHORT nShiftState) = 0;
    virtual void STDMETHODCALLTYPE KeyPress(SHORT nKeyAscii) = 0;
    virtual void STDMETHODCALLTYPE KeyUp(SHORT nKeyCode, SHORT nShiftState) = 0;
    virtual void STDMETHODCALLTYPE MouseDown(SHORT nButton, SHORT nShiftState, LONG fX, LONG fY) = 0;
    virtual void STDMETHODCALLTYPE MouseMove(SHORT nButton, SHORT nShiftState, LONG fX, LONG fY) = 0;
    virtual void STDMETHODCALLTYPE MouseUp(SHORT nButton, SHORT nShiftState, LONG fX, LONG fY) = 0;
};
