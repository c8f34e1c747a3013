// Drawing a frame in horizontal bands: every drawing operation of both
// classes, replayed once per band with the clip rectangle set to that band,
// must leave the destination exactly as the one unclipped call does, so the
// geometry (scaling steps, mirroring, rotation, rule weights) may depend on
// the whole destination area only, never on the clip.
//
// Three behaviours depend on the clip by design and are replayed only where
// they cannot: a scaled rotation starts its stepping at the first drawn
// pixel (so it is replayed unscaled), a rule mirrors within the clipped
// rectangle (replayed mirrored left to right only, which horizontal bands
// leave alone) and a mosaic's cells start at the clipped corner (replayed
// with bands on cell boundaries).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sdib32gl/SDib32GLOps.h"
#include "tests/sdib32gl/TestSurface.h"

using namespace sdibtest;

namespace {

// Compares each drawing operation's single unclipped call with the same call repeated under a
// series of clip rectangles that together cover the surface. A table of named operations supplies
// the calls, a seeded generator supplies the arguments and pixels, and a splitter supplies the
// bands. For each random call the test draws once on a whole surface, then for each split starts
// from the same pixels, draws band by band and compares all pixels. The source surface is 23 by 17
// pixels, and the argument ranges below depend on that as well as on W and H.
constexpr LONG W = 61, H = 47;

// One set of arguments wide enough for all operations; each takes the fields it needs and ignores
// the others. A negative width or height in dstSize asks for mirroring on that axis.
struct Call {
    LONG x, y;
    SIZE dstSize, srcSize;
    POINT srcPos;
    LONG opacity;
    PixelARGB color;
    LONG angle;
    POINT center;
    bool withCenter;
    LONG level, softness;
    DWORD ruleFlags;
};

// Plain pointers without ownership; the test keeps the surfaces alive while an operation runs.
struct Surfaces {
    ISDib32GL* dst;
    ISDib32GL* src;
    ISDib32GL* rule;
};

using Draw = std::function<HRESULT(const Surfaces&, const Call&)>;

// The name appears in failure messages. The two trailing fields restrict the random arguments and
// the band positions for operations that cannot take arbitrary ones.
struct Operation {
    std::string name;
    Draw draw;
    bool unscaled = false;  // the call is drawn without scaling
    LONG bandStep = 1;      // bands start on multiples of this many rows after the call's first row
};

// Builds the table partly from SDIB32GL_OPERATIONS, which applies one of four macros to each of
// its rows, so an operation added to that list is replayed here without further work. Those
// outside the list are added by hand and need a new entry when one appears.
std::vector<Operation> Operations()
{
    std::vector<Operation> ops;
    ops.push_back({"Blt", [](const Surfaces& s, const Call& c) {
                       return s.dst->Blt(s.src, c.x, c.y, &c.dstSize, &c.srcPos, &c.srcSize);
                   }});
    ops.push_back({"BltRotate",
                   [](const Surfaces& s, const Call& c) {
                       return s.dst->BltRotate(s.src, c.x, c.y, &c.dstSize, &c.srcPos, &c.srcSize, c.angle,
                                               c.withCenter ? &c.center : nullptr);
                   },
                   true});
#define SDIB_OPACITY_ARG_0
// Carries its own leading comma. With O as 1 the argument list ends in the opacity, and with O as
// 0 it gains neither an argument nor a stray comma.
#define SDIB_OPACITY_ARG_1 , c.opacity
// Each blend row gives two entries, a plain one and a rotated one marked as unscaled. Parameters
// that go unused must stay, since the macro has to accept the row's full shape.
#define SDIB_BAND_BLEND(Name, slot, PixelOp, O, Src)                                                                   \
    ops.push_back({"Blt" #Name, [](const Surfaces& s, const Call& c) {                                                 \
                       return s.dst->Blt##Name(s.src, c.x, c.y, &c.dstSize, &c.srcPos,                                 \
                                               &c.srcSize SDIB_OPACITY_ARG_##O);                                       \
                   }});                                                                                                \
    ops.push_back({"BltRotate" #Name,                                                                                  \
                   [](const Surfaces& s, const Call& c) {                                                              \
                       return s.dst->BltRotate##Name(s.src, c.x, c.y, &c.dstSize, &c.srcPos,                           \
                                                     &c.srcSize SDIB_OPACITY_ARG_##O, c.angle,                         \
                                                     c.withCenter ? &c.center : nullptr);                              \
                   },                                                                                                  \
                   true});
