// Pixel arithmetic of the two implementation classes and the per-pixel
// operations of the blits. Everything here is inline so that each blit loop
// is specialised for its operation.
#pragma once

#include "sdib32gl/ISDib32GL.h"

namespace sdib {

// Opacity weight: 0..127 keep their value, 128..255 become 129..256.
inline unsigned OpacityWeight(LONG opacity)
{
    unsigned a = static_cast<unsigned>(opacity) & 0xFF;
    return a + (a >> 7);
}
inline unsigned AlphaWeight(PixelARGB p)
{
    unsigned a = p >> 24;
    return a + (a >> 7);
}

// Plain 32-bit word arithmetic: blended results carry alpha 0, additions and
// subtractions wrap the alpha byte.
struct X86Arith {
    static PixelARGB Mix(PixelARGB s, PixelARGB d, unsigned w)
    {
        unsigned v = 256 - w;
        PixelARGB rb = (((s & 0x00FF00FF) * w + (d & 0x00FF00FF) * v) >> 8) & 0x00FF00FF;
        PixelARGB g = (((s & 0x0000FF00) * w + (d & 0x0000FF00) * v) >> 8) & 0x0000FF00;
        return rb | g;
    }
    static PixelARGB Scale(PixelARGB s, unsigned w)
    {
        PixelARGB rb = (((s & 0x00FF00FF) * w) >> 8) & 0x00FF00FF;
        PixelARGB g = (((s & 0x0000FF00) * w) >> 8) & 0x0000FF00;
        return rb | g;
    }
    // Blue, green, red saturate; alpha wraps modulo 256.
    static PixelARGB Add(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB sum = ((d & ~h) + (s & ~h)) ^ ((d ^ s) & h);
        PixelARGB carry = ((d & s) | ((d | s) & ~sum)) & h;
        PixelARGB mask = (carry >> 7) * 0xFF;
        return sum | (mask & 0x00FFFFFF);
    }
    // d - s: blue, green, red clamp at 0; alpha wraps modulo 256.
    static PixelARGB Sub(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB diff = ((d | h) - (s & ~h)) ^ ((d ^ ~s) & h);
        PixelARGB borrow = ((~d & s) | (~(d ^ s) & diff)) & h;
        PixelARGB mask = (borrow >> 7) * 0xFF;
        return diff & ~(mask & 0x00FFFFFF);
    }
    // The colour a blended fill adds or subtracts.
    static PixelARGB Premultiplied(PixelARGB c, unsigned w) { return w == 256 ? c : Scale(c, w); }
};

// Four 16-bit lanes with unsigned saturation: every byte, alpha included,
// is mixed, scaled and saturated like the colour bytes.
struct PmmxArith {
    static PixelARGB Mix(PixelARGB s, PixelARGB d, unsigned w)
    {
        unsigned v = 256 - w;
        PixelARGB rb = (((s & 0x00FF00FF) * w + (d & 0x00FF00FF) * v) >> 8) & 0x00FF00FF;
        PixelARGB ag = ((((s >> 8) & 0x00FF00FF) * w + ((d >> 8) & 0x00FF00FF) * v)) & 0xFF00FF00;
        return rb | ag;
    }
    static PixelARGB Scale(PixelARGB s, unsigned w)
    {
        PixelARGB rb = (((s & 0x00FF00FF) * w) >> 8) & 0x00FF00FF;
        PixelARGB ag = (((s >> 8) & 0x00FF00FF) * w) & 0xFF00FF00;
        return rb | ag;
    }
    static PixelARGB Add(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB sum = ((d & ~h) + (s & ~h)) ^ ((d ^ s) & h);
        PixelARGB carry = ((d & s) | ((d | s) & ~sum)) & h;
        return sum | ((carry >> 7) * 0xFF);
    }
    static PixelARGB Sub(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB diff = ((d | h) - (s & ~h)) ^ ((d ^ ~s) & h);
        PixelARGB borrow = ((~d & s) | (~(d ^ s) & diff)) & h;
        return diff & ~((borrow >> 7) * 0xFF);
    }
    static PixelARGB Premultiplied(PixelARGB c, unsigned w) { return w == 256 ? c : Scale(c, w); }
};

// Per-pixel operations: d is the destination pixel, s the source pixel.
struct OpCopy {
    void operator()(PixelARGB& d, PixelARGB s) const { d = s; }
};
struct OpKey {
    PixelARGB key;
    void operator()(PixelARGB& d, PixelARGB s) const
    {
        if (s != key) d = s;
    }
};
template <class A> struct OpAlpha {
    unsigned w;
    void operator()(PixelARGB& d, PixelARGB s) const { d = A::Mix(s, d, w); }
};
template <class A> struct OpKeyAlpha {
    unsigned w;
    PixelARGB key;
    void operator()(PixelARGB& d, PixelARGB s) const
    {
        if (s != key) d = A::Mix(s, d, w);
    }
};
template <class A> struct OpAdd {
    void operator()(PixelARGB& d, PixelARGB s) const { d = A::Add(s, d); }
};
template <class A> struct OpAddAlpha {
    unsigned w;
    void operator()(PixelARGB& d, PixelARGB s) const { d = A::Add(A::Scale(s, w), d); }
};
template <class A> struct OpSub {
    void operator()(PixelARGB& d, PixelARGB s) const { d = A::Sub(s, d); }
};
template <class A> struct OpSubAlpha {
    unsigned w;
    void operator()(PixelARGB& d, PixelARGB s) const { d = A::Sub(A::Scale(s, w), d); }
};
template <class A> struct OpBlend {
    void operator()(PixelARGB& d, PixelARGB s) const { d = A::Mix(s, d, AlphaWeight(s)); }
};
template <class A> struct OpBlendAlpha {
    unsigned w;
    void operator()(PixelARGB& d, PixelARGB s) const { d = A::Mix(s, d, (w * AlphaWeight(s)) >> 8); }
};
template <class A> struct OpBlendFast {
    void operator()(PixelARGB& d, PixelARGB s) const
    {
        unsigned a = s >> 24;
        if (a == 255)
            d = s;
        else if (a != 0)
            d = A::Mix(s, d, a + (a >> 7));
    }
};
template <class A> struct OpBlendFastAlpha {
    unsigned w;
    void operator()(PixelARGB& d, PixelARGB s) const
    {
        unsigned k = (w * AlphaWeight(s)) >> 8;
        if (k == 256)
            d = s;
        else if (k != 0)
            d = A::Mix(s, d, k);
    }
};

// Alpha-channel transfers: only the destination's alpha byte changes.
struct OpAlphaFromGray {
    void operator()(PixelARGB& d, PixelARGB s) const
    {
        unsigned sum = (s & 0xFF) + ((s >> 8) & 0xFF) + ((s >> 16) & 0xFF);
        d = (d & 0x00FFFFFF) | (((sum * 21845 + 6553) >> 16) << 24);
    }
};
template <int Shift> struct OpAlphaFromChannel {
    void operator()(PixelARGB& d, PixelARGB s) const { d = (d & 0x00FFFFFF) | (((s >> Shift) & 0xFF) << 24); }
};
struct OpKeyFill {
    PixelARGB key;
    PixelARGB color;
    void operator()(PixelARGB& d, PixelARGB s) const
    {
        if (s == key) d = color;
    }
};

// Fills with a constant colour (blended primitives): the colour's weight and
// premultiplied value are computed once per call.
template <class A> struct FillAlpha {
    PixelARGB c;
    unsigned w;
    void operator()(PixelARGB& d) const { d = A::Mix(c, d, w); }
};
template <class A> struct FillAdd {
    PixelARGB c;
    void operator()(PixelARGB& d) const { d = A::Add(c, d); }
};
template <class A> struct FillSub {
    PixelARGB c;
    void operator()(PixelARGB& d) const { d = A::Sub(c, d); }
};
struct FillSolid {
    PixelARGB c;
    void operator()(PixelARGB& d) const { d = c; }
};

}  // namespace sdib
