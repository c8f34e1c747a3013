// The name "Tovalune" on the floor, the badge and the banner, and the maker's corner mark.
#include <algorithm>
#include <cmath>

#include "tools/artwork/Art.h"

namespace artwork {
namespace {

// Draws four pictures in two ways. The floor logo, corner mark and banner are painted in white as
// plain coverage; AddGlowing then colours that coverage, adds a blurred halo in a Field, and
// FieldToImage makes the picture. The badge is painted directly in its final colours and goes
// through SnapToKey. TextPath, EmblemPath and StarPath only build paths, so the caller chooses
// colour and fill rule and must fill or stroke afterwards.
constexpr double pi = 3.14159265358979323846;

// Appends the text, centred on cx, to the current path. It steps through single bytes, so the text
// has to be plain ASCII.
void TextPath(cairo_t* cr, const char* text, double size, double cx, double baselineY, double spacing = 0)
{
    cairo_set_font_face(cr, BrandFont());
    cairo_set_font_size(cr, size);
    // Letter by letter so the spacing is ours and the same everywhere.
    double total = 0;
    for (const char* p = text; *p; ++p) {
        char one[2] = {*p, 0};
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        // Spacing counts only between letters, so none trails the last one to push the text off
        // centre. Eight letters at spacing 4 add 7 * 4 = 28.
        total += e.x_advance + (p[1] ? spacing : 0);
    }
    double x = cx - total / 2;
    for (const char* p = text; *p; ++p) {
        char one[2] = {*p, 0};
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        cairo_move_to(cr, x, baselineY);
        cairo_text_path(cr, one);
        x += e.x_advance + spacing;
    }
}

// Sharp shape in `core` plus its blurred glow in `glow`, additive.
void AddGlowing(Field& f, const Cairo& shape, Rgb core, float coreGain, Rgb glow, float sigma, float glowGain)
{
    std::vector<float> sharp = CoverageMask(shape);
    // Blur works in place, so the sharp mask is copied first and both are available in the loop.
    // The shape's canvas must have the size of f, because the masks are indexed with f.width.
    std::vector<float> soft = sharp;
    Blur(soft, f.width, f.height, sigma);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            std::size_t i = std::size_t(y) * f.width + x;
            f.Add(x, y, core.r, core.g, core.b, sharp[i] * coreGain);
            f.Add(x, y, glow.r, glow.g, glow.b, soft[i] * glowGain);
        }
}

}  // namespace

// Crescent moon: the project's emblem, with the star of StarPath beside it.
static void EmblemPath(cairo_t* cr, double cx, double cy, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * pi);
    cairo_close_path(cr);
    cairo_new_sub_path(cr);
    // The second disc is shifted right and up by 0.42 r and 0.22 r, with radius 0.84 r. Where it
    // overlaps the first the fill is left out: for r = 30, a disc of radius 25.2 bites into the
    // upper right.
    cairo_arc_negative(cr, cx + r * 0.42, cy - r * 0.22, r * 0.84, 2 * pi, 0);
    cairo_close_path(cr);
}

void StarPath(cairo_t* cr, double cx, double cy, double r, double inner)
{
    // Eight corners 45 degrees apart, starting at the top, alternate between the full radius and
    // the inner one, which makes four points. The argument inner is a fraction of r: 11 with 0.32
    // puts the notches at 3.52.
    for (int i = 0; i < 8; ++i) {
        double a = -pi / 2 + i * pi / 4;
        double rr = (i % 2 == 0) ? r : r * inner;
        if (i == 0)
            cairo_move_to(cr, cx + rr * std::cos(a), cy + rr * std::sin(a));
        else
            cairo_line_to(cr, cx + rr * std::cos(a), cy + rr * std::sin(a));
    }
    cairo_close_path(cr);
}

Image DrawFloorLogo()
{
    // Seen flattened on the floor: a round emblem that reads as an ellipse.
    const int size = 208;
    const double c = size / 2.0;
    Field f(size, size);
    {
        // Rings, emblem and name each get a canvas of their own, because AddGlowing applies one
        // pair of colours to a whole canvas. The field sums the three.
        Cairo rings(size, size);
        cairo_t* cr = rings.cr();
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_set_line_width(cr, 4.0);
        cairo_arc(cr, c, c, 92, 0, 2 * pi);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 1.6);
        cairo_arc(cr, c, c, 82, 0, 2 * pi);
        cairo_stroke(cr);
        // Twelve ticks between the rings, like a dial.
        for (int i = 0; i < 12; ++i) {
            double a = i * pi / 6;
            cairo_move_to(cr, c + 84 * std::cos(a), c + 84 * std::sin(a));
            cairo_line_to(cr, c + 90 * std::cos(a), c + 90 * std::sin(a));
        }
        // Cairo reads the line width when it strokes, so this applies to all twelve ticks. They
        // end at 90, the inner edge of the outer ring: 92 less half its width of 4.
        cairo_set_line_width(cr, 2.0);
        cairo_stroke(cr);
        AddGlowing(f, rings, {0.75f, 0.95f, 1.0f}, 0.9f, {0.20f, 0.55f, 1.0f}, 5.0f, 1.3f);
    }
    {
        Cairo mark(size, size);
        cairo_t* cr = mark.cr();
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        EmblemPath(cr, c - 4, c - 30, 30);
        cairo_fill(cr);
        // Even-odd was needed for the emblem alone; the star returns to cairo's default rule.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        StarPath(cr, c + 22, c - 40, 11, 0.32);
        cairo_fill(cr);
        AddGlowing(f, mark, {1.0f, 0.92f, 0.75f}, 0.95f, {1.0f, 0.45f, 0.8f}, 4.0f, 1.2f);
    }
    {
        Cairo text(size, size);
        cairo_t* cr = text.cr();
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        TextPath(cr, "Tovalune", 30, c, c + 40, 0.5);
        cairo_fill(cr);
        AddGlowing(f, text, {1, 1, 1}, 0.95f, {0.55f, 0.4f, 1.0f}, 3.0f, 1.4f);
    }
    return FieldToImage(f, 3);
}

