// The real blits against the reference model over seeded sweeps: sizes,
// clipping at every edge, mirror, flip, scaling, self-blits, rotations and
// rules; every destination pixel is compared, so pixels outside the clip
// rectangle act as guards.
#include <algorithm>
#include <sstream>

#include "sdib32gl/SDib32GLPixel.h"
#include "sdib32gl/SDib32GLSimd.h"
#include "tests/sdib32gl/Reference.h"
#include "tests/sdib32gl/TestSurface.h"

using namespace sdibtest;
using ref::Cls;
using ref::Op;

namespace {

// Turns an Op into the matching unrotated call on the real surface. The opacity o reaches only the
// calls that take one, and color only BltKeyFill. An Op without a case falls out of the switch and
// yields E_FAIL; with no default label, a compiler can still warn about a forgotten enumerator.
HRESULT CallStraight(ISDib32GL* d, Op op, ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,
                     LONG o, PixelARGB color)
{
    switch (op) {
    case Op::Blt: return d->Blt(s, x, y, ds, sp, ss);
    case Op::Key: return d->BltKey(s, x, y, ds, sp, ss);
    case Op::Alpha: return d->BltAlpha(s, x, y, ds, sp, ss, o);
    case Op::KeyAlpha: return d->BltKeyAlpha(s, x, y, ds, sp, ss, o);
    case Op::Add: return d->BltAdd(s, x, y, ds, sp, ss);
    case Op::AddAlpha: return d->BltAddAlpha(s, x, y, ds, sp, ss, o);
    case Op::Sub: return d->BltSub(s, x, y, ds, sp, ss);
    case Op::SubAlpha: return d->BltSubAlpha(s, x, y, ds, sp, ss, o);
    case Op::Blend: return d->BltBlend(s, x, y, ds, sp, ss);
    case Op::BlendAlpha: return d->BltBlendAlpha(s, x, y, ds, sp, ss, o);
    case Op::BlendFast: return d->BltBlendFast(s, x, y, ds, sp, ss);
    case Op::BlendFastAlpha: return d->BltBlendFastAlpha(s, x, y, ds, sp, ss, o);
    case Op::AlphaFromGray: return d->CopyAlphaFromGray(s, x, y, ds, sp, ss);
    case Op::AlphaFromRed: return d->CopyAlphaFromRed(s, x, y, ds, sp, ss);
    case Op::AlphaFromGreen: return d->CopyAlphaFromGreen(s, x, y, ds, sp, ss);
    case Op::AlphaFromBlue: return d->CopyAlphaFromBlue(s, x, y, ds, sp, ss);
    case Op::CopyAlpha: return d->CopyAlpha(s, x, y, ds, sp, ss);
    case Op::KeyFill: return d->BltKeyFill(s, x, y, ds, sp, ss, color);
    }
    return E_FAIL;
}

// Rotated counterpart of CallStraight, with the angle a and the optional centre c, which is null
// when the test chose none. The alpha copies and KeyFill have no case here and end in E_FAIL, so
// the rotation sweep lists only the twelve ops handled below.
HRESULT CallRotate(ISDib32GL* d, Op op, ISDib32GL* s, LONG x, LONG y, const SIZE* ds, const POINT* sp, const SIZE* ss,
                   LONG o, LONG a, const POINT* c)
{
    switch (op) {
    case Op::Blt: return d->BltRotate(s, x, y, ds, sp, ss, a, c);
    case Op::Key: return d->BltRotateKey(s, x, y, ds, sp, ss, a, c);
    case Op::Alpha: return d->BltRotateAlpha(s, x, y, ds, sp, ss, o, a, c);
    case Op::KeyAlpha: return d->BltRotateKeyAlpha(s, x, y, ds, sp, ss, o, a, c);
    case Op::Add: return d->BltRotateAdd(s, x, y, ds, sp, ss, a, c);
    case Op::AddAlpha: return d->BltRotateAddAlpha(s, x, y, ds, sp, ss, o, a, c);
    case Op::Sub: return d->BltRotateSub(s, x, y, ds, sp, ss, a, c);
    case Op::SubAlpha: return d->BltRotateSubAlpha(s, x, y, ds, sp, ss, o, a, c);
    case Op::Blend: return d->BltRotateBlend(s, x, y, ds, sp, ss, a, c);
    case Op::BlendAlpha: return d->BltRotateBlendAlpha(s, x, y, ds, sp, ss, o, a, c);
    case Op::BlendFast: return d->BltRotateBlendFast(s, x, y, ds, sp, ss, a, c);
    case Op::BlendFastAlpha: return d->BltRotateBlendFastAlpha(s, x, y, ds, sp, ss, o, a, c);
    default: return E_FAIL;
    }
}

// Pixels with a fair share of alpha 0 and 255 and of the key.
PixelARGB RandomPixel(Rng& rng, PixelARGB key)
{
    // The pixel is drawn before the switch, so each call uses two random numbers whichever case is
    // taken. One pixel in six becomes the key, one opaque and one clear; the other half stay as
    // drawn.
    PixelARGB p = rng.Next();
    switch (rng.Next() % 6) {
    case 0: return key;
    case 1: return p | 0xFF000000;
    case 2: return p & 0x00FFFFFF;
    default: return p;
    }
}

// Model-side state of one blit. When self is set, dst serves as the source too and src is not
// read. An empty rule.px means that the blit has no rule surface. The model draws into dst in
// place, so afterwards dst holds the expected picture.
struct Scene {
    ref::Image dst, src, rule;
    // Half-open: the columns l to r - 1 and the rows t to b - 1 may be drawn, so the whole picture
    // is {0, 0, w, h}.
    ref::Clip clip{};
    PixelARGB key = 0;
    bool self = false;
};

// Copies the model's state into real surfaces of the given class.
struct RealPair {
    // src stays unset for a self-blit and rule stays unset without rule pixels, so callers must
    // pick the source surface by Scene::self.
    Surface dst, src, rule;
};
// Must run before the model is called on the same scene, because the model overwrites st.dst and
// the real surface has to start from the untouched pixels.
RealPair Realise(const CLSID& cls, const Scene& st)
{
    RealPair r;
    r.dst = Make(cls, st.dst.w, st.dst.h);
    Fill(r.dst.get(), st.dst.px);
    // The cast reads the Clip as a RECT, so its members must keep the order left, top, right,
    // bottom and the same integer size.
    EXPECT_EQ(r.dst->SetClipRect(reinterpret_cast<const RECT*>(&st.clip)), S_OK);
    if (!st.self) {
        r.src = Make(cls, st.src.w, st.src.h);
        Fill(r.src.get(), st.src.px);
        r.src->SetColorKey(st.key);
    } else {
        // The key belongs to the surface that is read from, which is the destination itself in a
        // self-blit.
        r.dst->SetColorKey(st.key);
    }
    if (!st.rule.px.empty()) {
        r.rule = Make(cls, st.rule.w, st.rule.h);
        Fill(r.rule.get(), st.rule.px);
    }
    return r;
}

// Draws sizes, pixels and a clip rectangle that is never empty. Scenes depend on every draw made
// before them, so adding, removing or reordering an rng call changes all later scenes of a sweep.
Scene RandomSetup(Rng& rng, bool allowSelf)
{
    Scene st;
    st.key = rng.Next() % 3 == 0 ? 0xFF000000 : rng.Next();
    st.dst.w = rng.Range(1, 70);
    st.dst.h = rng.Range(1, 33);
    // With allowSelf false the && stops early and no number is drawn. A self-blit scene gives src
    // the size of dst; its pixels are still filled below but are not used.
    st.self = allowSelf && rng.Next() % 6 == 0;
    st.src.w = st.self ? st.dst.w : rng.Range(1, 70);
    st.src.h = st.self ? st.dst.h : rng.Range(1, 33);
    for (ref::Image* im : {&st.dst, &st.src}) {
        im->px.resize(static_cast<size_t>(im->w) * im->h);
        for (auto& p : im->px) p = RandomPixel(rng, st.key);
    }
    if (rng.Next() % 3 == 0) {
        st.clip = {0, 0, st.dst.w, st.dst.h};
    } else {
        // The left edge stops at w - 1 and the right edge starts at l + 1, so at least one column
        // remains: w = 10 and l = 9 leave only r = 10. The rows follow the same pattern.
        st.clip.l = rng.Range(0, st.dst.w - 1);
        st.clip.r = rng.Range(st.clip.l + 1, st.dst.w);
        st.clip.t = rng.Range(0, st.dst.h - 1);
        st.clip.b = rng.Range(st.clip.t + 1, st.dst.h);
    }
    return st;
}

// Arguments of one blit as both sides receive them. An absent optional becomes a null pointer,
// which is how the default size or position is requested. The pointers returned by ds, ss and sp
// point into this object and are valid only while it lives unchanged.
struct Args {
    LONG x, y;
    std::optional<SIZE> dstSize, srcSize;
    std::optional<POINT> srcPos;
    LONG opacity;
    const SIZE* ds() const { return dstSize ? &*dstSize : nullptr; }
    const SIZE* ss() const { return srcSize ? &*srcSize : nullptr; }
    const POINT* sp() const { return srcPos ? &*srcPos : nullptr; }
    // Goes into the failure text, and leaves out the optional arguments that were passed as null.
    std::string Describe() const
    {
        std::ostringstream o;
        o << "x=" << x << " y=" << y;
        if (dstSize) o << " dstSize=(" << dstSize->cx << "," << dstSize->cy << ")";
        if (srcPos) o << " srcPos=(" << srcPos->x << "," << srcPos->y << ")";
        if (srcSize) o << " srcSize=(" << srcSize->cx << "," << srcSize->cy << ")";
        o << " opacity=" << opacity;
        return o.str();
    }
};

// Picks arguments that may be partly or wholly outside the surfaces, so clipping and refusals are
// compared as well as drawing. The ranges follow the scene's sizes, so the scene must be complete
// first.
Args RandomArgs(Rng& rng, const Scene& st)
{
    Args a{};
    // A self-blit reads from dst, so source positions and sizes are chosen within that image.
    const ref::Image& src = st.self ? st.dst : st.src;
    if (rng.Next() % 3) a.srcPos = POINT{rng.Range(0, src.w - 1), rng.Range(0, src.h - 1)};
    if (rng.Next() % 3) {
        // The size may exceed the source by 8 and is not reduced by srcPos, so the source
        // rectangle can overhang the image: with src.w = 10, position 7 and width 18 are possible
        // together.
        LONG cx = rng.Range(1, src.w + 8), cy = rng.Range(1, src.h + 8);
        if (rng.Next() % 25 == 0) cx = 0;  // nothing to draw
        // A negative source extent asks for mirroring, on top of any sign the destination extent
        // gets below. A width set to 0 above stays 0.
        if (rng.Next() % 5 == 0) cx = -cx;
        if (rng.Next() % 5 == 0) cy = -cy;
        a.srcSize = SIZE{cx, cy};
    }
    if (rng.Next() % 6) {
        LONG cx, cy;
        // Takes the source extents without their signs, so the two sizes agree in magnitude. It
        // needs an explicit srcSize; without one the scaled branch is taken.
        if (rng.Next() % 3 == 0 && a.srcSize) {  // unscaled
            cx = a.srcSize->cx < 0 ? -a.srcSize->cx : a.srcSize->cx;
            cy = a.srcSize->cy < 0 ? -a.srcSize->cy : a.srcSize->cy;
        } else {
            // The lower bound is 0 only once in 25 draws, so an empty destination width turns up
            // now and then without crowding out the real blits.
            cx = rng.Range(rng.Next() % 25 ? 1 : 0, 100);
            cy = rng.Range(1, 50);
        }
        if (rng.Next() % 3 == 0) cx = -cx;
        if (rng.Next() % 3 == 0) cy = -cy;
        a.dstSize = SIZE{cx, cy};
    }
    // One blit in eight may start far enough out to miss the destination: x can reach w + 3,
    // beyond the right edge, or -90. The others start at w - 1 or less and at -20 or more.
    const bool far = rng.Next() % 8 == 0;
    a.x = far ? rng.Range(-90, st.dst.w + 3) : rng.Range(-20, st.dst.w - 1);
    a.y = far ? rng.Range(-45, st.dst.h + 3) : rng.Range(-10, st.dst.h - 1);
    switch (rng.Next() % 4) {
    case 0: a.opacity = 255; break;
    case 1: a.opacity = 128; break;
    // Half of the opacities come from -256 to 767, so values below 0 and above 255 are passed
    // unchanged to the class and to the model, which must treat them alike.
    default: a.opacity = static_cast<LONG>(rng.Next() % 1024) - 256; break;
    }
    return a;
}

// Ties the class that makes the real surfaces to the arithmetic the model uses for it. A row that
// pairs them wrongly would compare one class with the other's rounding.
struct ClassParam {
    const CLSID* clsid;
    Cls cls;
};
const ClassParam classParams[] = {{&CLSID_SDib32GLX86, Cls::X86}, {&CLSID_SDib32GLPMMX, Cls::PMMX}};

// Holds no state; each test reads its class through GetParam and starts its own generator, so the
// tests do not affect one another.
class Parity : public ::testing::TestWithParam<ClassParam> {};

// Stops at the first differing pixel to keep the output short. The index turns into coordinates by
// row length: in a picture 10 wide, index 23 is (3,2).
void ExpectSame(const std::vector<PixelARGB>& real, const ref::Image& model, const std::string& what)
{
    // The sizes must agree before the loop, which indexes both arrays by the real one's length. A
    // failed ASSERT leaves only this function, so callers ask HasFailure before going on.
    ASSERT_EQ(real.size(), model.px.size());
    for (size_t i = 0; i < real.size(); ++i) {
        if (real[i] != model.px[i]) {
            ADD_FAILURE() << what << " first difference at (" << i % model.w << "," << i / model.w << "): real "
                          << std::hex << real[i] << " model " << model.px[i];
            return;
        }
    }
}

// One blit of st.src onto st.dst (no colour, the scene's key) by the class
// and by the model, compared; drawn counts the blits that drew.
void ExpectStraightMatches(const ClassParam& param, Op op, Scene& st, const Args& a, int iter, int& drawn)
{
    // The real surfaces copy st.dst here, ahead of the model's drawing below. The source is always
    // real.src, so the scene must not be a self-blit.
    RealPair real = Realise(*param.clsid, st);
    HRESULT got = CallStraight(real.dst.get(), op, real.src.get(), a.x, a.y, a.ds(), a.sp(), a.ss(), a.opacity, 0);
    // The model works out which pixel pairs meet and hands them to the callback, which applies the
    // op to the destination pixel in place. The coordinates are not needed here, and the colour is
    // 0 as in the real call.
    HRESULT want = ref::Straight(st.dst, st.clip, st.src, a.x, a.y, a.ds(), a.sp(), a.ss(),
                                 [&](PixelARGB& d, PixelARGB s, std::int64_t, std::int64_t) {
                                     d = ref::Apply(op, param.cls, s, d, a.opacity, st.key, 0);
                                 });
    const std::string what = std::string(ref::Name(op)) + " iter " + std::to_string(iter) + " " + a.Describe() +
                             " dst " + std::to_string(st.dst.w) + "x" + std::to_string(st.dst.h) + " src " +
                             std::to_string(st.src.w) + "x" + std::to_string(st.src.h);
    // The results must agree even when nothing is drawn. Only S_OK adds to drawn, so blits that
    // both sides turn down or skip with another code do not help a sweep reach its minimum.
    ASSERT_EQ(got, want) << what;
    if (got == S_OK) ++drawn;
    ExpectSame(Pixels(real.dst.get()), st.dst, what);
}

TEST_P(Parity, StraightBlitsMatchTheModel)
{
    const Op ops[] = {
        Op::Blt,           Op::Key,          Op::Alpha,          Op::KeyAlpha,      Op::Add,       Op::AddAlpha,
        Op::Sub,           Op::SubAlpha,     Op::Blend,          Op::BlendAlpha,    Op::BlendFast, Op::BlendFastAlpha,
        Op::AlphaFromGray, Op::AlphaFromRed, Op::AlphaFromGreen, Op::AlphaFromBlue, Op::CopyAlpha, Op::KeyFill};
    const Cls cls = GetParam().cls;
    Rng rng(7);
    int drawn = 0;
    // 220 rounds of 18 ops make 3960 blits, of which more than 2000 must return S_OK.
    for (int iter = 0; iter < 220; ++iter) {
        for (Op op : ops) {
            Scene st = RandomSetup(rng, true);
            Args a = RandomArgs(rng, st);
            // Drawn for every op although only KeyFill uses it, so the random sequence advances by
            // the same amount whichever op is being tested.
            const PixelARGB color = rng.Next();
            RealPair real = Realise(*GetParam().clsid, st);
            // For a self-blit the same surface is passed as source and destination, and the model
            // below likewise gets one image in both roles, so overlapping reads and writes are
            // compared too.
            ISDib32GL* srcSurface = st.self ? real.dst.get() : real.src.get();
            HRESULT got =
                CallStraight(real.dst.get(), op, srcSurface, a.x, a.y, a.ds(), a.sp(), a.ss(), a.opacity, color);
            ref::Image& msrc = st.self ? st.dst : st.src;
            HRESULT want = ref::Straight(st.dst, st.clip, msrc, a.x, a.y, a.ds(), a.sp(), a.ss(),
                                         [&](PixelARGB& d, PixelARGB s, std::int64_t, std::int64_t) {
                                             d = ref::Apply(op, cls, s, d, a.opacity, st.key, color);
                                         });
            const std::string what = std::string(ref::Name(op)) + " iter " + std::to_string(iter) + " " + a.Describe() +
                                     (st.self ? " self" : "") + " dst " + std::to_string(st.dst.w) + "x" +
                                     std::to_string(st.dst.h) + " src " + std::to_string(msrc.w) + "x" +
                                     std::to_string(msrc.h);
            ASSERT_EQ(got, want) << what;
            if (got == S_OK) ++drawn;
            ExpectSame(Pixels(real.dst.get()), st.dst, what);
            // The ASSERT inside ExpectSame returns from that helper alone; without this check the
            // sweep would run on and report every later mismatch as well.
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(drawn, 2000);  // the sweep must mostly draw, not be clipped away
}

// Keyed blits of a small source enlarged many times both ways, like a sky
// strip: whole source rows repeat and the key comes in runs, so the rows are
// drawn span by span between the key pixels; mirrored, flipped and clipped.
TEST_P(Parity, EnlargedKeyedBlitsMatchTheModel)
{
    Rng rng(19);
    int drawn = 0;
    for (int iter = 0; iter < 300; ++iter) {
        for (Op op : {Op::Key, Op::KeyAlpha}) {
            Scene st;
            st.key = rng.Next() % 2 ? 0xFF000000 : rng.Next();
            st.src.w = rng.Range(1, 12);
            st.src.h = rng.Range(1, 6);
            st.src.px.resize(static_cast<size_t>(st.src.w) * st.src.h);
            // A third of the pixels are set to the key here and RandomPixel makes a sixth of the
            // rest the key, about four in nine altogether.
            for (auto& p : st.src.px) p = rng.Next() % 3 == 0 ? st.key : RandomPixel(rng, st.key);
            // Each source column is widened at least 16 times, with up to 15 extra columns so that
            // the ratio is often not whole. The height is an exact multiple from 2 to 8, so every
            // source row is due on several destination rows.
            const LONG cx = st.src.w * rng.Range(16, 24) + rng.Range(0, 15), cy = st.src.h * rng.Range(2, 8);
            // The destination may be only half as wide as the drawn picture or up to 20 columns
            // wider, so the picture is cut in some scenes and fits in others.
            st.dst.w = rng.Range(cx / 2, cx + 20);
            st.dst.h = rng.Range(cy / 2, cy + 10);
            st.dst.px.resize(static_cast<size_t>(st.dst.w) * st.dst.h);
            for (auto& p : st.dst.px) p = rng.Next();
            // The clip trims at most 5 columns and 3 rows on each side. The min and max keep it
            // inside small surfaces and non-empty: with a width of 8 and l = 5, r starts at 6.
            st.clip.l = rng.Range(0, std::min<LONG>(5, st.dst.w - 1));
            st.clip.t = rng.Range(0, std::min<LONG>(3, st.dst.h - 1));
            st.clip.r = rng.Range(std::max<LONG>(st.clip.l + 1, st.dst.w - 5), st.dst.w);
            st.clip.b = rng.Range(std::max<LONG>(st.clip.t + 1, st.dst.h - 3), st.dst.h);
            Args a{};
            a.x = rng.Range(-cx / 4, st.dst.w / 4);
            a.y = rng.Range(-cy / 4, st.dst.h / 4);
            a.dstSize = SIZE{rng.Next() % 3 ? cx : -cx, rng.Next() % 3 ? cy : -cy};
            a.opacity = static_cast<LONG>(rng.Next() % 256);
            ExpectStraightMatches(GetParam(), op, st, a, iter, drawn);
            if (HasFailure()) return;
        }
    }
    // Out of 600 blits; the offsets above move the picture by at most about a quarter of its size
    // or of the surface, so nearly all of them should draw.
    EXPECT_GT(drawn, 500);
}

// Scaled and mirrored blits of one shape, keyed sources in runs, clipped
// on either side, against the model.
struct LargeShape {
    // Each pair gives the smallest and largest value for Range, in the order in which the tests'
    // brace lists fill them.
    LONG srcW0, srcW1, srcH0, srcH1;  // source sizes
    LONG cx0, cx1, cy0, cy1;          // drawn sizes
};
// Takes the generator by reference, so a second call in the same test continues the sequence with
// new scenes instead of repeating the first ones. The alpha copies and KeyFill are not part of
// this sweep.
void ExpectLargeBlitsMatch(const ClassParam& param, Rng& rng, const LargeShape& sh, int rounds)
{
    const Op ops[] = {Op::Blt, Op::Key,      Op::Alpha, Op::KeyAlpha,   Op::Add,       Op::AddAlpha,
                      Op::Sub, Op::SubAlpha, Op::Blend, Op::BlendAlpha, Op::BlendFast, Op::BlendFastAlpha};
    int drawn = 0;
    for (int iter = 0; iter < rounds; ++iter) {
        for (Op op : ops) {
            Scene st;
            st.key = rng.Next() % 2 ? 0xFF000000 : rng.Next();
            st.src.w = rng.Range(sh.srcW0, sh.srcW1);
            st.src.h = rng.Range(sh.srcH0, sh.srcH1);
            st.src.px.resize(static_cast<size_t>(st.src.w) * st.src.h);
            // runs of the key and of other pixels, a few pixels long
            PixelARGB run = 0;
            for (size_t i = 0; i < st.src.px.size(); ++i) {
                // Decides at random whether a new run starts: a divisor of 1 always starts one and
                // larger ones do so only at their multiples, which gives a new run about every
                // third pixel. Index 0 always starts one. In run, 0 stands for pixels other than
                // the key.
                if (i % static_cast<size_t>(rng.Range(1, 9)) == 0) run = rng.Next() % 3 == 0 ? st.key : 0;
                st.src.px[i] = run == st.key ? st.key : RandomPixel(rng, st.key);
            }
            const LONG cx = rng.Range(sh.cx0, sh.cx1), cy = rng.Range(sh.cy0, sh.cy1);
            // The surface is within 40 columns of the drawn width, and at least 1 wide, so long
            // rows stay long after clipping to the surface.
            st.dst.w = rng.Range(std::max<LONG>(1, cx - 40), cx + 40);
            st.dst.h = rng.Range(std::max<LONG>(1, cy - 10), cy + 4);
            st.dst.px.resize(static_cast<size_t>(st.dst.w) * st.dst.h);
            for (auto& p : st.dst.px) p = rng.Next();
            // Half of the scenes keep the left edge at 0 and half the right edge at w; otherwise
            // the cut falls anywhere, up to column 300 on the left. The height is never clipped by
            // the rectangle, only by the surface.
            st.clip.l = rng.Next() % 2 ? 0 : rng.Range(0, std::min<LONG>(300, st.dst.w - 1));
            st.clip.t = 0;
            st.clip.r = rng.Next() % 2 ? st.dst.w : rng.Range(st.clip.l + 1, st.dst.w);
            st.clip.b = st.dst.h;
            Args a{};
            a.x = rng.Range(-30, 30);
            a.y = rng.Range(-2, 2);
            a.dstSize = SIZE{rng.Next() % 3 ? cx : -cx, rng.Next() % 3 ? cy : -cy};
            a.opacity = static_cast<LONG>(rng.Next() % 256);
            ExpectStraightMatches(param, op, st, a, iter, drawn);
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Each round makes 12 blits, so more than half must draw: 5 rounds are 60 blits and need at
    // least 31.
    EXPECT_GT(drawn, rounds * 6);  // mostly drawn, not clipped away
}

// Rows longer than the blits' column table (2048), which are drawn in
// pieces of columns: a wide frame's sky or a huge flash, enlarged and
// reduced, rows repeating or not, so a piece's edge falls anywhere.
TEST_P(Parity, RowsLongerThanTheColumnTableMatchTheModel)
{
    Rng rng(23);
    // The drawn width starts at 2049, one more than the table holds. Sources of at most 300
    // columns are enlarged at least 6.8 times here.
    ExpectLargeBlitsMatch(GetParam(), rng, {1, 300, 1, 8, 2049, 4700, 1, 26}, 5);
    // Sources of 4100 to 6000 columns are mostly reduced, at most from 6000 to 2049; from 4100 to
    // 4700 they are slightly enlarged, so neighbouring columns seldom repeat.
    ExpectLargeBlitsMatch(GetParam(), rng, {4100, 6000, 1, 8, 2049, 4700, 1, 26}, 5);
}

// Tall scaled blits, whose rows are drawn in batches of rows: more rows than
// a batch (64), source rows repeating (enlarged) or not (reduced or barely
// enlarged), narrow and wide.
TEST_P(Parity, TallScaledBlitsMatchTheModel)
{
    Rng rng(31);
    // Narrow pictures, with heights running from a fivefold reduction (300 to 60) to an
    // enlargement of 7.5 times (40 to 300). Drawn heights from 60 up fall on both sides of the
    // batch size.
    ExpectLargeBlitsMatch(GetParam(), rng, {1, 40, 40, 300, 1, 100, 60, 300}, 8);
    // Wider pictures whose heights change less, 100 to 200 source rows onto 60 to 140, so most
    // source rows are used once or skipped. Fewer rounds are run because each blit has more
    // pixels.
    ExpectLargeBlitsMatch(GetParam(), rng, {100, 400, 100, 200, 200, 300, 60, 140}, 3);
}

// Same scheme as the unrotated sweep, with an angle and an optional centre added. The model's
// callback gets no coordinates, as the op depends only on the two pixels.
TEST_P(Parity, RotatedBlitsMatchTheModel)
{
    const Op ops[] = {Op::Blt, Op::Key,      Op::Alpha, Op::KeyAlpha,   Op::Add,       Op::AddAlpha,
                      Op::Sub, Op::SubAlpha, Op::Blend, Op::BlendAlpha, Op::BlendFast, Op::BlendFastAlpha};
    const Cls cls = GetParam().cls;
    Rng rng(11);
    int drawn = 0;
    for (int iter = 0; iter < 250; ++iter) {
        for (Op op : ops) {
            Scene st = RandomSetup(rng, true);
            Args a = RandomArgs(rng, st);
            // A quarter of the angles are exactly 0, 128, 256 or 384, which an even draw would
            // seldom hit; the rest cover -1024 to 1023, so negative angles are included.
            const LONG angle = rng.Next() % 4 == 0 ? static_cast<LONG>(rng.Next() % 4) * 128
                                                   : static_cast<LONG>(rng.Next() % 2048) - 1024;
            std::optional<POINT> center;
            // The centre may be up to 20 pixels outside the destination. Without one a null
            // pointer is passed; c points into this optional, which must outlive both calls.
            if (rng.Next() % 2) center = POINT{rng.Range(-20, st.dst.w + 20), rng.Range(-20, st.dst.h + 20)};
            RealPair real = Realise(*GetParam().clsid, st);
            ISDib32GL* srcSurface = st.self ? real.dst.get() : real.src.get();
            const POINT* c = center ? &*center : nullptr;
            HRESULT got =
                CallRotate(real.dst.get(), op, srcSurface, a.x, a.y, a.ds(), a.sp(), a.ss(), a.opacity, angle, c);
            ref::Image& msrc = st.self ? st.dst : st.src;
            HRESULT want =
                ref::Rotate(st.dst, st.clip, msrc, a.x, a.y, a.ds(), a.sp(), a.ss(), angle, c,
                            [&](PixelARGB& d, PixelARGB s) { d = ref::Apply(op, cls, s, d, a.opacity, st.key, 0); });
            std::string what = std::string("Rotate") + ref::Name(op) + " iter " + std::to_string(iter) + " " +
                               a.Describe() + " angle " + std::to_string(angle) + (c ? " center" : "") +
                               (st.self ? " self" : "");
            ASSERT_EQ(got, want) << what;
            if (got == S_OK) ++drawn;
            ExpectSame(Pixels(real.dst.get()), st.dst, what);
            if (HasFailure()) return;
        }
    }
    // Out of 3000 blits. The minimum is a smaller share than for the unrotated sweep.
    EXPECT_GT(drawn, 900);
}

// Compares the three rule blits, plain (kind 0), keyed (1) and by source alpha (2). The model has
// no single rule operation, so the weight lookup and the rule's mirroring are put together here
// from ref::Straight, RuleWeights and Mix.
TEST_P(Parity, RuleBlitsMatchTheModel)
{
    const Cls cls = GetParam().cls;
    Rng rng(13);
    int drawn = 0;
    for (int iter = 0; iter < 500; ++iter) {
        for (int kind = 0; kind < 3; ++kind) {
            Scene st = RandomSetup(rng, false);
            // The rule is looked up by destination coordinates, so it has to be as large as the
            // destination.
            st.rule.w = st.dst.w;
            st.rule.h = st.dst.h;
            st.rule.px.resize(st.dst.px.size());
            for (auto& p : st.rule.px) p = rng.Next();
            Args a = RandomArgs(rng, st);
            // One level in five is exactly 0 or 65535; the others are not held to that range, so
            // the class and RuleWeights must agree on levels outside it as well.
            LONG level = rng.Next() % 5 == 0 ? (rng.Next() % 2 ? 0 : 65535) : static_cast<LONG>(rng.Next());
            LONG softness = static_cast<LONG>(rng.Next() % 300);
            // Covers all four settings of the two low bits: bit 0 mirrors the rule left to right
            // and bit 1 top to bottom.
            DWORD flags = rng.Next() % 4;
            RealPair real = Realise(*GetParam().clsid, st);
            HRESULT got;
            if (kind == 0)
                got = real.dst->BltRule(real.src.get(), a.x, a.y, a.ds(), a.sp(), a.ss(), real.rule.get(), level,
                                        softness, flags);
            else if (kind == 1)
                got = real.dst->BltRuleKey(real.src.get(), a.x, a.y, a.ds(), a.sp(), a.ss(), real.rule.get(), level,
                                           softness, flags);
            else
                got = real.dst->BltRuleBlend(real.src.get(), a.x, a.y, a.ds(), a.sp(), a.ss(), real.rule.get(), level,
                                             softness, flags);
            // One table for the whole blit: level and softness fix a weight for each of the rule's
            // byte values, so a pixel needs only a lookup.
            const std::vector<unsigned> weights = ref::RuleWeights(level, softness);
            // the clipped rectangle, for the rule's mirroring
            std::int64_t x1 = INT64_MAX, x2 = INT64_MIN, y1 = INT64_MAX, y2 = INT64_MIN;
            // A trial run on a copy, with a callback that changes nothing and only gathers the
            // extreme coordinates. They must be known before the first real pixel, since mirroring
            // needs both edges. If nothing is drawn they stay inverted, but then the second run
            // does not use them either.
            ref::Image probe = st.dst;
            ref::Straight(probe, st.clip, st.src, a.x, a.y, a.ds(), a.sp(), a.ss(),
                          [&](PixelARGB&, PixelARGB, std::int64_t X, std::int64_t Y) {
                              x1 = std::min(x1, X);
                              x2 = std::max(x2, X);
                              y1 = std::min(y1, Y);
                              y2 = std::max(y2, Y);
                          });
            HRESULT want = ref::Straight(st.dst, st.clip, st.src, a.x, a.y, a.ds(), a.sp(), a.ss(),
                                         [&](PixelARGB& d, PixelARGB s, std::int64_t X, std::int64_t Y) {
                                             // Mirrors within the rectangle actually drawn, not
                                             // the whole rule: with x1 = 3 and x2 = 7, X = 4 reads
                                             // column 6. The source's own mirroring is separate
                                             // and already settled by ref::Straight.
                                             std::int64_t rx = flags & 1 ? x1 + x2 - X : X,
                                                          ry = flags & 2 ? y1 + y2 - Y : Y;
                                             // Only the rule pixel's lowest byte selects the
                                             // weight; the other three are random and must have no
                                             // effect.
                                             unsigned w = weights[st.rule.at(rx, ry) & 0xFF];
                                             if (kind == 1 && s == st.key) return;
                                             // The source's alpha weight scales the rule's weight,
                                             // both out of 256: 128 and 128 give 64. The shift
                                             // rounds down, so small products become 0 and leave
                                             // the pixel alone.
                                             if (kind == 2) w = (ref::Weight(s >> 24) * w) >> 8;
                                             // A full weight takes the source pixel whole, with
                                             // its top byte, and weight 0 leaves the destination
                                             // as it was; Mix sees only the weights between.
                                             if (w == 256)
                                                 d = s;
                                             else if (w != 0)
                                                 d = ref::Mix(cls, s, d, w);
                                         });
            std::string what = "Rule" + std::to_string(kind) + " iter " + std::to_string(iter) + " " + a.Describe() +
                               " level " + std::to_string(level) + " softness " + std::to_string(softness) + " flags " +
                               std::to_string(flags);
            ASSERT_EQ(got, want) << what;
            if (got == S_OK) ++drawn;
            ExpectSame(Pixels(real.dst.get()), st.dst, what);
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(drawn, 600);
}

// MIX and SCALE through the interface for every opacity and every pair of
// channel values: source pixel k has all four bytes k >> 8, destination k & 255.
TEST_P(Parity, MixAndScaleOverEveryValueAndOpacity)
{
    const Cls cls = GetParam().cls;
    Surface src = Make(*GetParam().clsid, 256, 256);
    Surface dst = Make(*GetParam().clsid, 256, 256);
    std::vector<PixelARGB> s(65536), d(65536);
    // The surfaces are 256 by 256, so the row number is the source value and the column number the
    // destination value, and one blit covers all 65536 pairs.
    for (PixelARGB k = 0; k < 65536; ++k) {
        s[k] = (k >> 8) * 0x01010101u;
        d[k] = (k & 0xFF) * 0x01010101u;
    }
    Fill(src.get(), s);
    src->SetColorKey(0x12345678);  // matches nothing
    for (LONG opacity = 0; opacity < 256; ++opacity) {
        // BltAlpha overwrites the destination, so the byte pattern must be restored for each
        // opacity.
        Fill(dst.get(), d);
        ASSERT_EQ(dst->BltAlpha(src.get(), 0, 0, nullptr, nullptr, nullptr, opacity), S_OK);
        const unsigned w = ref::Weight(static_cast<unsigned>(opacity));
        // Read again after Clear and the second blit below, so the test counts on the surface
        // keeping its pixels at the same address.
        const PixelARGB* got = dst->GetBits();
        for (PixelARGB k = 0; k < 65536; ++k) {
            if (got[k] != ref::Mix(cls, s[k], d[k], w)) {
                FAIL() << "MIX opacity " << opacity << " s " << (k >> 8) << " d " << (k & 0xFF) << " got " << std::hex
                       << got[k];
            }
        }
        // SCALE: added onto black
        dst->Clear(0);
        ASSERT_EQ(dst->BltAddAlpha(src.get(), 0, 0, nullptr, nullptr, nullptr, opacity), S_OK);
        // Over black the result depends on the source alone, which is constant along a row, so the
        // first pixel of each of the 256 rows is enough.
        for (PixelARGB k = 0; k < 65536; k += 256) {
            PixelARGB want = ref::Add(cls, ref::Scale(s[k], w), 0, true);
            if (got[k] != want) FAIL() << "SCALE opacity " << opacity << " s " << (k >> 8) << std::hex << got[k];
        }
    }
}

// Runs every Parity test once per row of classParams. The suffix lambda knows two names only; a
// further class needs a name of its own here, as googletest requires unique ones.
INSTANTIATE_TEST_SUITE_P(Classes, Parity, ::testing::ValuesIn(classParams),
                         [](const auto& info) { return info.param.cls == Cls::X86 ? "X86" : "PMMX"; });

// The word arithmetic of both classes for every weight 0..256, including the
// weights no opacity reaches, and every pair of channel values.
TEST(Arithmetic, MixAndScaleExhaustive)
{
    for (unsigned w = 0; w <= 256; ++w) {
        for (unsigned v = 0; v < 65536; ++v) {
            const PixelARGB s = (v >> 8) * 0x01010101u, d = (v & 0xFF) * 0x01010101u;
            // For v = 0x1234 this gives sx = 0x12ED1212 and dx = 0x3434CB34. With unequal
            // neighbours, a carry from one channel into the next changes the result and is
            // noticed.
            const PixelARGB sx = s ^ 0x00FF0000u, dx = d ^ 0x0000FF00u;  // channels differ within a pixel
            // Mix follows each class's own model, while Scale has one model: the PMMX form must
            // match it in all four bytes, and the X86 form must return a zero top byte.
            if (sdib::X86Arith::Mix(sx, dx, w) != ref::Mix(Cls::X86, sx, dx, w) ||
                sdib::PmmxArith::Mix(sx, dx, w) != ref::Mix(Cls::PMMX, sx, dx, w) ||
                sdib::PmmxArith::Scale(sx, w) != ref::Scale(sx, w) ||
                sdib::X86Arith::Scale(sx, w) != (ref::Scale(sx, w) & 0x00FFFFFF)) {
                FAIL() << "w " << w << " s " << std::hex << sx << " d " << dx;
            }
        }
    }
}

TEST(Arithmetic, AddAndSubExhaustive)
{
    for (unsigned v = 0; v < 65536; ++v) {
        const PixelARGB s = (v >> 8) * 0x01010101u, d = (v & 0xFF) * 0x01010101u;
        // Makes the channels differ so that a carry or borrow crossing into the next byte shows
        // up. The uniform pair is tested too, since it puts every pair of values into all four
        // bytes.
        const PixelARGB sx = s ^ 0x80FF0000u, dx = d ^ 0x0000FF01u;
        for (auto [a, b] : {std::pair{s, d}, std::pair{sx, dx}}) {
            if (sdib::X86Arith::Add(a, b) != ref::Add(Cls::X86, a, b, false) ||
                sdib::PmmxArith::Add(a, b) != ref::Add(Cls::PMMX, a, b, false) ||
                sdib::X86Arith::Sub(a, b) != ref::Sub(Cls::X86, a, b, false) ||
                sdib::PmmxArith::Sub(a, b) != ref::Sub(Cls::PMMX, a, b, false)) {
                FAIL() << std::hex << "s " << a << " d " << b;
            }
        }
    }
}

// Every SIMD level this machine has, whatever TOVALUNE_SIMD says: the row
// kernels of both classes against their scalar arithmetic, lengths 1..40 so
// that every tail is taken, every opacity weight.
template <class A> void CheckKernels(const sdib::KernelTable* k, Rng& rng)
{
    // Pairs a row kernel with a function giving the expected pixel. The models are lambdas without
    // captures, so they convert to one plain function pointer type; those that need no weight or
    // key ignore it.
    struct Entry {
        const char* name;
        sdib::RowKernel fn;
        PixelARGB (*model)(PixelARGB s, PixelARGB d, unsigned w, PixelARGB key);
    };
    const Entry entries[] = {
        {"copy", k->copy, [](PixelARGB s, PixelARGB, unsigned, PixelARGB) { return s; }},
        {"key", k->key, [](PixelARGB s, PixelARGB d, unsigned, PixelARGB key) { return s != key ? s : d; }},
        {"alpha", k->alpha, [](PixelARGB s, PixelARGB d, unsigned w, PixelARGB) { return A::Mix(s, d, w); }},
        {"keyAlpha", k->keyAlpha,
         [](PixelARGB s, PixelARGB d, unsigned w, PixelARGB key) { return s != key ? A::Mix(s, d, w) : d; }},
        {"add", k->add, [](PixelARGB s, PixelARGB d, unsigned, PixelARGB) { return A::Add(s, d); }},
        {"addAlpha", k->addAlpha,
         [](PixelARGB s, PixelARGB d, unsigned w, PixelARGB) { return A::Add(A::Scale(s, w), d); }},
        {"sub", k->sub, [](PixelARGB s, PixelARGB d, unsigned, PixelARGB) { return A::Sub(s, d); }},
        {"subAlpha", k->subAlpha,
         [](PixelARGB s, PixelARGB d, unsigned w, PixelARGB) { return A::Sub(A::Scale(s, w), d); }},
        {"blend", k->blend,
         [](PixelARGB s, PixelARGB d, unsigned, PixelARGB) { return A::Mix(s, d, sdib::AlphaWeight(s)); }},
        {"blendAlpha", k->blendAlpha,
         [](PixelARGB s, PixelARGB d, unsigned w, PixelARGB) { return A::Mix(s, d, (w * sdib::AlphaWeight(s)) >> 8); }},
        {"blendFast", k->blendFast,
         [](PixelARGB s, PixelARGB d, unsigned, PixelARGB) {
             sdib::OpBlendFast<A>{}(d, s);
             return d;
         }},
        {"blendFastAlpha", k->blendFastAlpha,
         [](PixelARGB s, PixelARGB d, unsigned w, PixelARGB) {
             sdib::OpBlendFastAlpha<A>{w}(d, s);
             return d;
         }},
    };
    for (const Entry& e : entries) {
        for (unsigned w = 0; w <= 256; ++w) {
            if (w == 128) continue;  // no opacity gives it
            // Ties the length to the weight: w = 0 gives 1, w = 39 gives 40 and w = 40 gives 1
            // again, so each length comes up with several weights.
            const LONG n = static_cast<LONG>(1 + w % 40);
            // Two pixels more than the kernel is told to draw; they act as guards against writing
            // past the end of the row.
            std::vector<PixelARGB> s(n + 2), d(n + 2), want(n + 2);
            const PixelARGB key = rng.Next();
            for (LONG i = 0; i < n + 2; ++i) {
                s[i] = RandomPixel(rng, key);
                d[i] = rng.Next();
            }
            // whole groups opaque or clear
            if (w % 3 == 0)
                for (auto& p : s) p |= 0xFF000000;
            // When w is a multiple of both 3 and 5 this comes last, so the row ends up clear, not
            // opaque.
            if (w % 5 == 0)
                for (auto& p : s) p &= 0x00FFFFFF;
            // The first n pixels get the scalar result, and the two guards keep their old value.
            for (LONG i = 0; i < n + 2; ++i) want[i] = i < n ? e.model(s[i], d[i], w, key) : d[i];
            // two rows: the second walks backwards through the source
            std::vector<PixelARGB> d2 = d;
            // With a single row the strides are not needed and are passed as 0. d is overwritten
            // here, which is why d2 was set aside for the two-row case.
            e.fn(d.data(), 0, s.data(), 0, n, 1, sdib::KernelParams{w, key});
            ASSERT_EQ(d, want) << e.name << " w " << w << " n " << n;
            std::vector<PixelARGB> d3(2 * (n + 2)), s3(2 * (n + 2)), want3(2 * (n + 2));
            for (LONG i = 0; i < n + 2; ++i) {
                // The old source row goes into the second half and a new one into the first,
                // because the walk below starts at the second half and steps back.
                s3[n + 2 + i] = s[i];
                s3[i] = RandomPixel(rng, key);
                d3[i] = d2[i];
                d3[n + 2 + i] = rng.Next();
            }
            for (LONG i = 0; i < n + 2; ++i) {
                want3[i] = i < n ? e.model(s3[n + 2 + i], d3[i], w, key) : d3[i];
                want3[n + 2 + i] = i < n ? e.model(s3[i], d3[n + 2 + i], w, key) : d3[n + 2 + i];
            }
            // Strides are in pixels. Destination row 0 reads s3 from n + 2 and row 1 reads it from
            // 0, so a kernel that mishandles a negative source stride fails here. The guards of
            // the first row lie between the two drawn rows.
            e.fn(d3.data(), n + 2, s3.data() + n + 2, -(n + 2), n, 2, sdib::KernelParams{w, key});
            ASSERT_EQ(d3, want3) << e.name << " two rows, w " << w << " n " << n;
        }
    }
}

// The mixes by the opacity over every weight 0..256 and every pair of
// source and destination bytes, in every channel: their vector forms are
// written differently below and above half the weight.
template <class A> void CheckMixes(const sdib::KernelTable* k)
{
    std::vector<PixelARGB> s(256 * 256), d0(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<PixelARGB>(i >> 8) * 0x01010101u;
        d0[i] = static_cast<PixelARGB>(i & 0xFF) * 0x01010101u;
    }
    const LONG n = static_cast<LONG>(s.size());
    for (unsigned w = 0; w <= 256; ++w) {
        // the key is a pixel no row holds, so every pixel mixes
        const sdib::KernelParams p{w, 0x12345678};
        // Each kernel gets its own fresh copy of d0, since it mixes in place. Both are held to the
        // same result, because the key matches nothing. Weight 128, left out of CheckKernels, is
        // included here.
        std::vector<PixelARGB> want = d0, alpha = d0, keyAlpha = d0;
        for (size_t i = 0; i < s.size(); ++i) want[i] = A::Mix(s[i], d0[i], w);
        k->alpha(alpha.data(), 0, s.data(), 0, n, 1, p);
        k->keyAlpha(keyAlpha.data(), 0, s.data(), 0, n, 1, p);
        ASSERT_EQ(alpha, want) << "alpha w " << w;
        ASSERT_EQ(keyAlpha, want) << "keyAlpha w " << w;
    }
}

TEST(Kernels, MixesMatchOverEveryWeightAndBytePair)
{
    // Counts the tables tested, since a level that is not available gives a null pointer and is
    // skipped without failing.
    int checked = 0;
    for (sdib::SimdLevel level : {sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
        SCOPED_TRACE(sdib::SimdLevelName(level));
        if (const sdib::KernelTable* k = sdib::KernelsFor(level)) {
            // The tables from KernelsFor are held to the PMMX arithmetic and those from
            // PlainKernelsFor to the X86 arithmetic; swapping them would compare against the wrong
            // class.
            CheckMixes<sdib::PmmxArith>(k);
            ++checked;
        }
        if (const sdib::KernelTable* k = sdib::PlainKernelsFor(level)) {
            CheckMixes<sdib::X86Arith>(k);
            ++checked;
        }
    }
#if defined(__x86_64__)
    // SSE2 is part of every x86-64 processor, so both of its tables must be present; otherwise the
    // test could pass without checking anything.
    EXPECT_GE(checked, 2);
#endif
}

TEST(Kernels, EveryLevelMatchesTheScalarArithmetic)
{
    // One generator serves all the tables in turn, so the pixels a table sees depend on how many
    // were checked before it.
    Rng rng(5);
    int checked = 0;
    for (sdib::SimdLevel level : {sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
        SCOPED_TRACE(sdib::SimdLevelName(level));
        if (const sdib::KernelTable* k = sdib::KernelsFor(level)) {
            CheckKernels<sdib::PmmxArith>(k, rng);
            ++checked;
        }
        if (const sdib::KernelTable* k = sdib::PlainKernelsFor(level)) {
            CheckKernels<sdib::X86Arith>(k, rng);
            ++checked;
        }
    }
#if defined(__x86_64__)
    EXPECT_GE(checked, 2);  // SSE2 at least
#endif
}

}  // namespace
