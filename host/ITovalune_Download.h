// The plug-in's dual interface and its identifiers.
#pragma once

#include <windows.h>

// Values of the class, the type library and the dual interface; the
// registry script and the type library resource carry the same ones.
inline constexpr CLSID CLSID_Tovalune_Download = {
    0x5E0B2C61, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};
inline constexpr GUID LIBID_TOVALUNE_DOWNLOADLib = {
    0x5E0B2C60, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};
inline constexpr IID IID_ITovalune_Download = {
    0x5E0B2C62, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};

// Dispatch id of the colour property.
#define DISPID_FOREGROUNDCOLOR 1

interface ITovalune_Download : public IDispatch {
    // "#RRGGBB" text form of the colour.
    virtual HRESULT STDMETHODCALLTYPE get_foregroundColor(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_foregroundColor(BSTR newVal) = 0;
};