Image DrawCornerLogo()
{
    // The maker's mark: a fjord of three peaks over "BRENVIK", in warm gold.
    const int w = 128, h = 64;
    Field f(w, h);
    // Peaks, water line and name share one canvas, so they get the same gold and the same glow
    // from a single AddGlowing call.
    Cairo art(w, h);
    cairo_t* cr = art.cr();
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 2.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 34, 30);
    cairo_line_to(cr, 48, 12);
    cairo_line_to(cr, 56, 22);
    cairo_line_to(cr, 66, 8);
    cairo_line_to(cr, 78, 24);
    cairo_line_to(cr, 84, 17);
    cairo_line_to(cr, 94, 30);
    cairo_stroke(cr);
    cairo_move_to(cr, 30, 34);
    cairo_curve_to(cr, 50, 30, 78, 38, 98, 33);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    TextPath(cr, "BRENVIK", 15, w / 2.0, 54, 2.2);
    cairo_fill(cr);
    AddGlowing(f, art, {1.0f, 0.93f, 0.72f}, 0.9f, {1.0f, 0.55f, 0.18f}, 3.0f, 1.2f);
    return FieldToImage(f, 2);
}

Image DrawBanner()
{
    // Spaced capitals between two small stars over a fading hairline: quieter
    // than the badge above it.
    const int w = 208, h = 40;
    Field f(w, h);
    Cairo art(w, h);
    cairo_t* cr = art.cr();
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    TextPath(cr, "TOVALUNE", 17, w / 2.0, 24, 4.0);
    cairo_fill(cr);
    StarPath(cr, 16, 17, 6, 0.3);
    cairo_fill(cr);
    StarPath(cr, w - 16, 17, 6, 0.3);
    cairo_fill(cr);
    // The line fades through its alpha while the colour stays white. The gradient replaces the
    // white source, so the text and stars have to be filled before it.
    cairo_pattern_t* line = cairo_pattern_create_linear(14, 0, w - 14, 0);
    cairo_pattern_add_color_stop_rgba(line, 0, 1, 1, 1, 0);
    cairo_pattern_add_color_stop_rgba(line, 0.5, 1, 1, 1, 1);
    cairo_pattern_add_color_stop_rgba(line, 1, 1, 1, 1, 0);
    cairo_set_source(cr, line);
    cairo_rectangle(cr, 14, 31, w - 28, 1.4);
    cairo_fill(cr);
    cairo_pattern_destroy(line);
    AddGlowing(f, art, {0.95f, 0.97f, 1.0f}, 0.9f, {0.35f, 0.7f, 1.0f}, 2.6f, 1.3f);
    return FieldToImage(f, 2);
}

Image DrawBadge()
{
    // Spins about its vertical axis in the lower right; opaque on the key.
    const int w = 256, h = 64;
    Cairo art(w, h);
    cairo_t* cr = art.cr();
    auto pill = [&](double inset) {
        // Two half circles; cairo_arc joins the second to the first with the straight top edge,
        // and closing the path adds the bottom one. Insets of 2 and 6 give radii of 30 and 26,
        // leaving a rim 4 wide.
        double r = h / 2.0 - inset;
        cairo_new_path(cr);
        cairo_arc(cr, h / 2.0, h / 2.0, r, pi / 2, 3 * pi / 2);
        cairo_arc(cr, w - h / 2.0, h / 2.0, r, -pi / 2, pi / 2);
        cairo_close_path(cr);
    };
    pill(2);
    cairo_set_source_rgb(cr, 0.98, 0.80, 0.36);  // gold rim
    cairo_fill(cr);
    pill(6);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 6, 0, h - 6);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.42, 0.16, 0.66);
    cairo_pattern_add_color_stop_rgb(body, 0.55, 0.20, 0.08, 0.42);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.10, 0.05, 0.26);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    // Gloss on the upper half.
    cairo_save(cr);
    pill(6);
    // A clip can only be narrowed, so the save and restore around it give the emblem and text the
    // full canvas again.
    cairo_clip(cr);
    cairo_pattern_t* gloss = cairo_pattern_create_linear(0, 6, 0, h / 2.0);
    cairo_pattern_add_color_stop_rgba(gloss, 0, 1, 1, 1, 0.28);
    cairo_pattern_add_color_stop_rgba(gloss, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, gloss);
    // Paints the whole clip, yet the lower half is unchanged: past its end the gradient continues
    // with its last stop, which has alpha 0.
    cairo_paint(cr);
    cairo_pattern_destroy(gloss);
    cairo_restore(cr);
    // Emblem and name.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    EmblemPath(cr, 38, h / 2.0, 14);
    cairo_set_source_rgb(cr, 1.0, 0.90, 0.55);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    StarPath(cr, 50, h / 2.0 - 9, 5, 0.3);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    TextPath(cr, "Tovalune", 27, 146, h / 2.0 + 9.5, 0.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 4);
    cairo_set_source_rgb(cr, 0.10, 0.03, 0.20);
    // The stroke is centred on the letter edges, so 2 of its 4 pixels fall inside. Filling the
    // kept path afterwards covers that half and leaves a dark border around letters of full
    // weight.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 1, 0.97, 0.92);
    cairo_fill(cr);
    return SnapToKey(art);
}

}  // namespace artwork
