// One blit of the frame onto the back buffer, as issued: the frame's blits
// are recorded in drawing order and replayed onto the back buffer once the
// frame is composed, whole or band by band, with the same result.
#pragma once

#include <windows.h>

#include "sdib32gl/ISDib32GL.h"

enum class BlitKind : BYTE {
    blt,
    key,
    keyAlpha,
    add,
    addAlpha,
    // The same, filtered (BltSmooth).
    smoothBlt,
    smoothKey,
    smoothKeyAlpha,
    smoothAdd,
    smoothAddAlpha
};

struct BlitCommand {
    ISDib32GL* src;
    LONG x, y;
    SIZE dstSize;
    POINT srcPos;
    SIZE srcSize;
    LONG opacity;
    PixelARGB colorKey;  // the source's key when the blit was issued
    BlitKind kind;
    BYTE given;  // which of dstSize, srcPos, srcSize the call passed
};

// What the bands read of every recorded blit, kept apart from the list so
// that each band's pass over the list reads a few bytes a blit.
struct BlitRows {
    // Rows of the back buffer the blit may touch, [top, bottom): a bound
    // worked out when issued, so a band skips what cannot reach it.
    LONG top, bottom;
    LONG work;  // its part of the frame's work (see Stage::frameWork)
};

inline constexpr BYTE blitGivesDstSize = 1, blitGivesSrcPos = 2, blitGivesSrcSize = 4;
