// The new look: the larger art sets and the frame's proportions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "stage/Assets.h"
#include "stage/Stage.h"
#include "stage/Trig.h"

namespace {
// The slots in load order, each with its file name (unless !named: null
// for the numbered ones, which cost a format each).
template <class F> void ForEachAssetSlot(Stage& s, F&& f, bool named = true)
{
    f("sky.bmp", s.skySurface);
    f("sp.bmp", s.barSurface);
    f("sp2.bmp", s.barPeakSurface);
    f("brenviklogo.bmp", s.cornerLogoSurface);
    f("logo_nuki.bmp", s.badgeSurface);
    f("hatubai.bmp", s.bannerSurface);
    f("star1.bmp", s.skySprites[0]);
    f("star2.bmp", s.skySprites[1]);
    f("moon.bmp", s.skySprites[2]);
    char name[32];
    for (int i = 0; i < 4; ++i) {
        if (named) std::snprintf(name, sizeof name, "flare%d.bmp", i + 1);
        f(named ? name : nullptr, s.effectSprites[i]);
    }
    for (int i = 0; i < 4; ++i) {
        if (named) std::snprintf(name, sizeof name, "light%d.bmp", i + 1);
        f(named ? name : nullptr, s.effectSprites[4 + i]);
    }
    f("smoke1.bmp", s.effectSprites[8]);
    for (LONG set = 0; set < danceSetCount; ++set)
        for (LONG frame = 0; frame < danceSetFrameCount[set]; ++frame) {
            if (named)
                std::snprintf(name, sizeof name, "anime%d_f%02d.bmp", static_cast<int>(set + 1),
                              static_cast<int>(frame + 1));
            f(named ? name : nullptr, s.danceFrames[set][frame]);
        }
    f("logo.bmp", s.floorLogoSurface);
}

// "moon.bmp" drawn at factor k is "moon@2x.png": a name the classic lookup
// never asks for.
void SetName(const char* name, int factor, char (&out)[48])
{
    const char* dot = std::strrchr(name, '.');
    int stem = dot ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    std::snprintf(out, sizeof out, "%.*s@%dx.png", stem, name, factor);
}

void Release(ISDib32GL*& s)
{
    if (s) {
        s->Release();
        s = nullptr;
    }
}
}  // namespace

bool Stage::SetLook(LONG newLook)
{
    if (newLook != classicLook && newLook != proportionalLook) return false;
    look = newLook;
    if (look == proportionalLook && !artSetsLoaded) LoadArtSets();
    return true;
}

void Stage::LoadArtSets()
{
    // Which sets there are; they are read when a frame size needs them.
    artSetsLoaded = true;
    artSetsWidth = 0.0;
    LONG slot = 0;
    ForEachAssetSlot(*this, [&](const char* name, ISDib32GL*& base) {
        artSetLargest[slot] = 1;
        artSetsServed[slot] = 0;
        for (LONG f = 0; f < artSetCount; ++f) {
            Release(artSets[f][slot]);
            artSetRead[f][slot] = false;
            // A set belongs to the image it enlarges: it must come from
            // where that image came from (a loose file's beside it, an
            // archive entry's from the archive) and be k times its size, so
            // custom artwork of one size keeps its own, filtered.
            char setName[48];
            SetName(name, static_cast<int>(artSetFactors[f]), setName);
            if (!base) continue;
            char path[MAX_PATH + 16];
            LONG offset = 0;
            const AssetSource from = LocateAsset(name, path, &offset);
            if (from != AssetSource::none && LocateAsset(setName, path, &offset) == from)
                artSetLargest[slot] = artSetFactors[f];
        }
        ++slot;
    });
}

void Stage::LoadArtSetsFor(double referenceWidth)
{
    if (!artSetsLoaded || referenceWidth <= artSetsWidth) return;
    artSetsWidth = referenceWidth;
    // Each image's largest set serves a 3840-wide picture; a narrower one
    // enlarges it in proportion less and needs the sets up to the first
    // that covers that. Sets once served stay so (a window that shrinks
    // may grow again).
    LONG slot = 0;
    ForEachAssetSlot(*this, [&](const char*, ISDib32GL*& base) {
        const double needed = artSetLargest[slot] * referenceWidth / 3840.0;
        LONG served = 0;
        for (LONG f = 0; f < artSetCount && base; ++f) {
            const LONG k = artSetFactors[f];
            if (k > artSetLargest[slot]) break;
            served = f + 1;
            if (k >= needed) break;
        }
        artSetsServed[slot] = std::max(artSetsServed[slot], served);
        ++slot;
    });
}

