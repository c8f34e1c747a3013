// Sprites of the default artwork's sizes for the slots the artwork did not
// fill, so frames drawn without data.dig still run every blit of a frame.
// Shared by the frame tests and the frame benchmark.
#pragma once

#include "stage/Stage.h"

namespace testsupport {

// A glow: a bright ellipse on the colour key.
inline ISDib32GL* MakeGlowSprite(REFCLSID cls, LONG w, LONG h, PixelARGB fill)
{
    ISDib32GL* out = nullptr;
    if (FAILED(CreateSurface(w, h, fill, nullptr, cls, IID_ISDib32GL, reinterpret_cast<void**>(&out)))) return nullptr;
    out->FillRect(0, 0, w, h, 0xff00ff00);
    out->FillEllipse(w / 2, h / 2, w / 2, h / 2, fill);
    return out;
}

inline void FillMissingArtwork(Stage& s)
{
    auto fill = [&](ISDib32GL*& slot, LONG w, LONG h, PixelARGB c) {
        if (!slot) slot = MakeGlowSprite(s.surfaceClass, w, h, c);
    };
    fill(s.skySurface, 64, 1280, 0xff102040);
    fill(s.barSurface, 20, 256, 0xff40ff80);
    fill(s.barPeakSurface, 24, 8, 0xffffffff);
    fill(s.cornerLogoSurface, 120, 60, 0xff303030);
    fill(s.badgeSurface, 256, 100, 0xff808000);
    fill(s.bannerSurface, 200, 40, 0xff202020);
    fill(s.skySprites[0], 12, 12, 0xff808080);
    fill(s.skySprites[1], 16, 16, 0xff606060);
    fill(s.skySprites[2], 56, 56, 0xffa0a0a0);
    for (int i = 0; i < 9; ++i) fill(s.effectSprites[i], 32, 32, 0xff402010u + 0x100000u * i);
    for (LONG set = 0; set < danceSetCount; ++set)
        for (LONG f = 0; f < danceSetFrameCount[set]; ++f) fill(s.danceFrames[set][f], 140, 212, 0xffc08060);
    fill(s.floorLogoSurface, 200, 100, 0xff004080);
}

}  // namespace testsupport
