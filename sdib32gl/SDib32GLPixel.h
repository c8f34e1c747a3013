// Pixel arithmetic of the two implementation classes and the one definition
// of every per-pixel operation. The plain loops, the SIMD kernels' short rows
// and the tests' reference model all call these.
//
// Everything here is forced inline: the SIMD kernels, compiled with wider
// instructions, use these functions too, and no out-of-line copy of them may
// reach the linker, which could hand that copy to code running on a
// processor without those instructions.
#pragma once

#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLOps.h"

#define SDIB32GL_PIXEL [[gnu::always_inline]] inline

namespace sdib {

// Opacity weight: 0..127 keep their value, 128..255 become 129..256.
SDIB32GL_PIXEL unsigned OpacityWeight(LONG opacity)
{
    unsigned a = static_cast<unsigned>(opacity) & 0xFF;
    return a + (a >> 7);
}
SDIB32GL_PIXEL unsigned AlphaWeight(PixelARGB p)
{
    unsigned a = p >> 24;
    return a + (a >> 7);
}

// Plain 32-bit word arithmetic: blended results carry alpha 0, additions and
// subtractions wrap the alpha byte.
struct X86Arith {
    SDIB32GL_PIXEL static PixelARGB Mix(PixelARGB s, PixelARGB d, unsigned w)
    {
        unsigned v = 256 - w;
        PixelARGB rb = (((s & 0x00FF00FF) * w + (d & 0x00FF00FF) * v) >> 8) & 0x00FF00FF;
        PixelARGB g = (((s & 0x0000FF00) * w + (d & 0x0000FF00) * v) >> 8) & 0x0000FF00;
        return rb | g;
    }
    SDIB32GL_PIXEL static PixelARGB Scale(PixelARGB s, unsigned w)
    {
        PixelARGB rb = (((s & 0x00FF00FF) * w) >> 8) & 0x00FF00FF;
        PixelARGB g = (((s & 0x0000FF00) * w) >> 8) & 0x0000FF00;
        return rb | g;
    }
    // Blue, green, red saturate; alpha wraps modulo 256.
    SDIB32GL_PIXEL static PixelARGB Add(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB sum = ((d & ~h) + (s & ~h)) ^ ((d ^ s) & h);
        PixelARGB carry = ((d & s) | ((d | s) & ~sum)) & h;
        PixelARGB mask = (carry >> 7) * 0xFF;
        return sum | (mask & 0x00FFFFFF);
    }
    // d - s: blue, green, red clamp at 0; alpha wraps modulo 256.
    SDIB32GL_PIXEL static PixelARGB Sub(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB diff = ((d | h) - (s & ~h)) ^ ((d ^ ~s) & h);
        PixelARGB borrow = ((~d & s) | (~(d ^ s) & diff)) & h;
        PixelARGB mask = (borrow >> 7) * 0xFF;
        return diff & ~(mask & 0x00FFFFFF);
    }
    // The colour a blended fill adds or subtracts.
    SDIB32GL_PIXEL static PixelARGB Premultiplied(PixelARGB c, unsigned w) { return w == 256 ? c : Scale(c, w); }
};

// Four 16-bit lanes with unsigned saturation: every byte, alpha included,
// is mixed, scaled and saturated like the colour bytes.
struct PmmxArith {
    SDIB32GL_PIXEL static PixelARGB Mix(PixelARGB s, PixelARGB d, unsigned w)
    {
        unsigned v = 256 - w;
        PixelARGB rb = (((s & 0x00FF00FF) * w + (d & 0x00FF00FF) * v) >> 8) & 0x00FF00FF;
        PixelARGB ag = ((((s >> 8) & 0x00FF00FF) * w + ((d >> 8) & 0x00FF00FF) * v)) & 0xFF00FF00;
        return rb | ag;
    }
    SDIB32GL_PIXEL static PixelARGB Scale(PixelARGB s, unsigned w)
    {
        PixelARGB rb = (((s & 0x00FF00FF) * w) >> 8) & 0x00FF00FF;
        PixelARGB ag = (((s >> 8) & 0x00FF00FF) * w) & 0xFF00FF00;
        return rb | ag;
    }
    SDIB32GL_PIXEL static PixelARGB Add(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB sum = ((d & ~h) + (s & ~h)) ^ ((d ^ s) & h);
        PixelARGB carry = ((d & s) | ((d | s) & ~sum)) & h;
        return sum | ((carry >> 7) * 0xFF);
    }
    SDIB32GL_PIXEL static PixelARGB Sub(PixelARGB s, PixelARGB d)
    {
        const PixelARGB h = 0x80808080;
        PixelARGB diff = ((d | h) - (s & ~h)) ^ ((d ^ ~s) & h);
        PixelARGB borrow = ((~d & s) | (~(d ^ s) & diff)) & h;
        return diff & ~((borrow >> 7) * 0xFF);
    }
    SDIB32GL_PIXEL static PixelARGB Premultiplied(PixelARGB c, unsigned w) { return w == 256 ? c : Scale(c, w); }
};

// Mix with weight k, where 256 takes the source and 0 keeps the destination
// pixel exactly as they are (the plain class's mix would clear the alpha).
template <class A> SDIB32GL_PIXEL PixelARGB MixExact(PixelARGB s, PixelARGB d, unsigned k)
{
    const PixelARGB m = A::Mix(s, d, k);
    return k == 256 ? s : k == 0 ? d : m;
}

// Per-pixel operations: d is the destination pixel, s the source pixel.
// Every form assigns d unconditionally (keeping d is d = d), so a row of
// them vectorises and a surface that is its own source reads the same.
struct OpCopy {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = s; }
};
template <class A> struct OpKey {
    PixelARGB key;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = s != key ? s : d; }
};
template <class A> struct OpAlpha {
    unsigned w;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = A::Mix(s, d, w); }
};
template <class A> struct OpKeyAlpha {
    unsigned w;
    PixelARGB key;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const
    {
        const PixelARGB m = A::Mix(s, d, w);
        d = s != key ? m : d;
    }
};
template <class A> struct OpAdd {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = A::Add(s, d); }
};
template <class A> struct OpAddAlpha {
    unsigned w;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = A::Add(A::Scale(s, w), d); }
};
template <class A> struct OpSub {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = A::Sub(s, d); }
};
template <class A> struct OpSubAlpha {
    unsigned w;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = A::Sub(A::Scale(s, w), d); }
};
template <class A> struct OpBlend {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = A::Mix(s, d, AlphaWeight(s)); }
};
template <class A> struct OpBlendAlpha {
    unsigned w;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = A::Mix(s, d, (w * AlphaWeight(s)) >> 8); }
};
// Alpha 255 copies the source, alpha 0 keeps the destination.
template <class A> struct OpBlendFast {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = MixExact<A>(s, d, AlphaWeight(s)); }
};
template <class A> struct OpBlendFastAlpha {
    unsigned w;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const
    {
        d = MixExact<A>(s, d, (w * AlphaWeight(s)) >> 8);
    }
};

