// Sky, stars, moon, firework sprites and the ring bar.
#include <algorithm>
#include <cmath>

#include "tools/artwork/Art.h"

namespace artwork {
namespace {

float Smooth(float e0, float e1, float x)
{
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

struct Stop {
    float at;
    float r, g, b;  // 0..255
};

Rgb Ramp(const Stop* stops, int count, float v)
{
    if (v <= stops[0].at) return {stops[0].r, stops[0].g, stops[0].b};
    for (int i = 1; i < count; ++i) {
        if (v <= stops[i].at) {
            float t = (v - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            t = t * t * (3 - 2 * t);  // eased, so the bands have no visible corners
            return {stops[i - 1].r + (stops[i].r - stops[i - 1].r) * t,
                    stops[i - 1].g + (stops[i].g - stops[i - 1].g) * t,
                    stops[i - 1].b + (stops[i].b - stops[i - 1].b) * t};
        }
    }
    return {stops[count - 1].r, stops[count - 1].g, stops[count - 1].b};
}

// Pixel x's centre in the 1x set's pixels (x + 0.5 there).
float At(int x) { return (float(x) + 0.5f) / float(ArtScale()); }

// Centre of the sprite in the 1x set's pixel coordinates (pixel centres at +0.5).
float Dist(int x, int y, float cx, float cy)
{
    float dx = At(x) - cx, dy = At(y) - cy;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

Rgb FireworkColour(int colour)
{
    static const Rgb colours[4] = {
        {1.00f, 0.36f, 0.12f},  // ember red
        {0.40f, 1.00f, 0.30f},  // lime
        {0.28f, 0.60f, 1.00f},  // azure
        {1.00f, 0.30f, 0.86f},  // magenta
    };
    return colours[colour & 3];
}

Image DrawSky()
{
    // Stretched to 12800 rows, of which a frame shows about 480..600. At rest
    // it shows 89.8 %..94.5 % of the height: dusky violet at the top of the
    // screen, the glow on the horizon near the middle, a darker lake below for
    // the reflections. Loud music scrolls up into the deep night of the top.
    // 2560 rows keep each row's step small once stretched five times.
    static const Stop stops[] = {
        {0.000f, 3, 3, 14},     {0.400f, 6, 8, 30},    {0.660f, 12, 16, 58},   {0.800f, 30, 26, 92},
        {0.870f, 52, 34, 110},  {0.898f, 84, 44, 124}, {0.911f, 168, 84, 118}, {0.919f, 236, 140, 104},
        {0.926f, 150, 80, 108}, {0.938f, 62, 36, 88},  {1.000f, 16, 12, 36},
    };
    const int w = 256, h = 2560;
    Image img(w, h);
    Rng rng(7);
    for (int y = 0; y < h; ++y) {
        float v = (float(y) + 0.5f) / float(h);
        Rgb base = Ramp(stops, int(sizeof stops / sizeof stops[0]), v);
        for (int x = 0; x < w; ++x) {
            float u = (float(x) + 0.5f) / float(w);
            // The last light of the sun, a little left of centre, only near the horizon.
            float sun =
                std::exp(-std::pow((u - 0.38f) / 0.22f, 2.0f)) * std::exp(-std::pow((v - 0.919f) / 0.012f, 2.0f));
            // Thin streaks of cloud catching the glow above the horizon.
            float cloud = 0;
            for (int k = 0; k < 3; ++k) {
                float cy = 0.903f + 0.004f * float(k);
                float band = std::exp(-std::pow((v - cy) / 0.0011f, 2.0f));
                float along = 0.5f + 0.5f * std::sin(u * (9.0f + 4.0f * float(k)) + float(k) * 1.7f);
                cloud += band * along * along * 0.5f;
            }
            float r = base.r + 70.0f * sun + 60.0f * cloud;
            float g = base.g + 40.0f * sun + 26.0f * cloud;
            float b = base.b + 16.0f * sun + 30.0f * cloud;
            // Half a step of noise against banding when the rows are stretched.
            float n = rng.Uniform() - 0.5f;
            auto q = [&](float c) { return std::uint32_t(std::clamp(std::lround(c + n), 0L, 255L)); };
            img.at(x, y) = 0xFF000000u | (q(r) << 16) | (q(g) << 8) | q(b);
        }
    }
    return img;
}

Image DrawStar(int kind)
{
    const int size = kind == 0 ? 16 : 12;
    const float c = float(size) * 0.5f;
    Field f(size, size);
    const Rgb tint = kind == 0 ? Rgb{0.80f, 0.90f, 1.00f} : Rgb{1.00f, 0.90f, 0.70f};
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float d = Dist(x, y, c, c);
            float core = std::exp(-d * d / (kind == 0 ? 1.6f : 1.2f));
            float halo = std::exp(-d / (kind == 0 ? 2.6f : 1.9f)) * 0.45f;
            float spikes = 0;
            if (kind == 0) {
                float dx = std::fabs(At(x) - c), dy = std::fabs(At(y) - c);
                spikes = (std::exp(-dy * dy / 0.35f) + std::exp(-dx * dx / 0.35f)) * std::exp(-d / 3.2f) * 0.55f;
            }
            f.Add(x, y, 1, 1, 1, core);
            f.Add(x, y, tint.r, tint.g, tint.b, halo + spikes);
        }
    return FieldToImage(f, 1);
}

Image DrawMoon()
{
    const int size = 64;
    const float c = 32.0f, radius = 17.0f;
    Field f(size, size);
    Rng rng(11);
    struct Mare {
        float x, y, r, depth;
    };
    // A few soft seas, placed by hand so the face reads as a moon.
    const Mare maria[] = {{-5, -5, 6.5f, 0.22f}, {4, -7, 4.5f, 0.18f}, {6, 3, 5.5f, 0.20f},
                          {-4, 6, 4.0f, 0.14f},  {-9, 1, 3.0f, 0.12f}, {1, 10, 2.5f, 0.10f}};
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float d = Dist(x, y, c, c);
            float disc = 1.0f - Smooth(radius - 1.2f, radius + 0.6f, d);
            float shade = 1.0f;
            for (const Mare& m : maria) {
                float dm = Dist(x, y, c + m.x, c + m.y);
                shade -= m.depth * std::exp(-dm * dm / (m.r * m.r));
            }
            // Limb darkening and a faint terminator on the lower right.
            float limb = 1.0f - 0.18f * std::pow(std::clamp(d / radius, 0.0f, 1.0f), 3.0f);
            float lit = 1.0f - 0.16f * Smooth(-0.2f, 1.0f, ((At(x) - 0.5f - c) + (At(y) - 0.5f - c)) / radius);
            float grain = 1.0f + (rng.Uniform() - 0.5f) * 0.04f;
            float face = disc * shade * limb * lit * grain;
            float halo =
                (1.0f - disc) * (0.42f * std::exp(-(d - radius) / 4.0f) + 0.16f * std::exp(-(d - radius) / 11.0f));
            f.Add(x, y, 1.00f, 0.96f, 0.86f, face * 0.98f);
            f.Add(x, y, 0.70f, 0.78f, 1.00f, halo);
        }
    return FieldToImage(f, 3);
}

Image DrawFlare(int colour)
{
    const int size = 32;
    const float c = 16.0f;
    const Rgb tint = FireworkColour(colour);
    Field f(size, size);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float d = Dist(x, y, c, c);
            float core = std::exp(-d * d / 8.0f);
            float glow = std::exp(-d * d / 40.0f) * 0.9f + std::exp(-d / 5.0f) * 0.25f;
            f.Add(x, y, 1, 1, 1, core * 0.75f);
            f.Add(x, y, tint.r, tint.g, tint.b, glow);
        }
    return FieldToImage(f, 2);
}

Image DrawLight(int colour)
{
    const int size = 32;
    const float c = 16.0f;
    const Rgb tint = FireworkColour(colour);
    Field f(size, size);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float d = Dist(x, y, c, c);
            float a = std::atan2(At(y) - c, At(x) - c);
            // Drawn thirty times enlarged: a soft broad flash with faint rays.
            float body = std::exp(-d * d / 60.0f) * 0.85f + std::exp(-d / 6.0f) * 0.25f;
            float rays = (0.5f + 0.5f * std::cos(a * 8.0f)) * std::exp(-d / 7.0f) * 0.18f;
            float core = std::exp(-d * d / 10.0f) * 0.6f;
            float fade = 1.0f - Smooth(11.0f, 15.5f, d);
            f.Add(x, y, tint.r, tint.g, tint.b, (body + rays) * fade);
            f.Add(x, y, 1, 1, 1, core * fade);
        }
    return FieldToImage(f, 1);
}

Image DrawSmoke()
{
    const int size = 32;
    const float c = 16.0f;
    Field f(size, size);
    // Value noise on a coarse lattice, bilinear, for a lumpy puff.
    Rng rng(23);
    float lattice[9][9];
    for (auto& row : lattice)
        for (float& v : row) v = rng.Uniform();
    auto noise = [&](float x, float y) {
        int ix = int(x), iy = int(y);
        float fx = x - float(ix), fy = y - float(iy);
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        float a = lattice[iy][ix] + (lattice[iy][ix + 1] - lattice[iy][ix]) * fx;
        float b = lattice[iy + 1][ix] + (lattice[iy + 1][ix + 1] - lattice[iy + 1][ix]) * fx;
        return a + (b - a) * fy;
    };
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float d = Dist(x, y, c, c);
            const float px = At(x) - 0.5f, py = At(y) - 0.5f;
            float n = 0.65f * noise(px / 32.0f * 7.0f, py / 32.0f * 7.0f) +
                      0.35f * noise((31.0f - py) / 32.0f * 7.0f, px / 32.0f * 7.0f);
            float puff = std::exp(-d * d / 70.0f) * (0.45f + 0.75f * n);
            float fade = 1.0f - Smooth(10.0f, 15.5f, d);
            f.Add(x, y, 0.62f, 0.62f, 0.70f, puff * fade * 0.55f);
        }
    return FieldToImage(f, 1);
}

