/*
 * Turns finished drawings into pixels and files. Vector work goes through a Cairo canvas, which
 * SnapToKey reads back pixel by pixel into a keyed Image or CoverageMask into floats for Blur;
 * summed glows go from a Field through FieldToImage. The resulting Image is saved by SaveBmp24 or
 * SavePng24. All of it shares one scale, which must be set before a canvas or field is made and
 * left alone until that one is converted.
 */
#include "tools/artwork/Canvas.h"

#include "graphic/GraphicSaver.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace artwork {

namespace {
// Canvases and fields take their size from this when built, but FieldToImage and Blur read it
// again later, so a change in between would leave margins and blurs out of proportion.
int artScale = 1;
}

int ArtScale() { return artScale; }
void SetArtScale(int factor) { artScale = factor < 1 ? 1 : factor; }

// The initialisers run in the members' declaration order: the surface needs both sizes and the
// context needs the surface.
Cairo::Cairo(int w, int h)
    : width_(w * artScale),
      height_(h * artScale),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)),
      cr_(cairo_create(surface_))
{
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
    if (artScale != 1) cairo_scale(cr_, artScale, artScale);
}

Cairo::~Cairo()
{
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

float Cairo::Alpha(int x, int y) const
{
    // Pending drawing must reach the surface before its memory is read directly. The stride counts
    // bytes, so the row is found through a byte pointer before the cast to pixels.
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return float(p >> 24) / 255.0f;
}

void Cairo::Colour(int x, int y, float& r, float& g, float& b) const
{
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    float a = float(p >> 24);
    if (a <= 0) {
        r = g = b = 0;
        return;
    }
    // Cairo stores colour multiplied by alpha, so dividing by the alpha byte restores it: red 64
    // at alpha 128 gives 0.5.
    r = std::min(1.0f, float((p >> 16) & 0xFF) / a);
    g = std::min(1.0f, float((p >> 8) & 0xFF) / a);
    b = std::min(1.0f, float(p & 0xFF) / a);
}

namespace {

std::uint32_t Pack(float r, float g, float b)
{
    auto q = [](float v) {
        long n = std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        return std::uint32_t(n);
    };
    return 0xFF000000u | (q(r) << 16) | (q(g) << 8) | q(b);
}

}  // namespace

Image SnapToKey(const Cairo& canvas, float threshold)
{
    Image out(canvas.width(), canvas.height(), 0xFF00FF00u);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            // At the default 0.5, alpha 128 (0.502) is kept and 127 (0.498) stays key.
            if (canvas.Alpha(x, y) < threshold) continue;
            float r, g, b;
            canvas.Colour(x, y, r, g, b);
            std::uint32_t p = Pack(r, g, b);
            if (p == 0xFF00FF00u) p = 0xFF01FF00u;  // never the key by accident
            out.at(x, y) = p;
        }
    }
    return out;
}

Image FieldToImage(const Field& field, int margin)
{
    // The field is already enlarged, so the margin has to follow: 2 at scale 3 is 6 pixels.
    margin *= artScale;
    Image out(field.width, field.height);
    for (int y = 0; y < field.height; ++y) {
        for (int x = 0; x < field.width; ++x) {
            int edge = std::min(std::min(x, y), std::min(field.width - 1 - x, field.height - 1 - y));
            // A margin of 2 weights the outermost pixels 0, the next 0.5 and the rest 1; a margin
            // of 0 skips the division.
            float w = margin > 0 ? std::clamp(float(edge) / float(margin), 0.0f, 1.0f) : 1.0f;
            std::size_t i = std::size_t(y) * field.width + x;
            // Soft shoulder instead of a hard clip keeps over-bright cores round.
            auto tone = [](float v) { return v <= 0.8f ? v : 0.8f + 0.2f * (1.0f - std::exp(-(v - 0.8f) * 5.0f)); };
            // The curve leaves 0.8 with slope 1, so no crease shows; 1.0 becomes about 0.93.
            // Weighting after it keeps the border black however bright the field is.
            out.at(x, y) = Pack(tone(field.r[i]) * w, tone(field.g[i]) * w, tone(field.b[i]) * w);
        }
    }
    return out;
}

std::vector<float> CoverageMask(const Cairo& canvas)
{
    std::vector<float> m(std::size_t(canvas.width()) * canvas.height());
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) m[std::size_t(y) * canvas.width() + x] = canvas.Alpha(x, y);
    return m;
}

// Width and height are the mask's real, enlarged dimensions, while sigma is in 1x pixels and must
// be above zero because the kernel divides by it.
void Blur(std::vector<float>& mask, int width, int height, float sigma)
{
    sigma *= float(artScale);
    // Three sigmas each side hold nearly all the weight: sigma 1.5 gives radius 5, 11 taps.
    int radius = int(std::ceil(sigma * 3.0f));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-0.5f * float(i * i) / (sigma * sigma));
    for (float& k : kernel) k /= sum;
    std::vector<float> tmp(mask.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                int xx = x + i;
                // Samples beyond the edge count as zero without reweighting, so shapes touching
                // the border fade there.
                if (xx >= 0 && xx < width) acc += kernel[i + radius] * mask[std::size_t(y) * width + xx];
            }
            tmp[std::size_t(y) * width + x] = acc;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                int yy = y + i;
                if (yy >= 0 && yy < height) acc += kernel[i + radius] * tmp[std::size_t(yy) * width + x];
            }
            mask[std::size_t(y) * width + x] = acc;
        }
}

cairo_font_face_t* BrandFont()
{
    // Runs once, so a failure is remembered as null too. The library and face are static because
    // the cairo face keeps using them; callers share the result and must not destroy it.
    static cairo_font_face_t* face = []() -> cairo_font_face_t* {
        static FT_Library library;
        static FT_Face ftFace;
        if (FT_Init_FreeType(&library) != 0) return nullptr;
        // A fixed file rather than a fontconfig match: the same glyphs on every machine.
        if (FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, &ftFace) != 0)
            return nullptr;
        return cairo_ft_font_face_create_for_ft_face(ftFace, 0);
    }();
    return face;
}

namespace {
// The image as the project's writer takes it: top-down 32-bit rows.
GraphicImage SourceOf(const Image& image)
{
    GraphicImage source = {};
    // Borrowed, not copied: the image must outlive the save.
    source.pixels = image.pixels.data();
    source.size = LONG(image.pixels.size() * 4);
    source.pitch = LONG(image.width * 4);
    source.width = image.width;
    source.height = image.height;
    source.format = PIXEL_A8R8G8B8;
    source.topDown = 1;
    return source;
}
}  // namespace

bool SaveBmp24(const std::string& path, const Image& image)
{
    // The project's own writer: the files are exactly what the stage's reader expects.
    GraphicSaveOptions options = {GRAPHIC_FORMAT_BMP, GRAPHIC_DEPTH_24, 0, 0};
    GraphicImage source = SourceOf(image);
    CGraphicSaver saver;
    // BMP rows are padded to four bytes, so a width of 3 takes 12 rather than 9; any other total
    // counts as failure.
    const LONG expected = 54 + LONG((image.width * 3 + 3) & ~3) * image.height;
    return saver.Save(path.c_str(), &options, &source) == expected;
}

bool SavePng24(const std::string& path, const Image& image)
{
    GraphicSaveOptions options = {GRAPHIC_FORMAT_PNG, GRAPHIC_DEPTH_24, 0, 0};
    GraphicImage source = SourceOf(image);
    CGraphicSaver saver;
    // Compressed size can't be predicted, so any positive result passes.
    return saver.Save(path.c_str(), &options, &source) > 0;
}

}  // namespace artwork