#define SDIB_BAND_RULE(Name, Kind)                                                                                     \
    ops.push_back({"Blt" #Name, [](const Surfaces& s, const Call& c) {                                                 \
                       return s.dst->Blt##Name(s.src, c.x, c.y, &c.dstSize, &c.srcPos, &c.srcSize, s.rule, c.level,    \
                                               c.softness, c.ruleFlags);                                               \
                   }});
// Each fill row gives three entries. The line's end point is the start plus the signed size, so a
// negative size makes it run left or up; the ellipse gets half of each size.
#define SDIB_BAND_FILL(Name, Kind)                                                                                     \
    ops.push_back({"FillRect" #Name, [](const Surfaces& s, const Call& c) {                                            \
                       return s.dst->FillRect##Name(c.x, c.y, c.dstSize.cx, c.dstSize.cy, c.color);                    \
                   }});                                                                                                \
    ops.push_back({"DrawLine" #Name, [](const Surfaces& s, const Call& c) {                                            \
                       return s.dst->DrawLine##Name(c.x, c.y, c.x + c.dstSize.cx, c.y + c.dstSize.cy, c.color);        \
                   }});                                                                                                \
    ops.push_back({"FillEllipse" #Name, [](const Surfaces& s, const Call& c) {                                         \
                       return s.dst->FillEllipse##Name(c.x, c.y, c.dstSize.cx / 2, c.dstSize.cy / 2, c.color);         \
                   }});
// Here the row's name is already the complete method name, so no prefix is added.
#define SDIB_BAND_TRANSFER(Name, PixelOp)                                                                              \
    ops.push_back({#Name, [](const Surfaces& s, const Call& c) {                                                       \
                       return s.dst->Name(s.src, c.x, c.y, &c.dstSize, &c.srcPos, &c.srcSize);                         \
                   }});
    SDIB32GL_OPERATIONS(SDIB_BAND_BLEND, SDIB_BAND_RULE, SDIB_BAND_FILL, SDIB_BAND_TRANSFER)
#undef SDIB_BAND_BLEND
#undef SDIB_BAND_RULE
#undef SDIB_BAND_FILL
#undef SDIB_BAND_TRANSFER
#undef SDIB_OPACITY_ARG_0
#undef SDIB_OPACITY_ARG_1
    ops.push_back({"BltKeyFill", [](const Surfaces& s, const Call& c) {
                       return s.dst->BltKeyFill(s.src, c.x, c.y, &c.dstSize, &c.srcPos, &c.srcSize, c.color);
                   }});
    ops.push_back({"SetPixel", [](const Surfaces& s, const Call& c) { return s.dst->SetPixel(c.x, c.y, c.color); }});
    ops.push_back({"FillRect", [](const Surfaces& s, const Call& c) {
                       return s.dst->FillRect(c.x, c.y, c.dstSize.cx, c.dstSize.cy, c.color);
                   }});
    ops.push_back({"DrawLine", [](const Surfaces& s, const Call& c) {
                       return s.dst->DrawLine(c.x, c.y, c.x + c.dstSize.cx, c.y + c.dstSize.cy, c.color);
                   }});
    ops.push_back({"FillEllipse", [](const Surfaces& s, const Call& c) {
                       return s.dst->FillEllipse(c.x, c.y, c.dstSize.cx / 2, c.dstSize.cy / 2, c.color);
                   }});
    ops.push_back({"InvertRect", [](const Surfaces& s, const Call& c) {
                       return s.dst->InvertRect(c.x, c.y, c.dstSize.cx, c.dstSize.cy);
                   }});
    ops.push_back({"GrayRect", [](const Surfaces& s, const Call& c) {
                       return s.dst->GrayRect(c.x, c.y, c.dstSize.cx, c.dstSize.cy, c.opacity);
                   }});
    ops.push_back({"GrayToneRect", [](const Surfaces& s, const Call& c) {
                       return s.dst->GrayToneRect(c.x, c.y, c.dstSize.cx, c.dstSize.cy, c.opacity, c.color);
                   }});
    ops.push_back({"BrightnessRect", [](const Surfaces& s, const Call& c) {
                       // Shifts the 0 to 255 opacity range to -128 to 127, so both darkening and
                       // brightening are drawn.
                       return s.dst->BrightnessRect(c.x, c.y, c.dstSize.cx, c.dstSize.cy, c.opacity - 128);
                   }});
    // The band step of 3 repeats the last argument of the call, the cell height. Change one and
    // the other has to follow, or bands would cut through cells and the results would differ.
    ops.push_back(
        {"MosaicRect",
         [](const Surfaces& s, const Call& c) { return s.dst->MosaicRect(c.x, c.y, c.dstSize.cx, c.dstSize.cy, 5, 3); },
         false, 3});
    return ops;
}

