#include "stage/Stage.h"

namespace {
HRESULT Issue(ISDib32GL* back, const BlitCommand& c)
{
    const SIZE* dstSize = c.given & blitGivesDstSize ? &c.dstSize : nullptr;
    const POINT* srcPos = c.given & blitGivesSrcPos ? &c.srcPos : nullptr;
    const SIZE* srcSize = c.given & blitGivesSrcSize ? &c.srcSize : nullptr;
    switch (c.kind) {
    case BlitKind::blt: return back->Blt(c.src, c.x, c.y, dstSize, srcPos, srcSize);
    case BlitKind::key: return back->BltKey(c.src, c.x, c.y, dstSize, srcPos, srcSize);
    case BlitKind::keyAlpha: return back->BltKeyAlpha(c.src, c.x, c.y, dstSize, srcPos, srcSize, c.opacity);
    case BlitKind::add: return back->BltAdd(c.src, c.x, c.y, dstSize, srcPos, srcSize);
    case BlitKind::addAlpha: return back->BltAddAlpha(c.src, c.x, c.y, dstSize, srcPos, srcSize, c.opacity);
    }
    return E_UNEXPECTED;
}

void ReplayAll(ISDib32GL* back, const BlitCommand* commands, LONG count)
{
    for (LONG i = 0; i < count; ++i) {
        const BlitCommand& c = commands[i];
        // Sources share their key between blits; give each the key it had.
        if (c.src->GetColorKey() != c.colorKey) c.src->SetColorKey(c.colorKey);
        Issue(back, c);  // results are ignored, as when drawn at once
    }
}
}  // namespace

void Stage::BlitToBackBuffer(BlitKind kind, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                             const SIZE* srcSize, LONG opacity)
{
    if (!backBuffer || !src) return;
    BlitCommand c;
    c.src = src;
    c.x = x;
    c.y = y;
    c.dstSize = dstSize ? *dstSize : SIZE{0, 0};
    c.srcPos = srcPos ? *srcPos : POINT{0, 0};
    c.srcSize = srcSize ? *srcSize : SIZE{0, 0};
    c.opacity = opacity;
    c.colorKey = src->GetColorKey();
    c.kind = kind;
    c.given = static_cast<BYTE>((dstSize ? blitGivesDstSize : 0) | (srcPos ? blitGivesSrcPos : 0) |
                                (srcSize ? blitGivesSrcSize : 0));
    if (!recording) {
        Issue(backBuffer, c);
        return;
    }
    if (frameCommandCount == frameCommandCapacity) {
        // Drawn in order all the same: what is recorded goes first.
        ReplayFrameCommands();
        frameCommandCount = 0;
    }
    frameCommands[frameCommandCount++] = c;
}

void Stage::ReplayFrameCommands()
{
    if (!backBuffer || frameCommandCount <= 0) return;
    RECT clip;
    if (frameBands <= 1 || FAILED(backBuffer->GetClipRect(&clip)) || clip.bottom - clip.top < 2) {
        ReplayAll(backBuffer, frameCommands, frameCommandCount);
        return;
    }
    // Bands of equal height (the last one shorter) within the current clip.
    LONG rows = clip.bottom - clip.top;
    LONG bands = frameBands < rows ? frameBands : rows;
    LONG bandHeight = (rows + bands - 1) / bands;
    for (LONG top = clip.top; top < clip.bottom; top += bandHeight) {
        LONG bottom = clip.bottom - top > bandHeight ? top + bandHeight : clip.bottom;
        RECT band{clip.left, top, clip.right, bottom};
        if (FAILED(backBuffer->SetClipRect(&band))) continue;
        ReplayAll(backBuffer, frameCommands, frameCommandCount);
    }
    backBuffer->SetClipRect(&clip);
}