// Rule transitions: w is the rule pixel's weight.
template <class A, RuleKind K> struct OpRule;
template <class A> struct OpRule<A, RuleKind::Plain> {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s, unsigned w) const { d = MixExact<A>(s, d, w); }
};
template <class A> struct OpRule<A, RuleKind::Key> {
    PixelARGB key;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s, unsigned w) const
    {
        const PixelARGB m = MixExact<A>(s, d, w);
        d = s != key ? m : d;
    }
};
template <class A> struct OpRule<A, RuleKind::Blend> {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s, unsigned w) const { OpBlendFastAlpha<A>{w}(d, s); }
};

// Alpha-channel transfers: only the destination's alpha byte changes.
struct OpAlphaFromGray {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const
    {
        unsigned sum = (s & 0xFF) + ((s >> 8) & 0xFF) + ((s >> 16) & 0xFF);
        d = (d & 0x00FFFFFF) | (((sum * 21845 + 6553) >> 16) << 24);
    }
};
template <Channel C> struct OpAlphaFromChannel {
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const
    {
        d = (d & 0x00FFFFFF) | (((s >> static_cast<int>(C)) & 0xFF) << 24);
    }
};
struct OpKeyFill {
    PixelARGB key;
    PixelARGB color;
    SDIB32GL_PIXEL void operator()(PixelARGB& d, PixelARGB s) const { d = s == key ? color : d; }
};

// A blended primitive is a blend operation with its colour as the source:
// the operation and that source pixel, computed once per call.
template <class A, FillKind K> struct Fill;
template <class A> struct Fill<A, FillKind::Alpha> {
    OpAlpha<A> op;
    PixelARGB c;
    static Fill Of(PixelARGB color) { return {{AlphaWeight(color)}, color}; }
    static bool Skip(PixelARGB) { return false; }
};
template <class A> struct Fill<A, FillKind::Add> {
    OpAdd<A> op;
    PixelARGB c;
    static Fill Of(PixelARGB color) { return {{}, A::Premultiplied(color, AlphaWeight(color))}; }
    static bool Skip(PixelARGB color) { return (color >> 24) == 0 || (color & 0x00FFFFFF) == 0; }
};
// Subtracting white is skipped as well, like adding black.
template <class A> struct Fill<A, FillKind::Sub> {
    OpSub<A> op;
    PixelARGB c;
    static Fill Of(PixelARGB color) { return {{}, A::Premultiplied(color, AlphaWeight(color))}; }
    static bool Skip(PixelARGB color) { return (color >> 24) == 0 || (color & 0x00FFFFFF) == 0x00FFFFFF; }
};

}  // namespace sdib
