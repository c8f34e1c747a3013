// A reference model of the blits, written for clarity: the mapping with a
// division per pixel, per-channel arithmetic, no clipping shortcuts. The
// real code must agree with it bit for bit. Each operation's pixel is the
// rasterizer's own per-pixel operation (their arithmetic is checked against
// the channel functions here); the geometry is this model's own.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLPixel.h"

namespace ref {

// Selects the alpha rules. X86 clears alpha when mixing and wraps it in unscaled adds and
// subtracts; PMMX treats alpha like a colour channel, with saturation.
enum class Cls { X86, PMMX };

// The order is tied to the string table in Name, which is indexed by value. A new entry also needs
// a case in ApplyWith, or the destination pixel comes back unchanged.
enum class Op {
    Blt,
    Key,
    Alpha,
    KeyAlpha,
    Add,
    AddAlpha,
    Sub,
    SubAlpha,
    Blend,
    BlendAlpha,
    BlendFast,
    BlendFastAlpha,
    AlphaFromGray,
    AlphaFromRed,
    AlphaFromGreen,
    AlphaFromBlue,
    CopyAlpha,
    KeyFill,
};
inline const char* Name(Op op)
{
    static const char* const names[] = {
        "Blt",           "Key",          "Alpha",          "KeyAlpha",      "Add",       "AddAlpha",
        "Sub",           "SubAlpha",     "Blend",          "BlendAlpha",    "BlendFast", "BlendFastAlpha",
        "AlphaFromGray", "AlphaFromRed", "AlphaFromGreen", "AlphaFromBlue", "CopyAlpha", "KeyFill"};
    return names[static_cast<int>(op)];
}

inline unsigned Ch(PixelARGB p, int c) { return (p >> (8 * c)) & 0xFF; }
// Does no masking, so each value must be within 0 to 255 or it spills into the next channel.
inline PixelARGB Pack(const unsigned c[4]) { return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24; }

// Channel functions; c = 0 blue, 1 green, 2 red, 3 alpha.
inline PixelARGB Mix(Cls k, PixelARGB s, PixelARGB d, unsigned w)
{
    unsigned r[4];
    // Here w runs from 0 to 256, and the two weights always add up to 256, so no channel can pass
    // 255. Source 200 over 100 at w 64 gives (12800 + 19200) >> 8 = 125.
    for (int c = 0; c < 4; ++c) r[c] = (Ch(s, c) * w + Ch(d, c) * (256 - w)) >> 8;
    if (k == Cls::X86) r[3] = 0;
    return Pack(r);
}
// ADD of s onto d; scaled says whether s came from SCALE (alpha rules differ).
inline PixelARGB Add(Cls k, PixelARGB s, PixelARGB d, bool scaled)
{
    unsigned r[4];
    for (int c = 0; c < 3; ++c) r[c] = std::min(Ch(d, c) + Ch(s, c), 255u);
    if (k == Cls::PMMX)
        r[3] = std::min(Ch(d, 3) + Ch(s, 3), 255u);
    else
        r[3] = scaled ? Ch(d, 3) : (Ch(d, 3) + Ch(s, 3)) & 0xFF;
    return Pack(r);
}
inline PixelARGB Sub(Cls k, PixelARGB s, PixelARGB d, bool scaled)
{
    unsigned r[4];
    // Compares first because the values are unsigned, and a negative difference would wrap to a
    // huge number instead of stopping at 0.
    for (int c = 0; c < 3; ++c) r[c] = Ch(d, c) > Ch(s, c) ? Ch(d, c) - Ch(s, c) : 0;
    if (k == Cls::PMMX)
        r[3] = Ch(d, 3) > Ch(s, 3) ? Ch(d, 3) - Ch(s, 3) : 0;
    else
        r[3] = scaled ? Ch(d, 3) : (Ch(d, 3) - Ch(s, 3)) & 0xFF;
    return Pack(r);
}
inline PixelARGB Scale(PixelARGB s, unsigned w)
{
    unsigned r[4];
    for (int c = 0; c < 4; ++c) r[c] = (Ch(s, c) * w) >> 8;
    return Pack(r);
}
// Stretches 0..255 to 0..256 by adding 1 from 128 up: 127 stays 127, 128 becomes 129 and 255
// becomes 256. Full opacity then survives the shift by 8 without loss.
inline unsigned Weight(unsigned byte) { return byte + (byte >> 7); }

// One pixel of a straight blit, through the per-pixel operation of the
// class whose arithmetic is A.
template <class A> PixelARGB ApplyWith(Op op, PixelARGB s, PixelARGB d, LONG opacity, PixelARGB key, PixelARGB color)
{
    // Only the low byte of opacity counts, so 256 acts as 0.
    const unsigned a = Weight(static_cast<unsigned>(opacity) & 0xFF);
    switch (op) {
    case Op::Blt: sdib::OpCopy{}(d, s); break;
    case Op::Key: sdib::OpKey<A>{key}(d, s); break;
    case Op::Alpha: sdib::OpAlpha<A>{a}(d, s); break;
    case Op::KeyAlpha: sdib::OpKeyAlpha<A>{a, key}(d, s); break;
    case Op::Add: sdib::OpAdd<A>{}(d, s); break;
    case Op::AddAlpha: sdib::OpAddAlpha<A>{a}(d, s); break;
    case Op::Sub: sdib::OpSub<A>{}(d, s); break;
    case Op::SubAlpha: sdib::OpSubAlpha<A>{a}(d, s); break;
    case Op::Blend: sdib::OpBlend<A>{}(d, s); break;
    case Op::BlendAlpha: sdib::OpBlendAlpha<A>{a}(d, s); break;
    case Op::BlendFast: sdib::OpBlendFast<A>{}(d, s); break;
    case Op::BlendFastAlpha: sdib::OpBlendFastAlpha<A>{a}(d, s); break;
    case Op::AlphaFromGray: sdib::OpAlphaFromGray{}(d, s); break;
    case Op::AlphaFromRed: sdib::OpAlphaFromChannel<sdib::Channel::Red>{}(d, s); break;
    case Op::AlphaFromGreen: sdib::OpAlphaFromChannel<sdib::Channel::Green>{}(d, s); break;
    case Op::AlphaFromBlue: sdib::OpAlphaFromChannel<sdib::Channel::Blue>{}(d, s); break;
    case Op::CopyAlpha: sdib::OpAlphaFromChannel<sdib::Channel::Alpha>{}(d, s); break;
    case Op::KeyFill: sdib::OpKeyFill{key, color}(d, s); break;
    }
    return d;
}
inline PixelARGB Apply(Op op, Cls k, PixelARGB s, PixelARGB d, LONG opacity, PixelARGB key, PixelARGB color)
{
    return k == Cls::X86 ? ApplyWith<sdib::X86Arith>(op, s, d, opacity, key, color)
                         : ApplyWith<sdib::PmmxArith>(op, s, d, opacity, key, color);
}

struct Image {
    LONG w = 0, h = 0;
    std::vector<PixelARGB> px;
    // Row-major and unchecked, so coordinates must already lie within the image. It returns a
    // reference, through which the blits write.
    PixelARGB& at(std::int64_t x, std::int64_t y) { return px[static_cast<size_t>(y * w + x)]; }
};
// Right and bottom are exclusive. The field order matches RECT, which the tests rely on when they
// cast.
struct Clip {
    LONG l, t, r, b;
};

// The straight-blit geometry step by step. dst and src may be the same
// image (then reads see earlier writes of the same call).
template <class F>
HRESULT Straight(Image& dst, const Clip& clip, Image& src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                 const SIZE* srcSize, F pixel)
{
    std::int64_t W = dst.w, H = dst.h;
    bool mirror = false, flip = false;
    if (dstSize) {
        // Widened to 64 bits before taking the absolute value, so the most negative LONG is
        // handled too. The sign survives only as mirror or flip.
        W = std::llabs(dstSize->cx);
        H = std::llabs(dstSize->cy);
        mirror = dstSize->cx < 0;
        flip = dstSize->cy < 0;
        if (W == 0 || H == 0) return SDIB_E_CLIPPED;
    }
    std::int64_t sW = src.w, sH = src.h;
    if (srcSize) {
        std::int64_t r = std::llabs(srcSize->cx);
        if (r <= src.w) {
            if (r == 0) return SDIB_E_CLIPPED;
            sW = r;
        } else {
            sW = src.w;
            // A source request wider than the image is cut to it, and the target shrinks along
            // only if it had the same width. With a source 10 wide, a request of 16 onto 16
            // becomes 10 onto 10, but onto 32 it stretches 10 over 32.
            if (W == r) W = src.w;
        }
        r = std::llabs(srcSize->cy);
        if (r <= src.h) {
            if (r == 0) return SDIB_E_CLIPPED;
            sH = r;
        } else {
            sH = src.h;
            if (H == r) H = src.h;
        }
    }
    std::int64_t sx = srcPos ? srcPos->x : 0, sy = srcPos ? srcPos->y : 0;
    // The start position must lie within the source. From 4 in a source 10 wide, 6 columns remain,
    // and a target of equal width drops to 6 as well, which keeps the blit unscaled.
    if (sx + sW > src.w) {
        std::int64_t old = sW;
        sW = src.w - sx;
        if (W == old) W = sW;
    }
    if (sy + sH > src.h) {
        std::int64_t old = sH;
        sH = src.h - sy;
        if (H == old) H = sH;
    }
    if (x >= clip.r || y >= clip.b) return SDIB_E_CLIPPED;
    if (x + W <= clip.l || y + H <= clip.t) return SDIB_E_CLIPPED;
    for (std::int64_t j = 0; j < H; ++j) {
        const std::int64_t Y = y + j;
        if (Y < clip.t || Y >= clip.b) continue;
        // Rounds down, so 3 source rows over 6 target rows are read as 0, 0, 1, 1, 2, 2. It counts
        // from the unclipped top; counting from the clip edge would shift the picture.
        const std::int64_t oy = j * sH / H;
        const std::int64_t srow = flip ? sy + sH - 1 - oy : sy + oy;
        for (std::int64_t i = 0; i < W; ++i) {
            const std::int64_t X = x + i;
            if (X < clip.l || X >= clip.r) continue;
            const std::int64_t ox = i * sW / W;
            // Mirroring reverses the column that is read, while the target is still walked from
            // left to right. This order matters when both images are the same.
            const std::int64_t scol = mirror ? sx + sW - 1 - ox : sx + ox;
            pixel(dst.at(X, Y), src.at(scol, srow), X, Y);
        }
    }
    return S_OK;
}

inline LONG Sine(LONG i)
{
    // A full turn is 512 steps and the result is scaled by 65536. The mask also wraps negative
    // angles, -128 to 384, and adding 128 to the angle gives the cosine.
    i &= 511;
    if (i == 0 || i == 256) return 0;
    if (i == 128) return 65536;
    if (i == 384) return -65536;
    return static_cast<LONG>(std::lround(65536.0 * std::sin(2.0 * M_PI * i / 512.0)));
}

// Rotated blit: every box pixel computed from its own coordinates.
template <class F>
HRESULT Rotate(Image& dst, const Clip& clip, Image& src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
               const SIZE* srcSize, LONG angle, const POINT* center, F pixel)
{
    // A product of coordinate, sine and source size can pass 64 bits, so the scaled start values
    // are computed in 128.
    __extension__ typedef __int128 Wide;
    std::int64_t W = dst.w, H = dst.h;
    bool mirror = false, flip = false;
    if (dstSize) {
        W = std::llabs(dstSize->cx);
        H = std::llabs(dstSize->cy);
        mirror = dstSize->cx < 0;
        flip = dstSize->cy < 0;
        if (W == 0 || H == 0) return SDIB_E_CLIPPED;
    }
    std::int64_t sW = src.w, sH = src.h;
    if (srcSize) {
        std::int64_t r = std::llabs(srcSize->cx);
        if (r <= src.w) {
            if (r == 0) return SDIB_E_CLIPPED;
            sW = r;
        } else if (W == r) {
            W = src.w;
        }
        r = std::llabs(srcSize->cy);
        if (r <= src.h) {
            if (r == 0) return SDIB_E_CLIPPED;
            sH = r;
        } else if (H == r) {
            H = src.h;
        }
    }
    std::int64_t sx = srcPos ? srcPos->x : 0, sy = srcPos ? srcPos->y : 0;
    if (sx + sW > src.w) {
        std::int64_t old = sW;
        sW = src.w - sx;
        if (W == old) W = sW;
    }
    if (sy + sH > src.h) {
        std::int64_t old = sH;
        sH = src.h - sy;
        if (H == old) H = sH;
    }
    const std::int64_t S = Sine(angle), C = Sine(angle + 128);
    // Adds one whole unit before the shift, so an unrotated 10 by 4 target gets a box of 11 by 5.
    // The source range test below rejects the surplus column and row.
    const std::int64_t bw = (std::llabs(H * S) + std::llabs(W * C) + 65536) >> 16;
    const std::int64_t bh = (std::llabs(H * C) + std::llabs(W * S) + 65536) >> 16;
    std::int64_t X0, Y0;
    if (!center) {
        X0 = x + W / 2 - bw / 2;
        Y0 = y + H / 2 - bh / 2;
    } else {
        std::int64_t ox = x + W / 2 - center->x, oy = y + H / 2 - center->y;
        // Turns the target's middle around center. At angle 128 an offset of (10, 0) becomes (0,
        // -10), so a point to the right moves above, as y grows downwards.
        X0 = ((ox * C + oy * S) >> 16) + center->x - bw / 2;
        Y0 = ((oy * C - ox * S) >> 16) + center->y - bh / 2;
    }
    if (X0 >= clip.r || Y0 >= clip.b || X0 + bw <= clip.l || Y0 + bh <= clip.t) return SDIB_E_CLIPPED;
    const std::int64_t k = std::max<std::int64_t>(0, clip.l - X0), t = std::max<std::int64_t>(0, clip.t - Y0);
    const bool scaled = !(W == sW && H == sH);
    for (std::int64_t j = 0; j < bh; ++j) {
        const std::int64_t Yd = Y0 + j;
        if (Yd < clip.t || Yd >= clip.b) continue;
        for (std::int64_t i = 0; i < bw; ++i) {
            const std::int64_t Xd = X0 + i;
            if (Xd < clip.l || Xd >= clip.r) continue;
            const std::int64_t dx = i - bw / 2, dy = j - bh / 2;
            std::int64_t U, V;
            if (!scaled) {
                U = dx * C - dy * S;
                V = dx * S + dy * C;
            } else {
                const std::int64_t dx0 = k - bw / 2, dy0 = t - bh / 2;
                const std::int64_t dUx = sW * C / W, dUy = -(sW * S / W), dVx = sH * S / H, dVy = sH * C / H;
                // The start is exact for the first visible box pixel (k, t), and from there the
                // truncated steps add up. Scaling 3 to 10 steps by 19660 instead of 19660.8, 8
                // units short after 10 columns, so starting elsewhere could pick other source
                // pixels.
                const std::int64_t U0 = static_cast<std::int64_t>((Wide(dx0) * C - Wide(dy0) * S) * sW / W);
                const std::int64_t V0 = static_cast<std::int64_t>((Wide(dx0) * S + Wide(dy0) * C) * sH / H);
                U = U0 + (i - k) * dUx + (j - t) * dUy;
                V = V0 + (i - k) * dVx + (j - t) * dVy;
            }
            // U and V are still offsets from the middle of the source, so a sign change mirrors
            // about it. This has to come before the shift to source coordinates.
            if (mirror) U = -U;
            if (flip) V = -V;
            const std::int64_t u = U + sx * 65536 + sW * 32768, v = V + sy * 65536 + sH * 32768;
            // The box's corners map outside the source rectangle once it is turned; those target
            // pixels are left untouched.
            if (u >= sx * 65536 && u < (sx + sW) * 65536 && v >= sy * 65536 && v < (sy + sH) * 65536)
                pixel(dst.at(Xd, Yd), src.at(u >> 16, v >> 16));
        }
    }
    return S_OK;
}

inline std::vector<unsigned> RuleWeights(LONG level, LONG softness)
{
    const std::int64_t L = level & 0xFFFF;
    std::int64_t c = softness & 0xFF;
    if (c == 0) c = 1;
    // Level 0 gives T 0 and weight 256 throughout; level 65535 gives T = c + 256 and weight 0
    // throughout. The added top bit is what lets the full level reach that end.
    const std::int64_t T = ((L + (L >> 15)) * (c + 256)) >> 16;
    std::vector<unsigned> w(256);
    for (int m = 0; m < 256; ++m) {
        std::int64_t e = T - (m + (m >> 7));
        // Example with level 32768 and softness 64: T is 160. Then m 95 gives e 65 and weight 0, m
        // 100 gives e 60 and weight 256 - 240 = 16, and m 159 gives e 0 and weight 256.
        w[m] = e <= 0 ? 256 : e >= c ? 0 : static_cast<unsigned>(256 - (256 * e) / c);
    }
    return w;
}

}  // namespace ref