ISDib32GL* Stage::ArtSet(LONG f, LONG slot)
{
    ISDib32GL*& set = artSets[f][slot];
    if (set || f >= artSetsServed[slot] || artSetRead[f][slot]) return set;
    artSetRead[f][slot] = true;  // a set that fails to read is not tried again
    LONG i = 0;
    ForEachAssetSlot(*this, [&](const char* name, ISDib32GL*& base) {
        if (i++ != slot || !base) return;
        char setName[48];
        SetName(name, static_cast<int>(artSetFactors[f]), setName);
        LoadAsset(setName, surfaceClass, &set);
        const LONG k = artSetFactors[f];
        if (set && (set->GetWidth() != base->GetWidth() * k || set->GetHeight() != base->GetHeight() * k)) Release(set);
    });
    return set;
}

void Stage::ReleaseArtSets()
{
    for (auto& sets : artSets)
        for (ISDib32GL*& s : sets) Release(s);
    for (auto& read : artSetRead)
        for (bool& r : read) r = false;
    for (LONG& served : artSetsServed) served = 0;
    artSetsLoaded = false;
}

LONG Stage::AssetSlotOf(const ISDib32GL* surface) const
{
    // The sprites drawn most often come first.
    for (LONG i = 0; i < 9; ++i)
        if (effectSprites[i] == surface) return 9 + i;
    LONG slot = 0, found = -1;
    ForEachAssetSlot(
        const_cast<Stage&>(*this),
        [&](const char*, ISDib32GL*& s) {
            if (found < 0 && s == surface) found = slot;
            ++slot;
        },
        false);
    return found;
}

void Stage::PlaceLook()
{
    const double w = backBufferWidth, h = backBufferHeight;
    // A wide frame shows the 16:9 picture of its height, with more of the
    // ring beside it; a tall one a part of a 16:9 picture tall enough that
    // the dancer stays a good third of the height.
    lookReferenceWidth = std::min(h * 16.0 / 9.0, std::max(w, 1.3 * h));
    lookReferenceHeight = lookReferenceWidth * 9.0 / 16.0;
    lookScreenScale = std::min(w / 1280.0, h / 720.0);
    // The floor logos, narrower than that picture, close up to stay inside.
    lookFloorLogoSpread = w >= lookReferenceWidth ? 1.0 : w / lookReferenceWidth * 0.85;
    // A larger frame than any before reads the sets it needs (as a new size
    // makes a new back buffer).
    LoadArtSetsFor(lookReferenceWidth);
    frameLargestEnlargement = 0.0;
    frameLargestFilteredEnlargement = 0.0;
    frameSkyEnlargement = 0.0;
}

