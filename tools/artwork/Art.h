// One drawing function per kind of artwork.
#pragma once

#include "tools/artwork/Canvas.h"

#include <memory>

namespace artwork {

Image DrawSky();
Image DrawStar(int kind);  // 0: white-blue star with spikes, 1: small warm star
Image DrawMoon();
Image DrawFlare(int colour);  // trail dot, colour 0..3
Image DrawLight(int colour);  // burst flash, colour 0..3
Image DrawSmoke();
Image DrawBar();  // ring bar, keyed
Image DrawPeakMarker();
Image DrawFloorLogo();
Image DrawCornerLogo();
Image DrawBadge();  // keyed
Image DrawBanner();
Image DrawDancer(int set, int frame);  // keyed

// The application icon, size x size, transparent outside its rounded square.
std::unique_ptr<Cairo> DrawIcon(int size);

// The four-point star of the project's emblem, as a cairo path.
void StarPath(cairo_t* cr, double cx, double cy, double r, double inner);

// The four firework colours, shared by trails and flashes.
struct Rgb {
    float r, g, b;
};
Rgb FireworkColour(int colour);

}  // namespace artwork
