// The application icon: the stage at dusk in a rounded square, the ring
// bars on the horizon and the crescent emblem above them.
#include <algorithm>
#include <cmath>

#include "tools/artwork/Art.h"

namespace artwork {
namespace {

constexpr double pi = 3.14159265358979323846;

void RoundedSquare(cairo_t* cr, double inset, double radius)
{
    const double a = inset, b = 256 - inset;
    cairo_new_path(cr);
    cairo_arc(cr, b - radius, a + radius, radius, -pi / 2, 0);
    cairo_arc(cr, b - radius, b - radius, radius, 0, pi / 2);
    cairo_arc(cr, a + radius, b - radius, radius, pi / 2, pi);
    cairo_arc(cr, a + radius, a + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

}  // namespace

std::unique_ptr<Cairo> DrawIcon(int size)
{
    auto icon = std::make_unique<Cairo>(size, size);
    cairo_t* cr = icon->cr();
    // Drawn on a 256-unit square at every size, so small icons keep the shapes.
    cairo_scale(cr, size / 256.0, size / 256.0);
    RoundedSquare(cr, 8, 44);
    cairo_save(cr);
    cairo_clip_preserve(cr);
    // The sky of sky.bmp: deep night above, the warm glow on the horizon, the lake below.
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 8, 0, 248);
    cairo_pattern_add_color_stop_rgb(sky, 0.00, 0.07, 0.04, 0.20);
    cairo_pattern_add_color_stop_rgb(sky, 0.40, 0.36, 0.14, 0.52);
    cairo_pattern_add_color_stop_rgb(sky, 0.66, 0.96, 0.55, 0.46);
    cairo_pattern_add_color_stop_rgb(sky, 0.70, 0.52, 0.22, 0.50);
    cairo_pattern_add_color_stop_rgb(sky, 1.00, 0.16, 0.07, 0.30);
    cairo_set_source(cr, sky);
    cairo_fill(cr);
    cairo_pattern_destroy(sky);

    // Stars, seeded, in the upper half.
    Rng rng(7);
    for (int i = 0; i < 26; ++i) {
        double x = 20 + rng.Uniform() * 216, y = 18 + rng.Uniform() * 120, r = 0.8 + rng.Uniform() * 1.6;
        cairo_arc(cr, x, y, r, 0, 2 * pi);
        cairo_set_source_rgba(cr, 1, 0.95, 1, 0.55 + 0.45 * rng.Uniform());
        cairo_fill(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    StarPath(cr, 52, 50, 9, 0.28);
    StarPath(cr, 208, 92, 6, 0.3);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);

    // The ring bars on the horizon, cyan at the foot to white-hot at the top,
    // and their reflections in the lake.
    const int bars = 15;
    for (int i = 0; i < bars; ++i) {
        double x = 22 + i * (212.0 / bars);
        double level = 0.25 + 0.75 * std::fabs(std::sin(i * 1.7 + 0.6)) * (1.0 - std::fabs(i - 7.0) / 12.0);
        double top = 176 - level * 64;
        cairo_pattern_t* bar = cairo_pattern_create_linear(0, 176, 0, 112);
        cairo_pattern_add_color_stop_rgb(bar, 0.0, 0.25, 0.85, 1.00);
        cairo_pattern_add_color_stop_rgb(bar, 0.5, 0.72, 0.38, 0.98);
        cairo_pattern_add_color_stop_rgb(bar, 0.8, 1.00, 0.45, 0.72);
        cairo_pattern_add_color_stop_rgb(bar, 1.0, 1.00, 0.96, 0.96);
        cairo_rectangle(cr, x, top, 8, 176 - top);
        cairo_set_source(cr, bar);
        cairo_fill(cr);
        cairo_pattern_destroy(bar);
        cairo_rectangle(cr, x, 180, 8, (176 - top) * 0.5);
        cairo_set_source_rgba(cr, 0.45, 0.75, 1.0, 0.30);
        cairo_fill(cr);
    }
    // The floor ring under the dancer's place.
    cairo_save(cr);
    cairo_translate(cr, 128, 206);
    cairo_scale(cr, 1, 0.22);
    cairo_arc(cr, 0, 0, 70, 0, 2 * pi);
    cairo_restore(cr);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, 0.80, 0.90, 1.0, 0.85);
    cairo_stroke(cr);

    // The emblem with a soft halo, gold as on the badge.
    cairo_pattern_t* halo = cairo_pattern_create_radial(124, 84, 10, 124, 84, 70);
    cairo_pattern_add_color_stop_rgba(halo, 0, 1.0, 0.85, 0.55, 0.45);
    cairo_pattern_add_color_stop_rgba(halo, 1, 1.0, 0.85, 0.55, 0.0);
    cairo_set_source(cr, halo);
    cairo_paint(cr);
    cairo_pattern_destroy(halo);
    // The crescent: the emblem's disc with its inner disc cut away (even-odd
    // alone would also fill the inner disc where it leaves the outer one).
    const double mx = 120, my = 86, mr = 44;
    cairo_push_group(cr);
    cairo_arc(cr, mx, my, mr, 0, 2 * pi);
    cairo_set_source_rgb(cr, 1.0, 0.88, 0.50);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_arc(cr, mx + mr * 0.42, my - mr * 0.22, mr * 0.84, 0, 2 * pi);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    StarPath(cr, 158, 58, 13, 0.3);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);

    // A thin gold rim, as the badge has.
    RoundedSquare(cr, 9.5, 42.5);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, 0.98, 0.80, 0.36, 0.9);
    cairo_stroke(cr);
    cairo_surface_flush(icon->surface());
    return icon;
}

}  // namespace artwork