// The order of the draws from the generator is part of the test data: adding or removing one
// changes every later call, though the sequence stays the same from run to run.
Call RandomCall(Rng& rng, bool unscaled)
{
    Call c{};
    // Positions reach from beyond the left and top edges to a few pixels before the right and
    // bottom ones, so many calls are cut by the surface itself as well as by the bands.
    c.x = rng.Range(-15, W - 5);
    c.y = rng.Range(-12, H - 5);
    c.srcPos = POINT{rng.Range(0, 8), rng.Range(0, 6)};
    // Position and size together may run past the source, for example 8 + 20 = 28 of 23 columns,
    // so reading beyond its edge is covered for scaled calls.
    c.srcSize = SIZE{rng.Range(1, 23), rng.Range(1, 17)};
    if (unscaled) {
        // Unscaled calls keep the source area inside the surface: with srcPos.x at 8 the width is
        // at most 23 - 8 = 15. The position must therefore be drawn before the size.
        c.srcSize = SIZE{rng.Range(1, 23 - c.srcPos.x), rng.Range(1, 17 - c.srcPos.y)};
        c.dstSize = c.srcSize;
    } else {
        c.dstSize = SIZE{rng.Range(1, 70), rng.Range(1, 60)};
    }
    // Mirroring is applied after the sizes are copied, so an unscaled call still has equal
    // magnitudes on both sides and differs only in sign.
    if (rng.Next() % 3 == 0) c.dstSize.cx = -c.dstSize.cx;
    if (rng.Next() % 3 == 0) c.dstSize.cy = -c.dstSize.cy;
    c.opacity = rng.Range(0, 255);
    c.color = rng.Next();
    // About a quarter of the calls use 0, 128, 256 or 384, exact multiples that a random angle
    // would seldom hit; the others vary freely, negative angles included.
    c.angle = rng.Next() % 4 == 0 ? static_cast<LONG>(rng.Next() % 4) * 128 : rng.Range(-600, 600);
    c.withCenter = rng.Next() % 2 == 0;
    c.center = POINT{rng.Range(-10, W + 10), rng.Range(-10, H + 10)};
    c.level = static_cast<LONG>(rng.Next() & 0xFFFF);
    c.softness = rng.Range(0, 255);
    c.ruleFlags = rng.Next() % 2 ? static_cast<DWORD>(sdib::RuleFlag::MirrorX) : 0;
    return c;
}

// Purely random pixels would almost never equal the colour key or have an alpha of exactly 0 or
// 255. Of five equally likely choices, one gives the key, one full alpha and one zero alpha, and
// two keep the random value.
std::vector<PixelARGB> RandomPixels(Rng& rng, size_t n, PixelARGB key)
{
    std::vector<PixelARGB> px(n);
    for (auto& p : px) {
        p = rng.Next();
        switch (rng.Next() % 5) {
        case 0: p = key; break;
        case 1: p |= 0xFF000000; break;
        case 2: p &= 0x00FFFFFF; break;
        default: break;
        }
    }
    return px;
}

// Band splits of the destination's rows: one row each, a few even ones and
// an uneven one; each band list covers rows 0 .. H - 1 in order.
std::vector<std::vector<RECT>> BandSplits(LONG y, LONG step)
{
    std::vector<std::vector<RECT>> splits;
    for (LONG rows : {1, 4, 16}) {
        // Multiplying by the step keeps each band height a whole number of cells: with step 3 the
        // heights are 3, 12 and 48 rows.
        const LONG r = rows * step;
        std::vector<RECT> bands;
        // the first band ends where the call's row grid does, so that bands
        // of a multiple of step rows start on its boundaries
        LONG top = 0, end = ((y % r) + r) % r;
        // A remainder of 0 would make the first band empty, so it gets the full height. With y =
        // 10, step 3 and 4 cells per band, r is 12 and the first end is 10, giving cuts at 10, 22,
        // 34 and 46, each a whole number of cells from row 10.
        if (end == 0) end = r;
        while (top < H) {
            // The last band is cut off at H, so the bands cover the surface without gap or
            // overlap. An overlap would draw some rows twice and spoil the comparison for blending
            // operations.
            bands.push_back(RECT{0, top, W, std::min(end, H)});
            top = end;
            end += r;
        }
        splits.push_back(bands);
    }
    // Bands of 5, 1, 23 and 18 rows. The cuts are fixed and take no account of the call's
    // position, so they are used only where a band may start on any row.
    if (step == 1) splits.push_back({RECT{0, 0, W, 5}, RECT{0, 5, W, 6}, RECT{0, 6, W, 29}, RECT{0, 29, W, H}});
    return splits;
}