Image DrawBar()
{
    // 16 x 256 on the key: a rounded glass column, cool at the foot (quiet)
    // and hot at the top (loud), since the stage shows its bottom rows.
    const int w = 16, h = 256;
    static const Stop stops[] = {
        {0.00f, 255, 246, 200}, {0.10f, 255, 170, 60}, {0.32f, 255, 60, 120},
        {0.60f, 170, 60, 230},  {0.85f, 60, 110, 250}, {1.00f, 40, 170, 255},
    };
    const int k = ArtScale();
    Image img(w * k, h * k, 0xFF00FF00u);
    for (int y = 0; y < h * k; ++y) {
        float v = At(y) / float(h);
        Rgb c = Ramp(stops, int(sizeof stops / sizeof stops[0]), v);
        for (int x = 2 * k; x < (w - 2) * k; ++x) {
            // Cylinder shading: bright a little left of centre, darker rims.
            float u = (At(x) - 2.0f) / float(w - 4);
            float light = 0.55f + 0.45f * std::exp(-std::pow((u - 0.4f) / 0.28f, 2.0f)) +
                          0.25f * std::exp(-std::pow((u - 0.36f) / 0.08f, 2.0f));
            auto q = [&](float ch) { return std::uint32_t(std::clamp(std::lround(ch * light), 0L, 255L)); };
            std::uint32_t p = 0xFF000000u | (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
            img.at(x, y) = p;
        }
    }
    return img;
}

Image DrawPeakMarker()
{
    const int w = 24, h = 8;
    Field f(w, h);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float dx = std::max(0.0f, std::fabs(At(x) - 12.0f) - 6.0f);
            float dy = std::fabs(At(y) - 4.0f);
            float d2 = dx * dx + dy * dy * 2.2f;
            f.Add(x, y, 1, 1, 1, std::exp(-d2 / 1.5f) * 0.9f);
            f.Add(x, y, 0.55f, 0.85f, 1.0f, std::exp(-d2 / 9.0f) * 0.7f);
        }
    return FieldToImage(f, 1);
}

}  // namespace artwork
