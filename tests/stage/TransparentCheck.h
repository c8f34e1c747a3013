// What a transparent frame is checked by, in the tests and the bench: the
// frame laid over the sky with "over" against the frame drawn with its sky,
// and which pixels the dancer covers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stage/Stage.h"

namespace transparentcheck {

// The sky alone as the stage drew it behind its last frame, onto `into` (a
// surface of the back buffer's size).
inline void DrawSkyOnly(Stage& stage, ISDib32GL* into)
{
    ISDib32GL* back = stage.backBuffer;
    const bool transparent = stage.transparentFrame, recording = stage.recording;
    stage.backBuffer = into;
    stage.transparentFrame = false;
    stage.recording = false;
    stage.DrawSky();
    stage.backBuffer = back;
    stage.transparentFrame = transparent;
    stage.recording = recording;
}

// Straight BGRA over an opaque pixel.
inline PixelARGB Over(PixelARGB top, PixelARGB below)
{
    const std::uint32_t a = top >> 24;
    PixelARGB out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c = (top >> shift) & 0xFF, b = (below >> shift) & 0xFF;
        out |= ((c * a + b * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// Channel differences of the composite against the frame with its sky.
struct Differences {
    std::uint64_t histogram[256] = {};
    std::uint64_t count = 0;
    void Add(const PixelARGB* transparent, const PixelARGB* sky, const PixelARGB* normal, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const PixelARGB c = Over(transparent[i], sky[i]);
            for (int shift = 0; shift < 24; shift += 8) {
                const int d =
                    std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((normal[i] >> shift) & 0xFF));
                ++histogram[d];
                ++count;
            }
        }
    }
    double Mean() const
    {
        double sum = 0;
        for (int d = 0; d < 256; ++d) sum += static_cast<double>(histogram[d]) * d;
        return count ? sum / static_cast<double>(count) : 0.0;
    }
    int Percentile(double p) const
    {
        std::uint64_t want = static_cast<std::uint64_t>(p * static_cast<double>(count)), seen = 0;
        for (int d = 0; d < 256; ++d) {
            seen += histogram[d];
            if (seen >= want && seen > 0) return d;
        }
        return 255;
    }
};

// Whether a surface is one of the dancer's frames, of any art set.
inline bool IsDancer(Stage& stage, ISDib32GL* src)
{
    for (auto& set : stage.danceFrames)
        for (ISDib32GL* frame : set) {
            if (!frame) continue;
            if (frame == src) return true;
            const LONG slot = stage.AssetSlotOf(frame);
            if (slot < 0) continue;
            for (auto& art : stage.artSets)
                if (art[slot] == src) return true;
        }
    return false;
}

// The pixels the last frame's dancer covers (not her reflection, drawn
// translucent): her blits again, onto `scratch` of the frame's size
// cleared to a value no pixel of hers has.
inline std::vector<bool> DancerMask(Stage& stage, ISDib32GL* scratch)
{
    const PixelARGB marker = 0x01020304;
    scratch->Clear(marker);
    for (LONG i = 0; i < stage.frameCommandCount; ++i) {
        const BlitCommand& c = stage.frameCommands[i];
        if (!IsDancer(stage, c.src)) continue;
        const SIZE* size = c.given & blitGivesDstSize ? &c.dstSize : nullptr;
        const POINT* pos = c.given & blitGivesSrcPos ? &c.srcPos : nullptr;
        const SIZE* area = c.given & blitGivesSrcSize ? &c.srcSize : nullptr;
        c.src->SetColorKey(c.colorKey);
        if (c.kind == BlitKind::key) scratch->BltKey(c.src, c.x, c.y, size, pos, area);
        if (c.kind == BlitKind::smoothKey) scratch->BltSmooth(c.src, c.x, c.y, size, pos, area, SDIB_SMOOTH_KEY, 255);
    }
    const PixelARGB* bits = scratch->GetBits();
    const std::size_t n = static_cast<std::size_t>(scratch->GetWidth()) * scratch->GetHeight();
    std::vector<bool> mask(n);
    for (std::size_t i = 0; i < n; ++i) mask[i] = bits[i] != marker;
    return mask;
}

}  // namespace transparentcheck