class BandReplay : public ::testing::TestWithParam<const CLSID*> {};

// Runs once for each class identifier in the parameter list. A mismatch is recorded and the next
// operation still runs, while a failed ASSERT ends the test for that class.
TEST_P(BandReplay, EveryOperationDrawnInBandsEqualsTheWholeCall)
{
    // A fixed seed makes the operation name and iteration number in a failure message enough to
    // find the same call again.
    Rng rng(23);
    for (const Operation& op : Operations()) {
        int drawn = 0;
        bool failed = false;
        for (int iter = 0; iter < 40 && !failed; ++iter) {
            // Half of the keys are opaque black and the others arbitrary 32-bit values. The same
            // key goes into the pixels and the source surface, so keyed operations do meet
            // matching pixels.
            const PixelARGB key = rng.Next() % 2 ? 0xFF000000 : rng.Next();
            const std::vector<PixelARGB> d0 = RandomPixels(rng, static_cast<size_t>(W) * H, key);
            const std::vector<PixelARGB> s0 = RandomPixels(rng, 23 * 17, key);
            std::vector<PixelARGB> r0(static_cast<size_t>(W) * H);
            for (auto& p : r0) p = rng.Next();
            const Call c = RandomCall(rng, op.unscaled);

            Surface src = Make(*GetParam(), 23, 17);
            Fill(src.get(), s0);
            src->SetColorKey(key);
            Surface rule = Make(*GetParam(), W, H);
            Fill(rule.get(), r0);

            Surface whole = Make(*GetParam(), W, H);
            Fill(whole.get(), d0);
            const HRESULT hr = op.draw({whole.get(), src.get(), rule.get()}, c);
            // A call that draws nothing, for instance because it misses the surface, has no result
            // worth comparing and does not count as drawn.
            if (hr != S_OK) continue;
            ++drawn;
            const std::vector<PixelARGB> want = Pixels(whole.get());

            // A call starting above the surface begins drawing at row 0, so a negative y is raised
            // to 0 to line up the band grid with the first visible row.
            for (const std::vector<RECT>& bands : BandSplits(std::max<LONG>(c.y, 0), op.bandStep)) {
                // Each split starts from a new surface with the original pixels, because blending
                // onto the result of an earlier split would change the outcome.
                Surface banded = Make(*GetParam(), W, H);
                Fill(banded.get(), d0);
                for (const RECT& band : bands) {
                    ASSERT_EQ(banded->SetClipRect(&band), S_OK);
                    // The arguments stay those of the whole call, and only the clip differs.
                    // Adjusting them to the band would hide the very dependence on the clip that
                    // the test looks for.
                    const HRESULT b = op.draw({banded.get(), src.get(), rule.get()}, c);
                    // Many bands lie outside the area a call covers, so the clipped result is as
                    // acceptable as success; other codes are errors.
                    ASSERT_TRUE(b == S_OK || b == SDIB_E_CLIPPED) << op.name << " band " << band.top << " " << b;
                }
                const std::vector<PixelARGB> got = Pixels(banded.get());
                // The index of the first differing pixel, or the full size if there is none. The
                // message turns it into a position: index 130 is column 130 % 61 = 8 of row 130 /
                // 61 = 2.
                const auto at = std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
                if (at != static_cast<std::ptrdiff_t>(got.size())) {
                    ADD_FAILURE() << op.name << " iter " << iter << " in " << bands.size()
                                  << " bands: first difference at (" << at % W << "," << at / W << ") x=" << c.x
                                  << " y=" << c.y << " dstSize=(" << c.dstSize.cx << "," << c.dstSize.cy << ") angle "
                                  << c.angle;
                    // One difference is enough for an operation: this ends its sweep, and the
                    // break leaves the remaining splits of the current call.
                    failed = true;
                    break;
                }
            }
        }
        // Guards against a sweep that passes because nearly every call was skipped. A mismatch
        // ends the sweep early, so this can then fail as well.
        EXPECT_GE(drawn, 10) << op.name << ": the sweep must mostly draw";
    }
}

// Gives the two classes readable test names. Everything that is not the X86 class is named PMMX,
// so a third class in the list needs a name of its own, since test names in a suite must be
// unique.
INSTANTIATE_TEST_SUITE_P(Classes, BandReplay, ::testing::ValuesIn(classes), [](const auto& info) {
    return *info.param == CLSID_SDib32GLX86 ? std::string("X86") : std::string("PMMX");
});

}  // namespace