void Stage::FrameTheScene()
{
    const double w = backBufferWidth, h = backBufferHeight;
    const double reference = lookReferenceWidth > 0.0 ? lookReferenceWidth : w;
    double f = reference / (2.0 * StageTan(camera.fieldOfView * 0.5));
    // What must stay inside, as (x, y, z, half width, half height) in world
    // units: the dancer's bitmap (212 rows about y = 32, feet on its bottom
    // row) and the three floor logos as DrawFloorLogos draws them.
    const double k = lookFloorLogoSpread;
    const double logoHalfHeight = 104.0 * (cameraSine * 0.5 + 1.0) * 0.2 * k;
    const double keep[4][5] = {
        {0.0, 32.0, 0.0, 74.0, 106.0},
        {0.0, -80.0, 0.0, 104.0 * k, logoHalfHeight},
        {200.0 * k, -80.0, 0.0, 104.0 * k, logoHalfHeight},
        {-200.0 * k, -80.0, 0.0, 104.0 * k, logoHalfHeight},
    };
    // Their box about the view centre at a focal length of 1 (all of a
    // projection scales with it).
    double left = 0, right = 0, top = 0, bottom = 0;
    for (const auto& p : keep) {
        const double dx = p[0] - camera.posX, dz = p[2] - camera.posZ, dy = p[1] - camera.posY;
        const double x1 = dx * yawCos + dz * yawSin, z1 = dz * yawCos - dx * yawSin;
        const double z2 = z1 * pitchCos - dy * pitchSin, y2 = dy * pitchCos + z1 * pitchSin;
        if (!(z2 < 0.0)) continue;  // behind the camera: not drawn anyway
        const double unit = -1.0 / z2;
        const double u = x1 * unit, v = -y2 * unit;
        left = std::min(left, u - p[3] * unit);
        right = std::max(right, u + p[3] * unit);
        top = std::min(top, v - p[4] * unit);
        bottom = std::max(bottom, v + p[4] * unit);
    }
    constexpr double margin = 0.02;  // of the frame, each side
    const double halfWidth = w * (0.5 - margin), usableHeight = h * (1.0 - 2.0 * margin);
    const double across = std::max(-left, right);
    if (across > 0.0) f = std::min(f, halfWidth / across);
    if (bottom - top > 0.0) f = std::min(f, usableHeight / (bottom - top));
    focalLength = f;
    // The centre stays unless the box would leave the frame at the top or
    // the bottom; then it moves just enough.
    const double lowest = -h * (0.5 - margin) - f * top, highest = h * (0.5 - margin) - f * bottom;
    double shift = 0.0;
    if (shift < lowest) shift = lowest;
    if (shift > highest) shift = highest;
    camera.centreY = backBufferHeight / 2 + static_cast<LONG>(shift);
}

void Stage::BlitArt(BlitKind kind, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                    const SIZE* srcSize, LONG opacity)
{
    if (look != proportionalLook || !src || !dstSize) {
        BlitToBackBuffer(kind, src, x, y, dstSize, srcPos, srcSize, opacity);
        return;
    }
    const double sw = srcSize ? std::abs(srcSize->cx) : src->GetWidth();
    const double sh = srcSize ? std::abs(srcSize->cy) : src->GetHeight();
    if (!(sw > 0) || !(sh > 0)) return;
    const double e = std::max(std::abs(dstSize->cx) / sw, std::abs(dstSize->cy) / sh);
    const LONG slot = AssetSlotOf(src);
    int factor = 1;
    ISDib32GL* from = src;
    for (LONG f = 0; f < artSetCount && e / factor > artSetEnlargementLimit; ++f) {
        ISDib32GL* set = slot >= 0 ? ArtSet(f, slot) : nullptr;
        if (!set) continue;
        factor = static_cast<int>(artSetFactors[f]);
        from = set;
    }
    const double left = e / factor;
    POINT pos;
    SIZE size;
    if (factor > 1) {
        KeySource(from, src->GetColorKey());
        if (srcPos) pos = POINT{srcPos->x * factor, srcPos->y * factor};
        if (srcSize) size = SIZE{srcSize->cx * factor, srcSize->cy * factor};
    }
    const POINT* p = srcPos ? (factor > 1 ? &pos : srcPos) : nullptr;
    const SIZE* z = srcSize ? (factor > 1 ? &size : srcSize) : nullptr;
    if (left > artSetEnlargementLimit) {
        frameLargestFilteredEnlargement = std::max(frameLargestFilteredEnlargement, left);
        switch (kind) {
        case BlitKind::blt: kind = BlitKind::smoothBlt; break;
        case BlitKind::key: kind = BlitKind::smoothKey; break;
        case BlitKind::keyAlpha: kind = BlitKind::smoothKeyAlpha; break;
        case BlitKind::add: kind = BlitKind::smoothAdd; break;
        case BlitKind::addAlpha: kind = BlitKind::smoothAddAlpha; break;
        default: break;
        }
    } else {
        frameLargestEnlargement = std::max(frameLargestEnlargement, left);
    }
    BlitToBackBuffer(kind, from, x, y, dstSize, p, z, opacity);
}
