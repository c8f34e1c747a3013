// Pixel buffers the generator draws into, and the conversions that make
// them safe for the way the stage blits them.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace artwork {

// The factor the artwork is drawn at (1 for the classic set; 2, 3, 4 for
// the larger ones): canvases, fields, blurs and margins are given in the
// 1x set's pixels and made that many times larger.
int ArtScale();
void SetArtScale(int factor);

// Top row first, 0xAARRGGBB, alpha always 0xFF in what we write.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    Image() = default;
    Image(int w, int h, std::uint32_t fill = 0xFF000000u) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
    std::uint32_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// Float RGB (0..1 per channel, display values) that glows are summed in.
struct Field {
    int width = 0;
    int height = 0;
    std::vector<float> r, g, b;
    Field(int w, int h)
        : width(w * ArtScale()),
          height(h * ArtScale()),
          r(std::size_t(width) * height),
          g(r.size()),
          b(r.size())
    {
    }
    void Add(int x, int y, float cr, float cg, float cb, float k)
    {
        std::size_t i = std::size_t(y) * width + x;
        r[i] += cr * k;
        g[i] += cg * k;
        b[i] += cb * k;
    }
};

// A cairo ARGB32 surface with its context; freed on destruction.
class Cairo {
  public:
    // w x h in the 1x set's pixels, drawn in those units at ArtScale().
    Cairo(int w, int h);
    ~Cairo();
    Cairo(const Cairo&) = delete;
    Cairo& operator=(const Cairo&) = delete;
    cairo_t* cr() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Coverage 0..1 of pixel (x, y) after drawing.
    float Alpha(int x, int y) const;
    // Un-premultiplied colour of pixel (x, y).
    void Colour(int x, int y, float& r, float& g, float& b) const;

  private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Keyed sprites: pixels covered less than `threshold` become exactly the key,
// the rest the drawn colour at full opacity, so no pixel mixes with green.
Image SnapToKey(const Cairo& canvas, float threshold = 0.5f);

// Additive sprites: field to pixels, forced to pure black within `margin`
// pixels of the border (fading in), so the sprite's box never shows.
Image FieldToImage(const Field& field, int margin = 2);

// The coverage of a cairo drawing as a float mask.
std::vector<float> CoverageMask(const Cairo& canvas);

// Separable gaussian blur of a mask, in place.
void Blur(std::vector<float>& mask, int width, int height, float sigma);

// The project's fixed font (DejaVu Sans Bold) as a cairo font face; null
// when the font file is missing.
cairo_font_face_t* BrandFont();

// Deterministic generator for the little irregularities (fixed seed per image).
class Rng {
  public:
    explicit Rng(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    std::uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    float Uniform() { return float(Next() >> 8) / float(1u << 24); }

  private:
    std::uint32_t state_;
};

// 24-bit BMP of the image; false when it cannot be written.
bool SaveBmp24(const std::string& path, const Image& image);
// 24-bit PNG of the image (the larger sets: a fraction of the BMP's size).
bool SavePng24(const std::string& path, const Image& image);

}  // namespace artwork
