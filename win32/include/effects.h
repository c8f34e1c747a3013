// The media player's visualization interfaces (IWMPEffects, IWMPEffects2)
// and the per-frame audio record, as the player's SDK publishes them; the
// Windows headers carry no declaration of their own.
#pragma once

#include <windows.h>
#include <wmp.h>

// Fixes the binary contract through which a player drives a visualization: it passes a TimedLevel
// to a render method of IWMPEffects, or of IWMPEffects2, which adds windowed operation. Layouts,
// values and method order must match what the player was built with. DEFINE_GUID only declares the
// identifiers unless initguid.h comes first, as in Guids.cpp, which defines them once.
DEFINE_GUID(IID_IWMPEffects, 0xD3984C13, 0xC3CB, 0x48E2, 0x8B, 0xE5, 0x51, 0x68, 0x34, 0x0B, 0x4F, 0x35);
DEFINE_GUID(IID_IWMPEffects2, 0x695386EC, 0xAA3C, 0x4618, 0xA5, 0xE1, 0xDD, 0x9A, 0x8B, 0x98, 0x76, 0x32);

#define SA_BUFFER_SIZE 1024

enum PlayerState { stop_state = 0, pause_state = 1, play_state = 2 };

// One frame of audio analysis: spectrum and waveform of two channels.
struct TimedLevel {
    // Indexed by channel, then by position within the channel.
    unsigned char frequency[2][SA_BUFFER_SIZE];
    unsigned char waveform[2][SA_BUFFER_SIZE];
    // Holds a PlayerState value.
    int state;
    LONGLONG timeStamp;  // 100-ns units
};
// Four arrays of 1024 bytes, then state with four bytes of padding that align timeStamp to 8, then
// timeStamp: 4112 bytes.
static_assert(sizeof(TimedLevel) == 4096 + 8 + 8);

// Capability flags of GetCapabilities.
#define EFFECT_CANGOFULLSCREEN 0x00000001
// Each capability is a separate bit, so they combine with OR.
#define EFFECT_HASPROPERTYPAGE 0x00000002
#define EFFECT_VARIABLEFREQSTEP 0x00000004
#define EFFECT_WINDOWEDONLY 0x00000008
#define EFFECT2_FULLSCREENEXCLUSIVE 0x00000010

// Declaration order is the vtable order: after the three IUnknown slots, Render is slot 3 and
// RenderFullScreen slot 13. Reordering or inserting a method breaks binary callers.
interface IWMPEffects : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Render(TimedLevel* pLevels, HDC hdc, RECT* prc) = 0;
    virtual HRESULT STDMETHODCALLTYPE MediaInfo(LONG lChannelCount, LONG lSampleRate, BSTR bstrTitle) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pdwCapabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTitle(BSTR* bstrTitle) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresetTitle(LONG nPreset, BSTR* bstrPresetTitle) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* pnPresetCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentPreset(LONG nPreset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG* pnPreset) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisplayPropertyPage(HWND hwndOwner) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoFullscreen(BOOL fFullScreen) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderFullScreen(TimedLevel* pLevels) = 0;
};

// Its methods follow the inherited ones, so SetCore is slot 14.
interface IWMPEffects2 : public IWMPEffects {
    virtual HRESULT STDMETHODCALLTYPE SetCore(IWMPCore* pPlayer) = 0;
    virtual HRESULT STDMETHODCALLTYPE Create(HWND hwndParent) = 0;
    virtual HRESULT STDMETHODCALLTYPE Destroy() = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyNewMedia(IWMPMedia* pMedia) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM WParam, LPARAM LParam,
                                                      LRESULT* plResultParam) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderWindowed(TimedLevel* pData, BOOL fRequiredRender) = 0;
};
