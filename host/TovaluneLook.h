// How the visualization composes its frames: a setting of each effects
// object, for hosts. Include this header alone; it needs only <windows.h>.
//
//   ITovaluneLook* look = nullptr;
//   if (SUCCEEDED(effects->QueryInterface(IID_ITovaluneLook, (void**)&look))) {
//       look->SetLook(TOVALUNE_LOOK_PROPORTIONAL);
//       look->Release();
//   }
//
// TOVALUNE_LOOK_CLASSIC (0, every new object's look): the frames the module
// has always drawn, at every size, bit for bit.
// TOVALUNE_LOOK_PROPORTIONAL (1): the same picture at every size and shape;
// sky, logos and badge keep their proportions, the camera keeps the dancer,
// her feet and the floor logos in wide and tall frames, and sprites are
// drawn from art sets of 2, 3 and 4 times the size (filtered where still
// enlarged). The first SetLook to it loads those sets.
// The look may be changed between any two frames, on the thread that
// renders. SetLook answers E_INVALIDARG for any other value (look kept);
// GetLook E_POINTER for a null pointer.
#pragma once

#include <windows.h>

#define TOVALUNE_LOOK_CLASSIC 0
#define TOVALUNE_LOOK_PROPORTIONAL 1

// {5E0B2C63-8A4F-4C3D-9B71-2F6A13D840C5}
inline constexpr IID IID_ITovaluneLook = {0x5E0B2C63, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};

interface ITovaluneLook : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetLook(LONG look) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLook(LONG* look) = 0;
};
