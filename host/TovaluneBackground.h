// What the visualization draws behind its stage: a setting of each effects
// object, for hosts that lay the frames over a picture of their own. Include
// this header alone; it needs only <windows.h>.
//
//   ITovaluneBackground* background = nullptr;
//   if (SUCCEEDED(effects->QueryInterface(IID_ITovaluneBackground, (void**)&background))) {
//       background->SetBackground(TOVALUNE_BACKGROUND_TRANSPARENT);
//       background->Release();
//   }
//
// TOVALUNE_BACKGROUND_SKY (0, every new object's): the sky, every pixel
// opaque, the frames the module has always drawn, bit for bit.
// TOVALUNE_BACKGROUND_TRANSPARENT (1): the stage without its sky, in straight
// (not premultiplied) BGRA: each pixel's fourth byte is its alpha. Where
// the sky would show, alpha 0; opaque sprites, alpha 255; light added over
// the sky (glows, fireworks, the ring, reflections) is translucent light, so
// that the frame laid over the sky with "over" (c * a + b * (1 - a)) comes
// close to the sky frame. Both looks draw either background.
// The background may be changed between any two frames, on the thread that
// renders. SetBackground answers E_INVALIDARG for any other value (kept);
// GetBackground E_POINTER for a null pointer.
#pragma once

#include <windows.h>

#define TOVALUNE_BACKGROUND_SKY 0
#define TOVALUNE_BACKGROUND_TRANSPARENT 1

// {5E0B2C64-8A4F-4C3D-9B71-2F6A13D840C5}
inline constexpr IID IID_ITovaluneBackground = {
    0x5E0B2C64, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};

interface ITovaluneBackground : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetBackground(LONG background) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBackground(LONG* background) = 0;
};
